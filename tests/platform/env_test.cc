// The Linux OS layer: sharing kinds between real processes and between two
// handles of one process, removal/rename/copy of held files, creation races,
// error classes, Shift_JIS paths, listing, sleeping, and the failing test env.
#include "platform/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/testutil.h"

namespace {

using acctest::Holder;
using acctest::ReadFile;
using acctest::RunHelper;
using acctest::TempDir;
using acctest::WriteFile;

constexpr ComShareKind kKinds[] = {kComExclusive, kComSharedWrite, kComRead, kComReadShareAll};

// The rule the kinds reproduce: a second open is allowed only if the first
// handle shares the second's access and the second shares the first's.
bool Allowed(ComShareKind first, ComShareKind second) {
    struct Bits {
        bool read, write, share_read, share_write;
    };
    auto bits = [](ComShareKind k) -> Bits {
        switch (k) {
            case kComExclusive:
                return {true, true, false, false};
            case kComSharedWrite:
                return {true, true, true, false};
            case kComRead:
                return {true, false, true, false};
            case kComReadShareAll:
            default:
                return {true, false, true, true};
        }
    };
    Bits a = bits(first), b = bits(second);
    bool a_shares_b = (!b.read || a.share_read) && (!b.write || a.share_write);
    bool b_shares_a = (!a.read || b.share_read) && (!a.write || b.share_write);
    return a_shares_b && b_shares_a;
}

std::string ErrorReply(ComErr err, int e) {
    return "error " + std::to_string(static_cast<int>(err)) + " " + std::to_string(e);
}

class EnvTest : public ::testing::Test {
  protected:
    ComEnv* env = comEnv();
    TempDir dir;
};

// ---------------------------------------------------------------------------
// Sharing kinds

TEST_F(EnvTest, RuleTableMatchesTheFourKinds) {
    // The derived table itself, so that a slip in Allowed cannot hide one in the env.
    const bool expected[4][4] = {
        {false, false, false, false},
        {false, false, false, true},
        {false, false, true, true},
        {false, true, true, true},
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(Allowed(kKinds[i], kKinds[j]), expected[i][j]) << i << j;
}

TEST_F(EnvTest, SharingMatrixBetweenProcesses) {
    std::string path = dir.sub("m.dat");
    WriteFile(path, "x");
    for (ComShareKind first : kKinds) {
        Holder holder(path, first, kComOpenExisting);
        ASSERT_TRUE(holder.held()) << holder.reply();
        for (ComShareKind second : kKinds) {
            // Second process against the holder.
            std::string reply =
                RunHelper({"try", acctest::ShareKindName(second), path, "existing"});
            EXPECT_EQ(reply, Allowed(first, second) ? "ok" : ErrorReply(kComSharing, EAGAIN))
                << acctest::ShareKindName(first) << " then " << acctest::ShareKindName(second);
            // This process against the holder.
            std::unique_ptr<ComFile> f;
            ComErr err = env->Open(path.c_str(), second, kComOpenExisting, &f);
            EXPECT_EQ(err, Allowed(first, second) ? kComOk : kComSharing)
                << acctest::ShareKindName(first) << " then " << acctest::ShareKindName(second);
        }
    }
    // Everything released: every kind opens again.
    EXPECT_EQ(RunHelper({"try", "exclusive", path, "existing"}), "ok");
}

TEST_F(EnvTest, SharingMatrixBetweenHandlesOfOneProcess) {
    std::string path = dir.sub("m.dat");
    WriteFile(path, "x");
    for (ComShareKind first : kKinds) {
        for (ComShareKind second : kKinds) {
            std::unique_ptr<ComFile> a, b;
            ASSERT_EQ(env->Open(path.c_str(), first, kComOpenExisting, &a), kComOk);
            errno = 0;
            ComErr err = env->Open(path.c_str(), second, kComOpenExisting, &b);
            if (Allowed(first, second)) {
                EXPECT_EQ(err, kComOk);
                EXPECT_NE(b, nullptr);
            } else {
                EXPECT_EQ(err, kComSharing)
                    << acctest::ShareKindName(first) << " then " << acctest::ShareKindName(second);
                EXPECT_EQ(errno, EAGAIN);
                EXPECT_EQ(b, nullptr);
            }
        }
    }
}

TEST_F(EnvTest, ARefusedOpenerNeverBlocksAnAllowedOne) {
    // One process holds the file, a second retries an open (or a removal)
    // that the holder refuses, in a tight loop; this process opens with a
    // kind the holder allows, many times: it must never be refused, whatever
    // the second takes for a moment before it gives up.
    std::string path = dir.sub("contended.dat");
    WriteFile(path, "x");
    constexpr int kOpens = 1000;
    for (ComShareKind held : kKinds) {
        Holder holder(path, held, kComOpenExisting);
        ASSERT_TRUE(holder.held()) << holder.reply();
        std::vector<std::string> refused_kinds = {"remove"};
        for (ComShareKind k : kKinds)
            if (!Allowed(held, k)) refused_kinds.push_back(acctest::ShareKindName(k));
        for (const std::string& spinning : refused_kinds) {
            for (ComShareKind mine : kKinds) {
                if (!Allowed(held, mine)) continue;
                SCOPED_TRACE(std::string(acctest::ShareKindName(held)) + " held, " + spinning +
                             " retried, " + acctest::ShareKindName(mine) + " opened");
                acctest::HelperProcess spinner("holder", {"spin", spinning, path});
                ASSERT_EQ(spinner.Line(), "ready");
                int refusals = 0;
                for (int i = 0; i < kOpens; ++i) {
                    std::unique_ptr<ComFile> f;
                    if (env->Open(path.c_str(), mine, kComOpenExisting, &f) != kComOk) ++refusals;
                }
                spinner.CloseInput();
                long attempts = -1, spinner_refusals = -1;
                std::sscanf(spinner.Line().c_str(), "%ld %ld", &attempts, &spinner_refusals);
                EXPECT_EQ(refusals, 0);
                // The second process was refused every time, and really tried.
                EXPECT_GT(attempts, 0);
                EXPECT_EQ(spinner_refusals, attempts);
            }
        }
    }
    EXPECT_EQ(ReadFile(path), "x");
}

TEST_F(EnvTest, ClosingOneHandleKeepsTheOthersLock) {
    std::string path = dir.sub("two.dat");
    WriteFile(path, "x");
    std::unique_ptr<ComFile> a, b;
    ASSERT_EQ(env->Open(path.c_str(), kComRead, kComOpenExisting, &a), kComOk);
    ASSERT_EQ(env->Open(path.c_str(), kComRead, kComOpenExisting, &b), kComOk);
    b.reset();
    EXPECT_EQ(RunHelper({"try", "sharedwrite", path, "existing"}), ErrorReply(kComSharing, EAGAIN));
    a.reset();
    EXPECT_EQ(RunHelper({"try", "sharedwrite", path, "existing"}), "ok");
}

TEST_F(EnvTest, OpenNeverTruncatesAndTruncateHereCuts) {
    std::string path = dir.sub("t.dat");
    WriteFile(path, "0123456789");
    std::unique_ptr<ComFile> f;
    ASSERT_EQ(env->Open(path.c_str(), kComExclusive, kComOpenAlways, &f), kComOk);
    EXPECT_EQ(f->Size(), 10);
    char buf[4];
    EXPECT_EQ(f->Read(buf, 4), 4);
    EXPECT_EQ(f->Seek(0, SEEK_CUR), 4);
    EXPECT_EQ(f->Write("ab", 2), kComOk);
    EXPECT_EQ(f->TruncateHere(), kComOk);
    EXPECT_EQ(f->Size(), 6);
    EXPECT_EQ(f->Seek(0, SEEK_SET), 0);
    EXPECT_EQ(f->Read(buf, 4), 4);
    EXPECT_EQ(f->Read(buf, 4), 2);
    EXPECT_EQ(f->Read(buf, 4), 0);
    f.reset();
    EXPECT_EQ(ReadFile(path), "0123ab");
}

// ---------------------------------------------------------------------------
// Remove, rename and copy of held files

TEST_F(EnvTest, RemoveRenameRefusedWhileAnotherProcessHolds) {
    std::string path = dir.sub("held.dat"), other = dir.sub("other.dat");
    for (ComShareKind kind : kKinds) {
        WriteFile(path, "data");
        {
            Holder holder(path, kind, kComOpenExisting);
            ASSERT_TRUE(holder.held()) << holder.reply();
            errno = 0;
            EXPECT_EQ(env->RemoveFile(path.c_str()), kComSharing) << acctest::ShareKindName(kind);
            EXPECT_EQ(errno, EAGAIN);
            EXPECT_EQ(env->Rename(path.c_str(), other.c_str()), kComSharing);
            // Nor may a held file be replaced by a rename onto it.
            WriteFile(other, "new");
            EXPECT_EQ(env->Rename(other.c_str(), path.c_str()), kComSharing);
            EXPECT_EQ(ReadFile(path), "data");
            std::filesystem::remove(other);
        }
        EXPECT_EQ(env->Rename(path.c_str(), other.c_str()), kComOk);
        EXPECT_FALSE(acctest::FileExists(path));
        EXPECT_EQ(env->RemoveFile(other.c_str()), kComOk);
        EXPECT_FALSE(acctest::FileExists(other));
    }
}

TEST_F(EnvTest, RemoveRefusedWhileThisProcessHolds) {
    std::string path = dir.sub("mine.dat");
    std::unique_ptr<ComFile> f;
    ASSERT_EQ(env->Open(path.c_str(), kComReadShareAll, kComOpenAlways, &f), kComOk);
    EXPECT_EQ(env->RemoveFile(path.c_str()), kComSharing);
    f.reset();
    EXPECT_EQ(env->RemoveFile(path.c_str()), kComOk);
}

// The holder of a file may remove or rename its name itself, and keeps it
// held throughout; a name that went to another file is left alone.
TEST_F(EnvTest, TheHolderRemovesAndRenamesItsOwnName) {
    std::string a = dir.sub("a.dat"), b = dir.sub("b.dat"), c = dir.sub("c.dat");
    WriteFile(c, "c");
    std::unique_ptr<ComFile> f;
    ASSERT_EQ(env->Open(a.c_str(), kComRead, kComOpenAlways, &f), kComOk);
    EXPECT_EQ(f->RenameName(a.c_str(), c.c_str()), kComExists);  // never replacing
    EXPECT_EQ(ReadFile(c), "c");
    ASSERT_EQ(f->RenameName(a.c_str(), b.c_str()), kComOk);
    EXPECT_FALSE(acctest::FileExists(a));
    // Held under the new name: a writer is refused, a reader let in.
    EXPECT_EQ(RunHelper({"try", "exclusive", b, "existing"}), ErrorReply(kComSharing, EAGAIN));
    EXPECT_EQ(RunHelper({"try", "read", b, "existing"}), "ok");
    EXPECT_EQ(f->RemoveName(c.c_str()), kComFileNotFound);  // another file's name
    EXPECT_EQ(f->RemoveName(a.c_str()), kComFileNotFound);  // nothing
    EXPECT_EQ(ReadFile(c), "c");
    EXPECT_EQ(f->RemoveName(b.c_str()), kComOk);
    EXPECT_FALSE(acctest::FileExists(b));
    EXPECT_EQ(f->Sync(), kComOk);  // the file itself lives on until closed
    EXPECT_EQ(env->SyncDir(dir.path().c_str()), kComOk);
    EXPECT_EQ(env->SyncDir(dir.sub("missing").c_str()), kComPathNotFound);
}

TEST_F(EnvTest, CopyReadsAsReaderAndReplacesOnlyUnheldTargets) {
    std::string src = dir.sub("src.dat"), dst = dir.sub("dst.dat");
    WriteFile(src, "source");
    {
        // A writer refuses readers: no copy.
        Holder writer(src, kComSharedWrite, kComOpenExisting);
        ASSERT_TRUE(writer.held());
        EXPECT_EQ(env->CopyFile(src.c_str(), dst.c_str(), false), kComSharing);
        EXPECT_FALSE(acctest::FileExists(dst));
    }
    {
        // Readers let a copy read.
        Holder reader(src, kComRead, kComOpenExisting);
        ASSERT_TRUE(reader.held());
        EXPECT_EQ(env->CopyFile(src.c_str(), dst.c_str(), false), kComOk);
        EXPECT_EQ(ReadFile(dst), "source");
    }
    WriteFile(dst, "old");
    {
        Holder target(dst, kComReadShareAll, kComOpenExisting);
        ASSERT_TRUE(target.held());
        EXPECT_EQ(env->CopyFile(src.c_str(), dst.c_str(), false), kComSharing);
        EXPECT_EQ(ReadFile(dst), "old");
    }
    EXPECT_EQ(env->CopyFile(src.c_str(), dst.c_str(), false), kComOk);
    EXPECT_EQ(ReadFile(dst), "source");
    // A copy done by another process sees the same rules.
    EXPECT_EQ(RunHelper({"copy", src, dir.sub("c2.dat"), "1"}), "ok");
    EXPECT_EQ(ReadFile(dir.sub("c2.dat")), "source");
}

TEST_F(EnvTest, CopyFailIfExistsKeepsTheTarget) {
    std::string src = dir.sub("src.dat"), dst = dir.sub("dst.dat");
    WriteFile(src, "source");
    WriteFile(dst, "target");
    errno = 0;
    EXPECT_EQ(env->CopyFile(src.c_str(), dst.c_str(), true), kComExists);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dst), "target");
    // Several processes copying onto one new name: exactly one wins.
    std::filesystem::remove(dst);
    std::vector<std::thread> threads;
    std::vector<std::string> replies(6);
    for (size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] { replies[i] = RunHelper({"copy", src, dst, "1"}); });
    for (auto& t : threads) t.join();
    int ok = 0;
    for (const std::string& r : replies) {
        if (r == "ok")
            ++ok;
        else
            EXPECT_EQ(r, ErrorReply(kComExists, EEXIST));
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(ReadFile(dst), "source");
}

TEST_F(EnvTest, CopyKeepsSourceTimesAndLeavesNoTemporaries) {
    std::string src = dir.sub("src.dat");
    WriteFile(src, "abc");
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), ts, 0), 0);
    ASSERT_EQ(env->CopyFile(src.c_str(), dir.sub("a.dat").c_str(), true), kComOk);
    ASSERT_EQ(env->CopyFile(src.c_str(), dir.sub("a.dat").c_str(), false), kComOk);
    EXPECT_EQ(env->CopyFile(src.c_str(), dir.sub("a.dat").c_str(), true), kComExists);
    EXPECT_EQ(env->CopyFile(dir.sub("missing").c_str(), dir.sub("b.dat").c_str(), true),
              kComFileNotFound);
    EXPECT_EQ(env->CopyFile(src.c_str(), dir.sub("nodir/b.dat").c_str(), true), kComPathNotFound);
    ComStat st;
    ASSERT_EQ(env->Stat(dir.sub("a.dat").c_str(), &st), kComOk);
    EXPECT_EQ(st.write_time, 1000000000);
    std::vector<ComDirEntry> entries;
    ASSERT_EQ(env->ListDir(dir.path().c_str(), &entries), kComOk);
    EXPECT_EQ(entries.size(), 2u);  // src.dat, a.dat: nothing left over
}

// A copy holds what is written into it later (a period database made from
// the template): it gets the umask's mode whatever the source's, both when
// it is made and when it replaces a target.
TEST_F(EnvTest, CopyGetsTheUmaskModeNotTheSources) {
    acctest::ScopedUmask mask(027);
    for (const mode_t source_mode : {mode_t{0666}, mode_t{0644}, mode_t{0600}, mode_t{0400}}) {
        const std::string src = dir.sub("src.dat");
        WriteFile(src, "abc");
        ASSERT_EQ(::chmod(src.c_str(), source_mode), 0);
        const std::string dst = dir.sub("a.dat");
        for (const bool fail_if_exists : {true, false}) {
            ASSERT_EQ(env->CopyFile(src.c_str(), dst.c_str(), fail_if_exists), kComOk);
            struct stat st;
            ASSERT_EQ(::stat(dst.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << std::oct << source_mode << " " << fail_if_exists;
        }
        ASSERT_EQ(::unlink(dst.c_str()), 0);
        ASSERT_EQ(::unlink(src.c_str()), 0);
    }
}

TEST_F(EnvTest, FailedCopyLeavesNoPartialTarget) {
    // A real write failure in the middle of the copy: a file size limit.
    std::string src = dir.sub("big.dat"), dst = dir.sub("copy.dat");
    WriteFile(src, std::string(256 * 1024, 'x'));
    WriteFile(dst, "old");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    ComErr overwrite = env->CopyFile(src.c_str(), dst.c_str(), false);
    int overwrite_errno = errno;
    ComErr fresh = env->CopyFile(src.c_str(), dir.sub("new.dat").c_str(), true);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(overwrite, kComNoSpace);
    EXPECT_EQ(overwrite_errno, EFBIG);
    EXPECT_EQ(fresh, kComNoSpace);
    EXPECT_EQ(ReadFile(dst), "old");
    EXPECT_FALSE(acctest::FileExists(dir.sub("new.dat")));
    std::vector<ComDirEntry> entries;
    ASSERT_EQ(env->ListDir(dir.path().c_str(), &entries), kComOk);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(EnvTest, AKilledCopierLeavesTheTargetWholeAndNothingElse) {
    // The target sits alone in a directory whose readers take every file they
    // list for theirs (a spool directory). A copier replacing it over and over
    // is killed at random moments: the target is always the old file or a
    // whole copy, and nothing else is ever listed there.
    const std::string a = dir.sub("src/a"), b = dir.sub("src/b");
    const std::string spool = dir.sub("spool"), target = spool + "/target";
    const std::string old_text(3000, 'o'), a_text(5000, 'a'), b_text(1000, 'b');
    WriteFile(a, a_text);
    WriteFile(b, b_text);
    WriteFile(target, old_text);
    constexpr int kKills = 100;
    int replaced = 0, left_named = 0;
    // The copiers are children of one helper, which kills each after a random
    // delay below 20 ms.
    acctest::HelperProcess killer("holder", {"copykill", a, b, target, "20000"});
    for (int round = 0; round < kKills; ++round) {
        killer.Send("go");
        ASSERT_EQ(killer.Line(), "killed");
        // What a kill left on disk, before any listing tidies up.
        left_named += static_cast<int>(acctest::EntriesOf(spool).size()) - 1;
        std::vector<ComDirEntry> entries;
        ASSERT_EQ(env->ListDir(spool.c_str(), &entries), kComOk);
        ASSERT_EQ(entries.size(), 1u) << "round " << round;
        EXPECT_EQ(entries[0].name, "target");
        // The listing removed what the dead copier left.
        EXPECT_EQ(acctest::EntriesOf(spool), std::set<std::string>{"target"});
        std::string content = ReadFile(target);
        EXPECT_TRUE(content == old_text || content == a_text || content == b_text)
            << "round " << round << ": " << content.size() << " bytes";
        if (content != old_text) ++replaced;
    }
    EXPECT_GT(replaced, 0);  // the kills fell among real copies
    std::printf("%d kills: target a whole copy after %d, a named temporary left by %d\n", kKills,
                replaced, left_named);
}

TEST_F(EnvTest, ListingsHideFilesBeingMadeAndRemoveThoseOfDeadMakers) {
    int dead;
    {
        acctest::HelperProcess gone("holder", {"remove", dir.sub("none")});
        gone.Line();
        dead = gone.pid();
    }  // ended and reaped
    const std::string stale = ".acclog-" + std::to_string(dead) + "-0.tmp";
    const std::string held = ".acclog-" + std::to_string(dead) + "-1.tmp";
    const std::string mine = ".acclog-" + std::to_string(getpid()) + "-7.tmp";
    const std::vector<std::string> lookalikes = {".acclog-x.tmp", ".acclog-12-3.tmpx",
                                                 "acclog-12-3.tmp", ".acclog-12.tmp"};
    for (const std::string& name : {stale, held, mine}) WriteFile(dir.sub(name), "partial");
    for (const std::string& name : lookalikes) WriteFile(dir.sub(name), "entry");
    std::filesystem::create_directory(dir.sub(".acclog-" + std::to_string(dead) + "-2.tmp"));
    // Held by a live process (a maker whose id was taken over): never removed.
    Holder holder(dir.sub(held), kComExclusive, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    std::vector<ComDirEntry> entries;
    ASSERT_EQ(env->ListDir(dir.path().c_str(), &entries), kComOk);
    std::set<std::string> listed;
    for (const ComDirEntry& e : entries) listed.insert(e.name);
    EXPECT_EQ(listed, std::set<std::string>(lookalikes.begin(), lookalikes.end()));
    EXPECT_FALSE(acctest::FileExists(dir.sub(stale)));
    EXPECT_EQ(ReadFile(dir.sub(held)), "partial");
    EXPECT_EQ(ReadFile(dir.sub(mine)), "partial");  // this process may still be making it
    EXPECT_TRUE(acctest::FileExists(dir.sub(".acclog-" + std::to_string(dead) + "-2.tmp")));
}

// ---------------------------------------------------------------------------
// Creation

TEST_F(EnvTest, CreateNewOnAnExistingNameIsExists) {
    std::string path = dir.sub("c.dat");
    WriteFile(path, "keep");
    std::unique_ptr<ComFile> f;
    errno = 0;
    EXPECT_EQ(env->Open(path.c_str(), kComExclusive, kComCreateNew, &f), kComExists);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(f, nullptr);
    // Also while another process holds it: the name exists, that is the answer.
    Holder holder(path, kComExclusive, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(env->Open(path.c_str(), kComExclusive, kComCreateNew, &f), kComExists);
    holder.Release();
    EXPECT_EQ(ReadFile(path), "keep");
}

TEST_F(EnvTest, ConcurrentCreatorsNeverShareTheNewFile) {
    // Processes racing to create one name: every one that does not get it
    // sees either the name existing or the file held, never an unlocked file.
    for (const char* disp : {"new", "always"}) {
        std::string path = dir.sub(std::string("race-") + disp);
        std::vector<std::unique_ptr<Holder>> holders(6);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < holders.size(); ++i)
            threads.emplace_back([&, i] {
                holders[i] = std::make_unique<Holder>(
                    path, kComExclusive,
                    std::string(disp) == "new" ? kComCreateNew : kComOpenAlways);
            });
        for (auto& t : threads) t.join();
        int held = 0;
        for (auto& h : holders) {
            if (h->held())
                ++held;
            else
                EXPECT_TRUE(h->reply() == ErrorReply(kComExists, EEXIST) ||
                            h->reply() == ErrorReply(kComSharing, EAGAIN))
                    << h->reply();
        }
        EXPECT_EQ(held, 1) << disp;
    }
    std::vector<ComDirEntry> entries;
    ASSERT_EQ(env->ListDir(dir.path().c_str(), &entries), kComOk);
    EXPECT_EQ(entries.size(), 2u);  // no temporary names left behind
}

TEST_F(EnvTest, CreatorsInAMissingDirectoryAlwaysFindItMissing) {
    // Creators in one missing directory, each making it when told that it is
    // missing: whichever of them makes it, none is told that the directory is
    // there but the file is not (a creator that is told so gives up, and the
    // writer of a spool file lost its rows that way).
    constexpr int kThreads = 8;
    int wrong = 0;
    for (int round = 0; round < 150; ++round) {
        const std::string sub = dir.sub("missing" + std::to_string(round)) + "/journal";
        std::vector<ComErr> first(kThreads, kComOk), last(kThreads, kComOther);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                const std::string path = sub + "/f" + std::to_string(i);
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                std::unique_ptr<ComFile> f;
                for (int attempt = 0; attempt < 3; ++attempt) {
                    const ComErr err = env->Open(path.c_str(), kComExclusive, kComCreateNew, &f);
                    if (attempt == 0) first[static_cast<size_t>(i)] = err;
                    last[static_cast<size_t>(i)] = err;
                    if (err != kComPathNotFound) break;
                    (void)comMakeMissingParentDirs(path.c_str());  // another may make it first
                }
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
            if (first[static_cast<size_t>(i)] != kComPathNotFound &&
                first[static_cast<size_t>(i)] != kComOk)
                ++wrong;
            EXPECT_EQ(kComOk, last[static_cast<size_t>(i)])
                << "round " << round << " creator " << i;
        }
    }
    EXPECT_EQ(0, wrong);
}

TEST_F(EnvTest, CreatedFilesAreEmptyAndLocked) {
    std::string path = dir.sub("n.dat");
    std::unique_ptr<ComFile> f;
    ASSERT_EQ(env->Open(path.c_str(), kComExclusive, kComCreateNew, &f), kComOk);
    EXPECT_EQ(f->Size(), 0);
    EXPECT_EQ(RunHelper({"try", "readshareall", path, "existing"}),
              ErrorReply(kComSharing, EAGAIN));
    // A reader kind may create as well.
    std::unique_ptr<ComFile> g;
    ASSERT_EQ(env->Open(dir.sub("r.dat").c_str(), kComRead, kComOpenAlways, &g), kComOk);
    EXPECT_EQ(RunHelper({"try", "read", dir.sub("r.dat"), "existing"}), "ok");
    EXPECT_EQ(RunHelper({"try", "sharedwrite", dir.sub("r.dat"), "existing"}),
              ErrorReply(kComSharing, EAGAIN));
}

// ---------------------------------------------------------------------------
// Error classes

TEST_F(EnvTest, ErrorClasses) {
    WriteFile(dir.sub("file"), "x");
    std::filesystem::create_directories(dir.sub("full/sub"));
    std::unique_ptr<ComFile> f;
    std::vector<ComDirEntry> entries;
    ComStat st;
    struct Case {
        const char* what;
        std::function<ComErr()> call;
        ComErr err;
        int errnum;
    };
    auto p = [&](const char* rel) { return dir.sub(rel); };
    const Case cases[] = {
        {"open missing file",
         [&] { return env->Open(p("nofile").c_str(), kComRead, kComOpenExisting, &f); },
         kComFileNotFound, ENOENT},
        {"open in missing dir",
         [&] { return env->Open(p("nodir/x").c_str(), kComRead, kComOpenExisting, &f); },
         kComPathNotFound, ENOENT},
        {"create in missing dir",
         [&] { return env->Open(p("nodir/x").c_str(), kComExclusive, kComOpenAlways, &f); },
         kComPathNotFound, ENOENT},
        {"file as directory",
         [&] { return env->Open(p("file/x").c_str(), kComRead, kComOpenExisting, &f); },
         kComPathNotFound, ENOTDIR},
        {"open a directory",
         [&] { return env->Open(p("full").c_str(), kComRead, kComOpenExisting, &f); },
         kComAccessDenied, EISDIR},
        {"remove missing", [&] { return env->RemoveFile(p("nofile").c_str()); }, kComFileNotFound,
         ENOENT},
        {"remove in missing dir", [&] { return env->RemoveFile(p("nodir/x").c_str()); },
         kComPathNotFound, ENOENT},
        {"remove a directory", [&] { return env->RemoveFile(p("full").c_str()); }, kComAccessDenied,
         EISDIR},
        {"mkdir existing", [&] { return env->MakeDir(p("full").c_str()); }, kComExists, EEXIST},
        {"mkdir missing parent", [&] { return env->MakeDir(p("nodir/x").c_str()); },
         kComPathNotFound, ENOENT},
        {"rmdir not empty", [&] { return env->RemoveDir(p("full").c_str()); }, kComNotEmpty,
         ENOTEMPTY},
        {"rmdir a file", [&] { return env->RemoveDir(p("file").c_str()); }, kComNotDir, ENOTDIR},
        {"rmdir missing", [&] { return env->RemoveDir(p("nodir").c_str()); }, kComFileNotFound,
         ENOENT},
        {"list missing", [&] { return env->ListDir(p("nodir").c_str(), &entries); },
         kComPathNotFound, ENOENT},
        {"list a file", [&] { return env->ListDir(p("file").c_str(), &entries); }, kComNotDir,
         ENOTDIR},
        {"stat missing", [&] { return env->Stat(p("nofile").c_str(), &st); }, kComFileNotFound,
         ENOENT},
        {"rename missing", [&] { return env->Rename(p("nofile").c_str(), p("y").c_str()); },
         kComFileNotFound, ENOENT},
        {"rename into missing dir",
         [&] { return env->Rename(p("file").c_str(), p("nodir/y").c_str()); }, kComPathNotFound,
         ENOENT},
        {"sync a directory", [&] { return env->SyncDir(p("full").c_str()); }, kComOk, 0},
        {"sync a missing directory", [&] { return env->SyncDir(p("nodir").c_str()); },
         kComPathNotFound, ENOENT},
        {"sync a file as directory", [&] { return env->SyncDir(p("file").c_str()); },
         kComPathNotFound, ENOTDIR},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), c.err) << c.what;
        EXPECT_EQ(errno, c.errnum) << c.what;
    }
    EXPECT_TRUE(acctest::FileExists(p("file")));
}

// ---------------------------------------------------------------------------
// Paths

TEST_F(EnvTest, BackslashesAreSeparatorsButNotSecondBytes) {
    // 0x95 0x5C is one Shift_JIS character whose second byte is a backslash.
    const std::string sjis = "\x95\x5C";
    std::string win = dir.path() + "\\" + sjis + "\\a.txt";
    ASSERT_EQ(env->MakeDir((dir.path() + "\\" + sjis).c_str()), kComOk);
    std::unique_ptr<ComFile> f;
    ASSERT_EQ(env->Open(win.c_str(), kComExclusive, kComCreateNew, &f), kComOk);
    ASSERT_EQ(f->Write("ok", 2), kComOk);
    f.reset();
    // On disk: a directory whose name is the two bytes, holding a.txt.
    EXPECT_EQ(ReadFile(dir.path() + "/" + sjis + "/a.txt"), "ok");
    std::vector<ComDirEntry> entries;
    ASSERT_EQ(env->ListDir(dir.path().c_str(), &entries), kComOk);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, sjis);
    EXPECT_TRUE(entries[0].is_dir);
    // A one-byte katakana (0xB1) is no lead byte: the backslash after it separates.
    std::string kana = "\xB1";
    ASSERT_EQ(env->MakeDir((dir.path() + "/" + kana).c_str()), kComOk);
    ASSERT_EQ(
        env->Open((dir.path() + "\\" + kana + "\\b.txt").c_str(), kComExclusive, kComCreateNew, &f),
        kComOk);
    f.reset();
    EXPECT_TRUE(acctest::FileExists(dir.path() + "/" + kana + "/b.txt"));
}

// ---------------------------------------------------------------------------
// Directories

TEST_F(EnvTest, ListDirGivesEntriesWithoutDotsAndTheirTimes) {
    WriteFile(dir.sub("a.txt"), "12345");
    std::filesystem::create_directory(dir.sub("sub"));
    std::filesystem::create_directory_symlink(dir.sub("sub"), dir.sub("link"));
    acctest::SetAccessDate(dir.sub("a.txt"), 20200102);
    std::vector<ComDirEntry> entries;
    ASSERT_EQ(env->ListDir((dir.path() + "\\").c_str(), &entries), kComOk);
    ASSERT_EQ(entries.size(), 3u);
    std::map<std::string, ComDirEntry> by_name;
    for (auto& e : entries) by_name[e.name] = e;
    ASSERT_EQ(by_name.count("a.txt"), 1u);
    EXPECT_FALSE(by_name["a.txt"].is_dir);
    EXPECT_EQ(by_name["a.txt"].size, 5);
    struct tm tm;
    time_t at = by_name["a.txt"].access_time;
    localtime_r(&at, &tm);
    EXPECT_EQ((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, 20200102);
    EXPECT_GT(by_name["a.txt"].write_time, 0);
    EXPECT_TRUE(by_name["sub"].is_dir);
    // A link is never followed by a walk.
    EXPECT_FALSE(by_name["link"].is_dir);
    // Names and kinds alone: the same, a dangling link a file too.
    std::filesystem::create_symlink(dir.sub("nowhere"), dir.sub("dangling"));
    ASSERT_EQ(env->ListDir(dir.path().c_str(), &entries), kComOk);
    std::map<std::string, bool> kinds, names_only;
    for (const ComDirEntry& e : entries) kinds[e.name] = e.is_dir;
    ASSERT_EQ(env->ListNames(dir.path().c_str(), &entries), kComOk);
    for (const ComDirEntry& e : entries) names_only[e.name] = e.is_dir;
    EXPECT_EQ(kinds, names_only);
    EXPECT_EQ(4u, names_only.size());
    EXPECT_FALSE(names_only["dangling"]);
    EXPECT_EQ(env->ListNames(dir.sub("nowhere").c_str(), &entries), kComPathNotFound);
    EXPECT_EQ(env->ListNames(dir.sub("a.txt").c_str(), &entries), kComNotDir);
    ComStat st;
    ASSERT_EQ(env->Stat(dir.sub("a.txt").c_str(), &st), kComOk);
    EXPECT_EQ(st.access_time, at);
    EXPECT_EQ(st.size, 5);
    ASSERT_EQ(env->Stat(dir.sub("sub").c_str(), &st), kComOk);
    EXPECT_TRUE(st.is_dir);
    EXPECT_EQ(env->RemoveFile(dir.sub("link").c_str()), kComOk);
    EXPECT_TRUE(acctest::FileExists(dir.sub("sub")));
}

// Links to a file, a directory and nothing, below a directory outside the
// tree the links lie in: the listings tell them, LinkStat looks at them
// without following, RenameNew moves them as links, and no opening that may
// write goes through one. What they point to stays as it was.
TEST_F(EnvTest, FifosAndSocketsAreToldApartInListingsAndLinkStat) {
    ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0666), 0);
    ASSERT_TRUE(acctest::MakeSocketFile(dir.sub("sock")));
    WriteFile(dir.sub("file"), "x");
    std::filesystem::create_directory(dir.sub("sub"));
    std::filesystem::create_symlink(dir.sub("fifo"), dir.sub("link"));
    const std::map<std::string, bool> other = {
        {"fifo", true}, {"sock", true}, {"file", false}, {"sub", false}, {"link", false}};
    for (bool names : {false, true}) {
        std::vector<ComDirEntry> entries;
        ASSERT_EQ(names ? env->ListNames(dir.path().c_str(), &entries)
                        : env->ListDir(dir.path().c_str(), &entries),
                  kComOk);
        ASSERT_EQ(entries.size(), other.size());
        for (const ComDirEntry& e : entries) EXPECT_EQ(e.is_other, other.at(e.name)) << e.name;
    }
    for (const auto& [name, is] : other) {
        ComStat st;
        ASSERT_EQ(env->LinkStat(dir.sub(name).c_str(), &st), kComOk) << name;
        EXPECT_EQ(st.is_other, is) << name;
    }
}

// A held directory's names are reached through its handle: the directory
// moved and a link put in its place changes nothing of what the handle
// removes, and a name in it that is a link is never entered.
TEST_F(EnvTest, ADirectoryHandleRemovesThroughItselfAndNeverEntersALink) {
    acctest::TempDir outside;
    WriteFile(outside.sub("a"), "outside");
    WriteFile(dir.sub("hour/a"), "inside");
    WriteFile(dir.sub("hour/held"), "held");
    std::filesystem::create_directory_symlink(outside.path(), dir.sub("link"));
    WriteFile(dir.sub("file"), "x");

    std::unique_ptr<ComDir> root, hour, none;
    ASSERT_EQ(env->OpenDir(dir.path().c_str(), &root), kComOk);
    EXPECT_EQ(root->OpenDir("link", &none), kComOther);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(root->OpenDir("file", &none), kComNotDir);
    EXPECT_EQ(root->OpenDir("missing", &none), kComFileNotFound);
    EXPECT_EQ(root->OpenDir("hour/x", &none), kComOther);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(root->RemoveFile(".."), kComOther);
    EXPECT_FALSE(none);

    ASSERT_EQ(root->OpenDir("hour", &hour), kComOk);
    std::filesystem::rename(dir.sub("hour"), dir.sub("moved"));
    std::filesystem::create_directory_symlink(outside.path(), dir.sub("hour"));
    EXPECT_EQ(hour->RemoveFile("a"), kComOk);
    EXPECT_EQ(ReadFile(outside.sub("a")), "outside");
    EXPECT_FALSE(acctest::FileExists(dir.sub("moved/a")));
    {
        // The locked removal: a held file stays.
        Holder holder(dir.sub("moved/held"), kComRead, kComOpenExisting);
        ASSERT_TRUE(holder.held()) << holder.reply();
        EXPECT_EQ(hour->RemoveFile("held"), kComSharing);
    }
    EXPECT_EQ(hour->RemoveFile("held"), kComOk);
    EXPECT_EQ(hour->RemoveFile("held"), kComFileNotFound);
    EXPECT_EQ(hour->Sync(), kComOk);
    // The name is a link now: no directory to remove, and its target stays.
    EXPECT_EQ(root->RemoveDir("hour"), kComNotDir);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.sub("hour")));
    EXPECT_EQ(root->RemoveDir("moved"), kComOk);
    EXPECT_EQ(root->Sync(), kComOk);
    EXPECT_EQ(ReadFile(outside.sub("a")), "outside");
}

TEST_F(EnvTest, LinksAreToldMovedAsLinksAndNeverWrittenThrough) {
    TempDir outside;
    WriteFile(outside.sub("file"), "outside");
    std::filesystem::create_directory(outside.sub("dir"));
    const std::map<std::string, std::string> links = {{"tofile", outside.sub("file")},
                                                      {"todir", outside.sub("dir")},
                                                      {"dangling", outside.sub("nowhere")}};
    for (const auto& [name, target] : links) std::filesystem::create_symlink(target, dir.sub(name));
    WriteFile(dir.sub("plain"), "x");
    std::filesystem::create_directory(dir.sub("sub"));
    const std::map<std::string, std::string> before = acctest::TreeState(outside.path());

    using Kinds = std::map<std::string, std::pair<bool, bool>>;  // name -> (is_dir, is_link)
    const Kinds expected = {{"tofile", {false, true}},
                            {"todir", {false, true}},
                            {"dangling", {false, true}},
                            {"plain", {false, false}},
                            {"sub", {true, false}}};
    std::vector<ComDirEntry> entries;
    for (bool names_only : {false, true}) {
        SCOPED_TRACE(names_only);
        ASSERT_EQ(names_only ? env->ListNames(dir.path().c_str(), &entries)
                             : env->ListDir(dir.path().c_str(), &entries),
                  kComOk);
        Kinds kinds;
        for (const ComDirEntry& e : entries) kinds[e.name] = {e.is_dir, e.is_link};
        EXPECT_EQ(kinds, expected);
    }
    for (const auto& [name, kind] : expected) {
        SCOPED_TRACE(name);
        ComStat st;
        ASSERT_EQ(env->LinkStat(dir.sub(name).c_str(), &st), kComOk);
        EXPECT_EQ(st.is_dir, kind.first);
        EXPECT_EQ(st.is_link, kind.second);
    }
    ComStat st;
    EXPECT_EQ(env->LinkStat(dir.sub("missing").c_str(), &st), kComFileNotFound);

    // Writers are refused at once; a reader may follow a link to a file.
    for (ComShareKind kind : {kComExclusive, kComSharedWrite}) {
        for (ComDisposition disp : {kComOpenExisting, kComOpenAlways}) {
            for (const char* name : {"tofile", "dangling"}) {
                SCOPED_TRACE(name);
                std::unique_ptr<ComFile> f;
                EXPECT_EQ(env->Open(dir.sub(name).c_str(), kind, disp, &f), kComOther);
                EXPECT_EQ(errno, ELOOP);
                EXPECT_EQ(f, nullptr);
            }
        }
    }
    std::unique_ptr<ComFile> reader;
    EXPECT_EQ(env->Open(dir.sub("tofile").c_str(), kComRead, kComOpenExisting, &reader), kComOk);
    reader.reset();

    // Moved as links, never over a name that exists (a link to nothing too).
    std::filesystem::create_directory(dir.sub("moved"));
    WriteFile(dir.sub("moved/taken"), "taken");
    EXPECT_EQ(env->RenameNew(dir.sub("tofile").c_str(), dir.sub("moved/taken").c_str()),
              kComExists);
    EXPECT_EQ(ReadFile(dir.sub("moved/taken")), "taken");
    std::filesystem::create_symlink(outside.sub("nothing"), dir.sub("moved/taken2"));
    EXPECT_EQ(env->RenameNew(dir.sub("todir").c_str(), dir.sub("moved/taken2").c_str()),
              kComExists);
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        ASSERT_EQ(env->RenameNew(dir.sub(name).c_str(), dir.sub("moved/" + name).c_str()), kComOk);
        EXPECT_FALSE(std::filesystem::is_symlink(dir.sub(name)));
        EXPECT_EQ(std::filesystem::read_symlink(dir.sub("moved/" + name)).string(), target);
    }
    // A regular file moves too, but not while a handle holds it.
    {
        std::unique_ptr<ComFile> held;
        ASSERT_EQ(env->Open(dir.sub("plain").c_str(), kComRead, kComOpenExisting, &held), kComOk);
        EXPECT_EQ(env->RenameNew(dir.sub("plain").c_str(), dir.sub("moved/plain").c_str()),
                  kComSharing);
    }
    EXPECT_EQ(env->RenameNew(dir.sub("plain").c_str(), dir.sub("moved/plain").c_str()), kComOk);
    EXPECT_EQ(ReadFile(dir.sub("moved/plain")), "x");
    EXPECT_EQ(acctest::TreeState(outside.path()), before);
    EXPECT_FALSE(acctest::FileExists(outside.sub("nowhere")));
}

TEST_F(EnvTest, AnEntryThatCannotBeExaminedFailsTheListing) {
    // A directory that may be read but not searched: its names can be read,
    // the status of its entries not. That is an error of the listing, not an
    // entry that vanished: callers act on what a listing leaves out.
    const std::string d = dir.sub("unsearchable");
    WriteFile(d + "/a", "x");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(d.c_str(), 0644), 0);
    const bool root = geteuid() == 0;
    // Root may search anything: list as an ordinary user.
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    std::vector<ComDirEntry> entries;
    errno = 0;
    ComErr err = env->ListDir(d.c_str(), &entries);
    int e = errno;
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    EXPECT_EQ(err, kComAccessDenied);
    EXPECT_EQ(e, EACCES);
    EXPECT_TRUE(entries.empty());
}

TEST_F(EnvTest, MakeAndRemoveDir) {
    std::string d = dir.sub("d");
    ASSERT_EQ(env->MakeDir(d.c_str()), kComOk);
    ComStat st;
    ASSERT_EQ(env->Stat(d.c_str(), &st), kComOk);
    EXPECT_TRUE(st.is_dir);
    EXPECT_EQ(env->RemoveDir(d.c_str()), kComOk);
    EXPECT_FALSE(acctest::FileExists(d));
}

// ---------------------------------------------------------------------------
// Log files

TEST_F(EnvTest, AppendWritersNeitherLockNorOverwrite) {
    std::string path = dir.sub("log.txt");
    std::unique_ptr<ComFile> a, b;
    ASSERT_EQ(env->OpenAppend(path.c_str(), &a), kComOk);
    ASSERT_EQ(env->OpenAppend(path.c_str(), &b), kComOk);
    ASSERT_EQ(a->Write("one\n", 4), kComOk);
    ASSERT_EQ(b->Write("two\n", 4), kComOk);
    ASSERT_EQ(a->Write("three\n", 6), kComOk);
    EXPECT_EQ(RunHelper({"try", "exclusive", path, "existing"}), "ok");
    a.reset();
    b.reset();
    EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(env->OpenAppend(dir.sub("nodir/log.txt").c_str(), &a), kComPathNotFound);
}

// ---------------------------------------------------------------------------
// Clock, ticks and sleep

TEST_F(EnvTest, SleepLastsAndTicksFollow) {
    uint32_t before = env->TickCount();
    time_t now = env->Now();
    EXPECT_TRUE(env->SleepSeconds(1));
    uint32_t elapsed = env->TickCount() - before;  // wraps like the 32-bit counter
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 60000u);
    EXPECT_GE(env->Now(), now + 1);
    EXPECT_EQ(env->ProcessId(), static_cast<int>(getpid()));
    EXPECT_TRUE(env->SleepSeconds(0));
}

void OnSignal(int) {
    comSleepInterrupt();
}

TEST_F(EnvTest, StopSignalCutsSleepsShortUntilReset) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    // From a signal handler, while another thread sleeps.
    bool result = true;
    auto start = std::chrono::steady_clock::now();
    std::thread sleeper([&] { result = env->SleepSeconds(60); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGUSR1);
    sleeper.join();
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Still stopped for a new sleep, until reset.
    EXPECT_FALSE(env->SleepSeconds(60));
    comSleepReset();
    // From another thread, without a signal.
    start = std::chrono::steady_clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        comSleepInterrupt();
    });
    EXPECT_FALSE(env->SleepSeconds(60));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    comSleepReset();
    sigaction(SIGUSR1, &old, nullptr);
}

// ---------------------------------------------------------------------------
// The failing env

TEST_F(EnvTest, FaultEnvFailsTheChosenCall) {
    acctest::FaultEnv fault;
    acctest::ScopedEnv use(&fault);
    ASSERT_EQ(comEnv(), &fault);
    std::string path = dir.sub("f.dat");
    std::unique_ptr<ComFile> f;
    ASSERT_EQ(comEnv()->Open(path.c_str(), kComExclusive, kComOpenAlways, &f), kComOk);
    // The second write on the open file fails with a full disk; the others pass.
    fault.FailNth(acctest::FaultOp::kWrite, 2, kComNoSpace, ENOSPC);
    EXPECT_EQ(f->Write("a", 1), kComOk);
    errno = 0;
    EXPECT_EQ(f->Write("b", 1), kComNoSpace);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(f->Write("c", 1), kComOk);
    f.reset();
    EXPECT_EQ(ReadFile(path), "ac");
    EXPECT_EQ(fault.Calls(acctest::FaultOp::kWrite), 3);
    EXPECT_EQ(fault.Failures(), 1);
    // Refused opens and renames, only for matching paths.
    fault.FailAlways(acctest::FaultOp::kOpen, kComAccessDenied, EACCES, "f.dat");
    EXPECT_EQ(comEnv()->Open(path.c_str(), kComRead, kComOpenExisting, &f), kComAccessDenied);
    EXPECT_EQ(comEnv()->Open(path.c_str(), kComRead, kComOpenExisting, &f), kComAccessDenied);
    EXPECT_EQ(comEnv()->Open(dir.sub("g.dat").c_str(), kComRead, kComOpenAlways, &f), kComOk);
    f.reset();
    fault.FailNth(acctest::FaultOp::kRename, 1, kComOther, EIO, 1, "g.dat");
    EXPECT_EQ(comEnv()->Rename(dir.sub("g.dat").c_str(), dir.sub("h.dat").c_str()), kComOther);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(acctest::FileExists(dir.sub("g.dat")));
    EXPECT_EQ(comEnv()->Rename(dir.sub("g.dat").c_str(), dir.sub("h.dat").c_str()), kComOk);
    fault.Clear();
    EXPECT_EQ(comEnv()->Open(path.c_str(), kComRead, kComOpenExisting, &f), kComOk);
    // Sleeps can be recorded instead of slept.
    fault.SetFakeSleep(true);
    fault.SetNow(1000);
    EXPECT_TRUE(comEnv()->SleepSeconds(30));
    EXPECT_EQ(comEnv()->Now(), 1030);
    EXPECT_EQ(fault.Sleeps(), std::vector<int>{30});
}

TEST_F(EnvTest, ScopedEnvRestoresTheDefault) {
    {
        acctest::FaultEnv fault;
        acctest::ScopedEnv use(&fault);
        EXPECT_EQ(comEnv(), &fault);
    }
    EXPECT_EQ(comEnv(), comEnvDefault());
}

}  // namespace
