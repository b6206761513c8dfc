// File and directory utilities: path texts, copies and their errno classes,
// tree removal and copy with filters, and the openers' attempts, pauses and
// lock report against a file that another process holds.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/diag.h"
#include "support/fault_env.h"
#include "support/holder.h"
#include "support/testutil.h"

namespace {

using acctest::FaultEnv;
using acctest::FaultOp;
using acctest::FileExists;
using acctest::Holder;
using acctest::ReadFile;
using acctest::RunHelper;
using acctest::ScopedEnv;
using acctest::TempDir;
using acctest::WriteFile;

namespace fs = std::filesystem;

// Exercises the comFile and comPath functions from platform/files.h against real files in a fresh
// TempDir per test, with P() building paths inside it. Contention comes from Holder objects and
// from RunHelper child processes that try an open in a named mode and print "ok" or kHeld.
// OpenerTest adds a level-1 log whose lock reports Reports() parses, and a FaultEnv that records
// pauses instead of sleeping. The FaultEnv also injects failures, but only while a ScopedEnv
// installs it. Counters such as fault.Calls and fault.Sleeps accumulate, so tests compare
// differences or call Clear first.
const std::string kHeld = "error 3 11";  // what the holder helper prints for a refused open

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
    // EntriesOf yields a std::set, so copying its range gives each name once and in ascending
    // order, which lets tests compare against a literal vector.
    const std::set<std::string> names = acctest::EntriesOf(dir);
    return {names.begin(), names.end()};
}

// ---------------------------------------------------------------------------
// Path texts

TEST(FilesPath, DirBaseAndExt) {
    // Each case gives the input path, the buffer size passed to the dir and base calls, and the
    // three expected results; comPathExt takes no size.
    struct Case {
        const char* path;
        size_t size;
        const char* dir;
        const char* base;
        const char* ext;
    };
    // The rows cover mixed separators, a drive prefix with no separator, and a dot name, whose
    // extension is empty at top level yet the whole ".hidden" after a directory. They also cover a
    // trailing separator, the empty path and a two-byte character whose second byte equals a
    // backslash. For size 5, "abcd" keeps size - 1 = 4 bytes. For size 4 the dir "ab\x95\x5Cc"
    // would need 3 bytes, "ab\x95", which splits the pair, so it falls back to "ab". For size 3
    // the base likewise drops to "x".
    const Case cases[] = {
        {"D:\\grp\\data/tmp\\a.txt", 512, "D:\\grp\\data/tmp", "a.txt", ".txt"},
        {"a/b/c", 512, "a/b", "c", ""},
        {"D:file.dat", 512, "D:", "file.dat", ".dat"},
        {"name", 512, "", "name", ""},
        {".profile", 512, "", ".profile", ""},
        {"dir\\.hidden", 512, "dir", ".hidden", ".hidden"},
        {"dir\\", 512, "dir", "", ""},
        {"", 512, "", "", ""},
        // 0x95 0x5C is one character: its second byte is no separator.
        {"a\\\x95\x5C", 512, "a", "\x95\x5C", ""},
        {"\x95\x5C\\b", 512, "\x95\x5C", "b", ""},
        {"\x95\x5C"
         "b",
         512, "",
         "\x95\x5C"
         "b",
         ""},
        // A one-byte katakana before a backslash: the backslash separates.
        {"\xB1\\b", 512, "\xB1", "b", ""},
        // Cut to size - 1, never inside a character.
        {"abcdef/ghij", 5, "abcd", "ghij", ""},
        {"ab\x95\x5C"
         "c/x\x95\x5C",
         4, "ab", "x\x95\x5C", ""},
        {"ab\x95\x5C"
         "c/x\x95\x5C",
         3, "ab", "x", ""},
    };
    // Every case runs through all three calls, and streaming c.path names the failing row in the
    // message.
    for (const Case& c : cases) {
        std::string dir, base, ext;
        comPathDirName(c.path, dir, c.size);
        comPathBaseName(c.path, base, c.size);
        comPathExt(c.path, ext);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    // dir starts non-empty so the check proves a null path clears the output instead of leaving it
    // as it was.
    std::string dir = "x";
    comPathDirName(nullptr, dir, 512);
    EXPECT_EQ(dir, "");
}

TEST(FilesPath, ToBackslash) {
    // Both overloads rewrite in place: every forward slash becomes a backslash and existing
    // backslashes stay; the null call only has to return.
    char buf[] = "D:/grp/x\\y/z";
    comPathToBackslash(buf);
    EXPECT_STREQ(buf, "D:\\grp\\x\\y\\z");
    std::string s = "a/b";
    comPathToBackslash(s);
    EXPECT_EQ(s, "a\\b");
    // The cast picks the char* overload, since a bare nullptr would not choose between the two.
    comPathToBackslash(static_cast<char*>(nullptr));
}

// ---------------------------------------------------------------------------
// Simple file calls

class FilesTest : public ::testing::Test {
  protected:
    // A fresh TempDir per test; some tests also append backslash segments to dir.path() directly
    // to exercise that separator.
    TempDir dir;
    std::string P(const std::string& rel) const { return dir.sub(rel); }
};

TEST_F(FilesTest, ExistsAndSizes) {
    WriteFile(P("f"), "12345");
    fs::create_directory(P("d"));
    // comFileExists reports 1 for a directory as well as for a file.
    EXPECT_EQ(comFileExists(P("f").c_str()), 1);
    EXPECT_EQ(comFileExists(P("d").c_str()), 1);
    EXPECT_EQ(comFileExists(P("none").c_str()), 0);
    // The stat-based size gives 0 for a directory and -1 for a missing name, while comFileSize
    // returns a double and -1.0 when it cannot open.
    EXPECT_EQ(comFileStatSize(P("f").c_str()), 5);
    EXPECT_EQ(comFileStatSize(P("d").c_str()), 0);
    EXPECT_EQ(comFileStatSize(P("none").c_str()), -1);
    EXPECT_EQ(comFileSize(P("f").c_str()), 5.0);
    EXPECT_EQ(comFileSize(P("none").c_str()), -1.0);
    // comFileSize opens the file: an exclusive holder refuses it, the status still works.
    Holder holder(P("f"), kComExclusive, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(comFileSize(P("f").c_str()), -1.0);
    EXPECT_EQ(comFileStatSize(P("f").c_str()), 5);
}

TEST_F(FilesTest, CreateNewAndMakeDir) {
    // A new file is made empty; a second create on the same name fails with EEXIST, and a missing
    // parent gives ENOENT rather than being made. errno is zeroed before each failing call so the
    // check sees what that call set.
    EXPECT_EQ(comFileCreateNew(P("new").c_str()), 0);
    EXPECT_EQ(comFileStatSize(P("new").c_str()), 0);
    errno = 0;
    EXPECT_EQ(comFileCreateNew(P("new").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(comFileCreateNew(P("nodir/new").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(comMakeDir(P("d").c_str()), 0);
    errno = 0;
    EXPECT_EQ(comMakeDir(P("d").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(FilesTest, ReadWriteThroughHandles) {
    // The opener's second and third arguments are the attempt count and the pause, as the reports
    // in OpenerTest show; 1, 0 means one attempt and no pause.
    std::unique_ptr<ComFile> f = comOpenExclusive(P("rw").c_str(), 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(comFileWrite(f.get(), "hello", 5), 0);
    EXPECT_EQ(f->Seek(0, SEEK_SET), 0);
    char buf[16];
    // After seeking back to 0 the read returns the 5 bytes written; the next read at end of file
    // returns 0, which is distinct from the -1 a null handle gets.
    EXPECT_EQ(comFileRead(f.get(), buf, sizeof buf), 5);
    EXPECT_EQ(comFileRead(f.get(), buf, sizeof buf), 0);
    EXPECT_EQ(comFileRead(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(comFileWrite(nullptr, buf, 1), -1);
    // A short write is a failure.
    FaultEnv fault;
    ScopedEnv use(&fault);
    // The fault is armed after this open, so only the comFileWrite below meets it.
    std::unique_ptr<ComFile> g = comOpenExclusive(P("rw2").c_str(), 1, 0);
    ASSERT_NE(g, nullptr);
    // FailNth makes the first write fail with the platform code kComNoSpace and errno ENOSPC; a
    // one-byte write that writes nothing returns -1.
    fault.FailNth(FaultOp::kWrite, 1, kComNoSpace, ENOSPC);
    EXPECT_EQ(comFileWrite(g.get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(FilesTest, CopyErrnoClasses) {
    WriteFile(P("src"), "source");
    WriteFile(P("dst"), "target");
    struct Case {
        const char* what;
        std::string from, to;
        bool fail_if_exists;
        int result, errnum;
    };
    // A directory as source is reported as EACCES, and a missing target directory is ENOENT like a
    // missing source; every failure returns 0.
    const Case cases[] = {
        {"missing source", P("none"), P("x"), false, 0, ENOENT},
        {"missing target dir", P("src"), P("nodir/x"), false, 0, ENOENT},
        {"existing target", P("src"), P("dst"), true, 0, EEXIST},
        {"source is a directory", dir.path(), P("x"), false, 0, EACCES},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(comFileCopy(c.from.c_str(), c.to.c_str(), c.fail_if_exists), c.result) << c.what;
        EXPECT_EQ(errno, c.errnum) << c.what;
    }
    // None of the failed copies touched dst, not even the fail_if_exists one.
    EXPECT_EQ(ReadFile(P("dst")), "target");
    // With fail_if_exists false an existing target is overwritten, and success is 1, not 0.
    EXPECT_EQ(comFileCopy(P("src").c_str(), P("dst").c_str(), false), 1);
    EXPECT_EQ(ReadFile(P("dst")), "source");
    // Every other failure is ENOSPC.
    FaultEnv fault;
    ScopedEnv use(&fault);
    // The injected errno is EFBIG, yet the check expects ENOSPC, and no partial target y may
    // remain.
    fault.FailNth(FaultOp::kCopyFile, 1, kComNoSpace, EFBIG);
    errno = 0;
    EXPECT_EQ(comFileCopy(P("src").c_str(), P("y").c_str(), false), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(FileExists(P("y")));
}

TEST_F(FilesTest, CopyAndMoveOfAHeldFileWaitForItsRelease) {
    WriteFile(P("src"), "data");
    {
        Holder holder(P("src"), kComExclusive, kComOpenExisting);
        ASSERT_TRUE(holder.held());
        // While the exclusive holder lives, copy returns 0 with EACCES, move returns -1, and
        // comRemoveTree returns -1 with src still present; neither target is created.
        errno = 0;
        EXPECT_EQ(comFileCopy(P("src").c_str(), P("copy").c_str(), false), 0);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(comFileMove(P("src").c_str(), P("moved").c_str()), -1);
        EXPECT_FALSE(FileExists(P("copy")));
        EXPECT_FALSE(FileExists(P("moved")));
        EXPECT_EQ(comRemoveTree(P("src").c_str()), -1);
        EXPECT_TRUE(FileExists(P("src")));
    }
    // Once the holder's scope has ended the same calls succeed. Note the conventions: copy returns
    // 1 on success while move and comRemoveTree return 0, and comRemoveTree also removes a single
    // file.
    EXPECT_EQ(comFileCopy(P("src").c_str(), P("copy").c_str(), false), 1);
    EXPECT_EQ(comFileMove(P("src").c_str(), P("moved").c_str()), 0);
    EXPECT_FALSE(FileExists(P("src")));
    EXPECT_EQ(ReadFile(P("moved")), "data");
    EXPECT_EQ(ReadFile(P("copy")), "data");
    EXPECT_EQ(comRemoveTree(P("copy").c_str()), 0);
    EXPECT_FALSE(FileExists(P("copy")));
}

TEST_F(FilesTest, MoveKeepsTheCopyWhenTheSourceCannotGo) {
    WriteFile(P("src"), "data");
    // A reader lets the copy read but keeps the source from being deleted.
    Holder reader(P("src"), kComRead, kComOpenExisting);
    ASSERT_TRUE(reader.held());
    // The move counts as done once the copy exists: it returns 0, the copy holds the data, and the
    // source stays beside it.
    EXPECT_EQ(comFileMove(P("src").c_str(), P("moved").c_str()), 0);
    EXPECT_EQ(ReadFile(P("moved")), "data");
    EXPECT_TRUE(FileExists(P("src")));
}

// ---------------------------------------------------------------------------
// Directories

TEST_F(FilesTest, MakeParentDirs) {
    std::string path = dir.path() + "\\a\\b\\c.txt";
    // Every missing directory above the last component is made, here a and a\\b, but never the
    // file itself.
    EXPECT_EQ(comMakeParentDirs(path.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(P("a/b")));
    EXPECT_FALSE(FileExists(P("a/b/c.txt")));
    // An existing parent counts as failure.
    EXPECT_EQ(comMakeParentDirs(path.c_str()), -1);
    // A bare name and a drive-relative name, whose dir parts are empty and "D:" as in the path
    // cases, also return -1.
    EXPECT_EQ(comMakeParentDirs("c.txt"), -1);
    EXPECT_EQ(comMakeParentDirs("D:c.txt"), -1);
    // A file in the way.
    WriteFile(P("file"), "x");
    // A regular file where a directory is needed makes the call return -1.
    EXPECT_EQ(comMakeParentDirs((P("file") + "/x/y").c_str()), -1);
    // Too long a path is refused, not cut.
    std::string long_path = dir.path() + "/" + std::string(300, 'a') + "/" + std::string(300, 'b');
    errno = 0;
    EXPECT_EQ(comMakeParentDirs((long_path + "/c").c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The listing shows the failing calls left nothing behind: only a and file exist.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a", "file"}));
}

// Another process makes a directory just before this one tries to (the two
// start the first file of a new directory at the same moment).
class RacingMkdirEnv : public ComEnvWrapper {
  public:
    // ComEnvWrapper forwards to target(); this override makes the raced directory once just before
    // the real call, so the real call meets a directory that already exists.
    RacingMkdirEnv(ComEnv* target, std::string raced) : ComEnvWrapper(target), raced_(raced) {}
    ComErr MakeDir(const char* path) override {
        // raced_ is cleared before the extra call, so only the first MakeDir with exactly this
        // path races and every later call goes straight through.
        if (raced_ == path) {
            raced_.clear();
            (void)target()->MakeDir(path);  // the other process wins
        }
        // Returns whatever the target reports for a directory that now exists; the code under test
        // must still reach its goal.
        return target()->MakeDir(path);
    }

  private:
    std::string raced_;
};

TEST_F(FilesTest, DirectoriesMadeMeanwhileByAnotherProcessCount) {
    const struct {
        bool parent_exists;
        const char* raced;
    } cases[] = {
        {true, "\\a\\b"},   // the directory the open found missing
        {false, "\\a"},     // a parent made on the way
        {false, "\\a\\b"},  // the directory, after its parent was made
    };
    const std::string file = dir.path() + "\\a\\b\\c.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raced);
        // Each race is run both through the creating opener and through comMakeMissingParentDirs.
        // The tree under a is rebuilt per run, and a fresh env per run re-arms raced_.
        for (bool through_open : {true, false}) {
            fs::remove_all(P("a"));
            if (c.parent_exists) fs::create_directory(P("a"));
            // The raced text is dir.path() plus a backslash suffix, so it must equal, byte for
            // byte, the path the code hands to MakeDir.
            RacingMkdirEnv env(comEnvDefault(), dir.path() + c.raced);
            ScopedEnv scope(&env);
            if (through_open) {
                // comOpenExclusive returns a unique_ptr, so EXPECT_TRUE checks it is non-null;
                // errno explains a failure.
                EXPECT_TRUE(comOpenExclusive(file.c_str(), 1, 0)) << "errno " << errno;
                EXPECT_TRUE(FileExists(P("a/b/c.txt")));
            } else {
                EXPECT_EQ(comMakeMissingParentDirs(file.c_str()), 0);
                EXPECT_TRUE(fs::is_directory(P("a/b")));
            }
        }
    }
    // The plain form still reports a parent that exists already.
    EXPECT_EQ(comMakeParentDirs(file.c_str()), -1);
}

TEST_F(FilesTest, CopyMkdir) {
    WriteFile(P("src"), "data");
    // comFileCopyMkdir makes x and x\\y and returns 0 on success, unlike comFileCopy's 1; the
    // second call returns -1 because t exists and fail_if_exists is true.
    EXPECT_EQ(comFileCopyMkdir(P("src").c_str(), (dir.path() + "\\x\\y\\t").c_str(), true), 0);
    EXPECT_EQ(ReadFile(P("x/y/t")), "data");
    EXPECT_EQ(comFileCopyMkdir(P("src").c_str(), P("x/y/t").c_str(), true), -1);
    // A missing source is nothing to copy, and makes nothing.
    EXPECT_EQ(comFileCopyMkdir(P("none").c_str(), P("z/t").c_str(), false), 0);
    EXPECT_FALSE(FileExists(P("z")));
}

TEST_F(FilesTest, EnumDir) {
    // out is preset so the missing-directory call can show that it is reset to empty, returning 0
    // without calling the callback.
    std::string out = "stale";
    int calls = 0;
    auto count = [&](const char*, std::string&, int) { return ++calls, 0; };
    EXPECT_EQ(comEnumDir(P("none").c_str(), out, count), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(calls, 0);
    WriteFile(P("d/f1"), "x");
    WriteFile(P("d/sub/f2"), "x");
    std::map<std::string, int> seen;
    // The callback gets the entry name, the shared output string and an is_file flag. Per the
    // expected map, files arrive as bare names and subdirectories as the full path joined by a
    // backslash. Only one level is listed, since sub/f2 never appears.
    auto collect = [&](const char* name, std::string& o, int is_file) {
        seen[name] = is_file;
        o += "+";
        return 0;
    };
    EXPECT_EQ(comEnumDir(P("d").c_str(), out, collect), 0);
    EXPECT_EQ(seen, (std::map<std::string, int>{{"f1", 1}, {P("d") + "\\sub", 0}}));
    // out was emptied by the first call, so "++" shows exactly two callback calls, one per entry.
    EXPECT_EQ(out, "++");
    calls = 0;
    // A callback returning nonzero stops the walk after the first entry, yet comEnumDir still
    // returns 0.
    EXPECT_EQ(comEnumDir(P("d").c_str(), out,
                         [&](const char*, std::string&, int) {
                             ++calls;
                             return 1;
                         }),
              0);
    EXPECT_EQ(calls, 1);
    // A file is not a directory: nothing to list.
    EXPECT_EQ(comEnumDir(P("d/f1").c_str(), out, count), 0);
}

TEST_F(FilesTest, RemoveTreeBasics) {
    // Empty and null paths both give -9, which is distinct from the -1 other failures return; a
    // missing name is already removed and gives 0.
    EXPECT_EQ(comRemoveTree(""), -9);
    EXPECT_EQ(comRemoveTree(nullptr), -9);
    EXPECT_EQ(comRemoveTree(P("none").c_str()), 0);
    WriteFile(P("file"), "x");
    EXPECT_EQ(comRemoveTree(P("file").c_str()), 0);
    EXPECT_FALSE(FileExists(P("file")));
    WriteFile(P("t/a/b/c"), "x");
    WriteFile(P("t/d"), "x");
    fs::create_directory(P("t/empty"));
    // The backslash form of the path is accepted, and the whole tree goes, empty directory
    // included.
    EXPECT_EQ(comRemoveTree((dir.path() + "\\t").c_str()), 0);
    EXPECT_FALSE(FileExists(P("t")));
}

TEST_F(FilesTest, RemoveTreeWithAgeFilter) {
    // The filter sees the listing data: here the last-access date decides.
    WriteFile(P("t/old1"), "x");
    WriteFile(P("t/old2/inner"), "x");
    WriteFile(P("t/new"), "x");
    // The dates are given as year, month and day packed into one integer.
    acctest::SetAccessDate(P("t/old1"), 20200101);
    acctest::SetAccessDate(P("t/old2"), 20200101);
    acctest::SetAccessDate(P("t/new"), 20300101);
    time_t cut = 0;
    {
        // cut is local midnight on the first day of tm_year; tm_mon stays 0 from the zero fill,
        // and tm_isdst = -1 lets mktime settle daylight saving. The value lies between the two
        // access dates set above.
        struct tm tm = {};
        tm.tm_year = 2025 - 1900;
        tm.tm_mday = 1;
        tm.tm_isdst = -1;
        cut = mktime(&tm);
    }
    std::vector<std::string> asked;
    // A true return removes the entry; an access time of 0 is treated as unknown and kept.
    auto old = [&](const char* name, bool is_file, const ComDirEntry& e) {
        asked.push_back(std::string(name) + (is_file ? ":f" : ":d"));
        return e.access_time != 0 && e.access_time < cut;
    };
    EXPECT_EQ(comRemoveTree(P("t").c_str(), old), 0);
    std::sort(asked.begin(), asked.end());
    // Only the top-level entries are asked, by bare name. old2 is judged whole as a directory and
    // its inner file is never offered, so removing old2 takes inner with it.
    EXPECT_EQ(asked, (std::vector<std::string>{"new:f", "old1:f", "old2:d"}));
    EXPECT_EQ(Names(P("t")), std::vector<std::string>{"new"});
    // A filter that keeps nothing removes the directory too.
    EXPECT_EQ(
        comRemoveTree(P("t").c_str(), [](const char*, bool, const ComDirEntry&) { return true; }),
        0);
    EXPECT_FALSE(FileExists(P("t")));
}

TEST_F(FilesTest, RemoveTreeStopsAtAHeldFile) {
    WriteFile(P("t/a"), "x");
    WriteFile(P("t/sub/held"), "x");
    {
        // Even a holder that shares reading, writing and deletion stops removal: the result is -1
        // and the held file survives.
        Holder holder(P("t/sub/held"), kComReadShareAll, kComOpenExisting);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(comRemoveTree(P("t").c_str()), -1);
        EXPECT_TRUE(FileExists(P("t/sub/held")));
    }
    EXPECT_EQ(comRemoveTree(P("t").c_str()), 0);
    EXPECT_FALSE(FileExists(P("t")));
}

TEST_F(FilesTest, CopyTreeMirrorsWithFilterAndExtras) {
    WriteFile(P("s/a.txt"), "a");
    WriteFile(P("s/skip.log"), "skip");
    WriteFile(P("s/sub/b.txt"), "b");
    WriteFile(P("s/sub/deep/c.txt"), "c");
    fs::create_directory(P("s/empty"));
    WriteFile(P("t/extra"), "extra");
    WriteFile(P("t/sub/extra2"), "extra");
    WriteFile(P("t/a.txt"), "old");
    std::vector<std::string> dirs_seen;
    // Each call records its source and target directory pair; returning false skips the entry,
    // here any name containing ".log".
    auto no_logs = [&](const char* src, const char* dst, const ComDirEntry& e) {
        dirs_seen.push_back(std::string(src) + ">" + dst);
        return e.name.find(".log") == std::string::npos;
    };
    // Keep extras first: nothing of the target goes.
    EXPECT_EQ(comCopyTree(P("s").c_str(), P("t").c_str(), no_logs, true), 0);
    EXPECT_EQ(ReadFile(P("t/a.txt")), "a");
    EXPECT_TRUE(FileExists(P("t/extra")));
    EXPECT_TRUE(FileExists(P("t/sub/extra2")));
    EXPECT_FALSE(FileExists(P("t/skip.log")));
    EXPECT_EQ(ReadFile(P("t/sub/deep/c.txt")), "c");
    EXPECT_FALSE(FileExists(P("t/empty")));  // directories come only with files
    // The pair is joined with backslashes, and seeing the sub pair proves the walk descends with
    // matching target paths.
    EXPECT_NE(std::find(dirs_seen.begin(), dirs_seen.end(), P("s") + "\\sub>" + P("t") + "\\sub"),
              dirs_seen.end());
    // Without keep-extra the target loses what the source lacks, at every level.
    EXPECT_EQ(comCopyTree(P("s").c_str(), P("t").c_str(), no_logs, false), 0);
    // Extras are gone at both levels, skip.log and empty never arrived, and deep survives because
    // it holds c.txt.
    EXPECT_EQ(Names(P("t")), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(Names(P("t/sub")), (std::vector<std::string>{"b.txt", "deep"}));
    // A source file onto a target directory: the target becomes the file.
    EXPECT_EQ(comCopyTree(P("s/a.txt").c_str(), P("t/sub").c_str()), 0);
    EXPECT_EQ(ReadFile(P("t/sub")), "a");
    // A file in the way of a directory goes.
    EXPECT_EQ(comCopyTree(P("s").c_str(), P("t").c_str()), 0);
    EXPECT_EQ(ReadFile(P("t/sub/b.txt")), "b");
    EXPECT_EQ(ReadFile(P("t/skip.log")), "skip");
}

TEST_F(FilesTest, CopyTreeFailsOnAHeldTarget) {
    WriteFile(P("s/a"), "new");
    WriteFile(P("t/a"), "old");
    Holder holder(P("t/a"), kComRead, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    // A target file that another process reads makes the copy return -1 and leaves the old
    // content.
    EXPECT_EQ(comCopyTree(P("s").c_str(), P("t").c_str()), -1);
    EXPECT_EQ(ReadFile(P("t/a")), "old");
    // Release ends the hold early, so the same copy now succeeds and overwrites.
    holder.Release();
    EXPECT_EQ(comCopyTree(P("s").c_str(), P("t").c_str()), 0);
    EXPECT_EQ(ReadFile(P("t/a")), "new");
}

// ---------------------------------------------------------------------------
// Openers under contention

class OpenerTest : public FilesTest {
  protected:
    void SetUp() override {
        // Fake sleep is set before any test installs the env, so pauses are recorded in Sleeps()
        // instead of waited. The level-1 log receives the lock reports, and held.dat is the
        // contended file.
        fault.SetFakeSleep(true);
        ASSERT_EQ(comLogLevelSet(1, P("level1.log").c_str()), 0);
        WriteFile(P("held.dat"), "content");
    }
    // Releases the log level set up in SetUp, so the next test can set its own.
    void TearDown() override { comLogLevelRelease(); }

    // The lock reports written so far, without their timestamps.
    std::vector<std::string> Reports() {
        // Each report starts at RETRY[ and ends at the "]\r\n" after its FILE[ line; starting at
        // RETRY[ drops the timestamp before it. Scanning resumes at end, which lies past the
        // report just taken.
        std::vector<std::string> out;
        std::string log = ReadFile(P("level1.log"));
        size_t pos = 0;
        while ((pos = log.find("RETRY[", pos)) != std::string::npos) {
            size_t end = log.find("]\r\n", log.find("FILE[", pos));
            out.push_back(log.substr(pos, end + 3 - pos));
            pos = end;
        }
        return out;
    }
    // The expected report has two lines, the second indented by 20 spaces. The ERRNO and WINERRNO
    // values are fixed as this test expects them for a refused open.
    static std::string Report(int retry, int sleep, int mode, const std::string& path) {
        return "RETRY[" + std::to_string(retry) + "] SLEEPTIME[" + std::to_string(sleep) +
               "] LOCKMODE[" + std::to_string(mode) + "] ERRNO[13] WINERRNO[11]\r\n" +
               std::string(20, ' ') + "FILE[" + path + "]\r\n";
    }

    FaultEnv fault;
};

TEST_F(OpenerTest, AttemptsPausesAndReportAgainstAHolder) {
    std::string path = P("held.dat");
    Holder holder(path, kComExclusive, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    ScopedEnv use(&fault);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ComFile>()> open;
        std::vector<int> pauses;
        int mode;
    };
    // With 3 attempts and pause 2, the exclusive opener pauses after each of its three failed
    // attempts. The shared and read openers pause only between attempts, twice. The mode in the
    // report is 0 for exclusive, 1 for shared and plain read, and 3 for read sharing write.
    const Case cases[] = {
        {"exclusive", [&] { return comOpenExclusive(path.c_str(), 3, 2); }, {2, 2, 2}, 0},
        {"shared",
         [&] { return comOpenShared(path.c_str(), 3, 2, kComAccessReadWrite); },
         {2, 2},
         1},
        {"shared read",
         [&] { return comOpenShared(path.c_str(), 3, 2, kComAccessRead); },
         {2, 2},
         1},
        {"read", [&] { return comOpenRead(path.c_str(), 3, 2, false); }, {2, 2}, 1},
        {"read sharing write", [&] { return comOpenRead(path.c_str(), 3, 2, true); }, {2, 2}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault counters and the log accumulate across cases, so each case is checked by the
        // difference from these starting values.
        int opens = fault.Calls(FaultOp::kOpen);
        size_t pauses = fault.Sleeps().size();
        size_t reports = Reports().size();
        errno = 0;
        EXPECT_EQ(c.open(), nullptr);
        EXPECT_EQ(errno, EACCES);
        // Each opener makes exactly three open calls and adds exactly one report.
        EXPECT_EQ(fault.Calls(FaultOp::kOpen) - opens, 3);
        EXPECT_EQ(std::vector<int>(fault.Sleeps().begin() + pauses, fault.Sleeps().end()),
                  c.pauses);
        std::vector<std::string> now = Reports();
        ASSERT_EQ(now.size(), reports + 1);
        EXPECT_EQ(now.back(), Report(3, 2, c.mode, path));
    }
    // Released: the next open succeeds on its first attempt.
    holder.Release();
    size_t pauses = fault.Sleeps().size();
    std::unique_ptr<ComFile> f = comOpenExclusive(path.c_str(), 3, 2);
    ASSERT_NE(f, nullptr);
    // The successful first attempt adds no pause.
    EXPECT_EQ(fault.Sleeps().size(), pauses);
    // This process now holds the file exclusively, so even the helper's share-all read is refused.
    EXPECT_EQ(RunHelper({"try", "readshareall", path, "existing"}), kHeld);
}

TEST_F(OpenerTest, SharedModeLetsSharedReadersIn) {
    std::string path = P("held.dat");
    // This writer shares with readers that themselves allow writing: the helper's share-all read
    // gets in, a plain read does not, and this process's read sharing write succeeds.
    std::unique_ptr<ComFile> writer = comOpenShared(path.c_str(), 1, 0, kComAccessReadWrite);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(RunHelper({"try", "readshareall", path, "existing"}), "ok");
    EXPECT_EQ(RunHelper({"try", "read", path, "existing"}), kHeld);
    std::unique_ptr<ComFile> reader = comOpenRead(path.c_str(), 1, 0, true);
    EXPECT_NE(reader, nullptr);
}

TEST_F(OpenerTest, MissingFilesAndDirectories) {
    ScopedEnv use(&fault);
    // comOpenRead: at once, ENOENT, no report, no pause.
    errno = 0;
    // A missing file or directory is not retried: two calls with 3 attempts each make only two
    // opens and no pause.
    EXPECT_EQ(comOpenRead(P("none").c_str(), 3, 1, false), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(comOpenRead(P("nodir/none").c_str(), 3, 1, false), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fault.Calls(FaultOp::kOpen), 2);
    EXPECT_TRUE(fault.Sleeps().empty());
    // The creating openers make the directories, even on their last attempt.
    std::unique_ptr<ComFile> f = comOpenExclusive((dir.path() + "\\x\\y\\new.dat").c_str(), 1, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Size(), 0);
    // Reassigning f closes the earlier handle before this open.
    f = comOpenShared(P("p/q/new.dat").c_str(), 1, 1, kComAccessReadWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fault.Sleeps().empty());
    // Directories that cannot be made: failure at once, no report.
    WriteFile(P("file"), "x");
    // file is a regular file, so file/sub cannot be made, and the opener gives up with no pause or
    // report despite its 3 attempts.
    EXPECT_EQ(comOpenExclusive(P("file/sub/new.dat").c_str(), 3, 1), nullptr);
    EXPECT_TRUE(fault.Sleeps().empty());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(OpenerTest, AParentThatIsNoDirectoryFailsAtOnce) {
    // A file, a link to nothing and a link to a file where a directory should
    // be: the openers cannot make it, and must say so instead of retrying.
    WriteFile(P("file"), "x");
    WriteFile(P("target"), "x");
    // dangling points at a name that is never created; filelink points at a regular file.
    fs::create_symlink(P("nowhere"), P("dangling"));
    fs::create_symlink(P("target"), P("filelink"));
    const std::string good = P("good.dat"), good_backup = P("good.bak");
    struct Opener {
        const char* what;
        std::function<std::unique_ptr<ComFile>(const std::string&)> open;
    };
    const Opener openers[] = {
        {"exclusive", [](const std::string& p) { return comOpenExclusive(p.c_str(), 3, 1); }},
        {"shared",
         [](const std::string& p) {
             return comOpenShared(p.c_str(), 3, 1, kComAccessReadWrite);
         }},
        {"lock backup, the file",
         [&](const std::string& p) {
             return comOpenLockBackup(p.c_str(), good_backup.c_str(), 3, 1, false,
                                      kComAccessReadWrite);
         }},
        {"lock backup, the backup",
         [&](const std::string& p) {
             return comOpenLockBackup(good.c_str(), p.c_str(), 3, 1, true, kComAccessReadWrite);
         }},
    };
    // The file parent appears twice, joined once with / and once with a backslash.
    const std::string parents[] = {P("file"), dir.path() + "\\file", P("dangling"),
                                   P("filelink")};
    ScopedEnv use(&fault);
    for (const Opener& o : openers) {
        for (const std::string& parent : parents) {
            SCOPED_TRACE(std::string(o.what) + " below " + parent);
            const std::string path = parent + "/x.dat";
            // In a child process with a deadline: an opener that loops fails here.
            acctest::Bounded r = acctest::RunBounded(20, [&] { return o.open(path) ? 1 : 0; });
            ASSERT_TRUE(r.finished) << "the opener did not return";
            EXPECT_EQ(r.value, 0);
            EXPECT_EQ(r.err, ENOTDIR);
        }
    }
    // The dangling link's target was not created, so no opener made a directory through the link.
    EXPECT_FALSE(FileExists(P("nowhere")));
    EXPECT_EQ(ReadFile(P("file")), "x");
    EXPECT_FALSE(FileExists(good_backup));  // no backup of a file that was not opened
    EXPECT_TRUE(Reports().empty());
}

TEST_F(OpenerTest, NoAttemptsIsARefusal) {
    ScopedEnv use(&fault);
    errno = 0;
    // Zero attempts makes no open call at all, yet the call fails with EACCES.
    EXPECT_EQ(comOpenExclusive(P("held.dat").c_str(), 0, 5), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(fault.Calls(FaultOp::kOpen), 0);
    ASSERT_EQ(Reports().size(), 1u);
    // The report still appears, with RETRY[0] and the given pause, but with WINERRNO[0] where the
    // reports after real refusals carry 11.
    EXPECT_NE(Reports()[0].find("RETRY[0] SLEEPTIME[5] LOCKMODE[0] ERRNO[13] WINERRNO[0]"),
              std::string::npos);
}

TEST_F(OpenerTest, AccessDeniedIsRetriedOtherErrorsAreNot) {
    ScopedEnv use(&fault);
    // The fifth argument lets the failure repeat twice from the first open, so two refused
    // attempts each pause 1 and the third succeeds.
    fault.FailNth(FaultOp::kOpen, 1, kComAccessDenied, EACCES, 2);
    std::unique_ptr<ComFile> f = comOpenExclusive(P("held.dat").c_str(), 3, 1);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(fault.Sleeps(), (std::vector<int>{1, 1}));
    // Closing the handle keeps this process from holding held.dat during the next open.
    f.reset();
    // A no-space failure ends the opener at once: the pauses stay at 2, no report is written, and
    // errno keeps ENOSPC.
    fault.FailNth(FaultOp::kOpen, 1, kComNoSpace, ENOSPC);
    errno = 0;
    EXPECT_EQ(comOpenExclusive(P("held.dat").c_str(), 3, 1), nullptr);
    EXPECT_EQ(errno, ENOSPC);  // as the system left it
    EXPECT_EQ(fault.Sleeps().size(), 2u);
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------------------
// Lock with backup

TEST_F(OpenerTest, LockBackupCopiesTheFileAsLocked) {
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\n";  // > 10240
    // The length form of std::string keeps the embedded NUL, so the backup must be a byte-exact
    // copy, not a text copy.
    content += std::string("\0\x95\x5C\xff", 4);
    WriteFile(P("data.dat"), content);
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        const std::string name = shared ? "bak2" : "bak1";
        // The tmp directory does not exist yet, and the backslash form is used for the join.
        std::string backup = dir.path() + "\\tmp\\" + name;  // its directory is made
        std::unique_ptr<ComFile> f = comOpenLockBackup(P("data.dat").c_str(), backup.c_str(), 3, 1,
                                                       shared, kComAccessReadWrite);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ReadFile(P("tmp/" + name)), content);
        // After the copy the handle's position is back at 0, ready for the caller.
        EXPECT_EQ(f->Seek(0, SEEK_CUR), 0);
        // Still held: no other writer gets in, and the backup is not held.
        EXPECT_EQ(RunHelper({"try", "sharedwrite", P("data.dat"), "existing"}), kHeld);
        EXPECT_EQ(RunHelper({"try", "exclusive", P("tmp/" + name), "existing"}), "ok");
    }
}

TEST_F(OpenerTest, LockBackupOfEmptyNewAndStaleFiles) {
    WriteFile(P("empty.dat"), "");
    // An empty file still gets a backup file, itself empty.
    std::unique_ptr<ComFile> f = comOpenLockBackup(P("empty.dat").c_str(), P("b1").c_str(), 1, 0,
                                                   false, kComAccessReadWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(FileExists(P("b1")));
    EXPECT_EQ(ReadFile(P("b1")), "");
    // A new file: created, with an empty backup.
    f = comOpenLockBackup(P("new/new.dat").c_str(), P("b2").c_str(), 1, 0, true,
                          kComAccessReadWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(FileExists(P("new/new.dat")));
    EXPECT_TRUE(FileExists(P("b2")));
    EXPECT_EQ(ReadFile(P("b2")), "");
    // A file at the backup name (it may be another process's live backup) is
    // left alone: the open fails with EEXIST and lets the file go again.
    WriteFile(P("small.dat"), "ab");
    WriteFile(P("b3"), "another process's backup");
    errno = 0;
    f = comOpenLockBackup(P("small.dat").c_str(), P("b3").c_str(), 1, 0, false,
                          kComAccessReadWrite);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(P("b3")), "another process's backup");
    // The helper's exclusive open succeeding shows the opener closed small.dat after refusing.
    EXPECT_EQ(RunHelper({"try", "exclusive", P("small.dat"), "existing"}), "ok");
}

TEST_F(OpenerTest, LockBackupFailuresLeaveNoBackupAndReleaseTheFile) {
    std::string content(30000, 'z');
    WriteFile(P("data.dat"), content);
    ScopedEnv use(&fault);
    struct Case {
        const char* what;
        FaultOp op;
        int nth;
        const char* path_part;
    };
    // The cases fail the copy at each stage in turn: opening, reading and writing the backup, and
    // the final seek on data.dat.
    const Case cases[] = {
        {"second write of the backup", FaultOp::kWrite, 2, "bak"},
        {"first write of the backup", FaultOp::kWrite, 1, "bak"},
        {"second read of the file", FaultOp::kRead, 2, "data.dat"},
        {"seek back", FaultOp::kSeek, 1, "data.dat"},
        {"open of the backup", FaultOp::kOpen, 1, "bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fault.Clear();
        // Clear resets counters and injected failures per case. The last argument limits the
        // failure to calls whose path contains that text, and the count of 1 makes it a single
        // failure.
        fault.FailNth(c.op, c.nth, kComNoSpace, ENOSPC, 1, c.path_part);
        EXPECT_EQ(comOpenLockBackup(P("data.dat").c_str(), P("bak").c_str(), 1, 0, false,
                                    kComAccessReadWrite),
                  nullptr);
        // Failures() above zero proves the injected fault actually fired, so the case tested what
        // it names.
        EXPECT_EQ(fault.Failures() > 0, true);
        // No backup is left behind, the source content is intact, and the helper's exclusive open
        // below proves the handle was closed.
        EXPECT_FALSE(FileExists(P("bak")));
        EXPECT_EQ(ReadFile(P("data.dat")), content);
        // The file was closed again.
        EXPECT_EQ(RunHelper({"try", "exclusive", P("data.dat"), "existing"}), "ok");
    }
    // A backup held by another process: failure, the file released.
    fault.Clear();
    WriteFile(P("bak"), "other");
    Holder holder(P("bak"), kComRead, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(comOpenLockBackup(P("data.dat").c_str(), P("bak").c_str(), 1, 0, false,
                                kComAccessReadWrite),
              nullptr);
    EXPECT_EQ(ReadFile(P("bak")), "other");
    EXPECT_EQ(RunHelper({"try", "exclusive", P("data.dat"), "existing"}), "ok");
}

TEST_F(OpenerTest, LockBackupOfAHeldFileIsRefused) {
    Holder holder(P("held.dat"), kComRead, kComOpenExisting);
    ASSERT_TRUE(holder.held());
    ScopedEnv use(&fault);
    errno = 0;
    // With 2 attempts and pause 1, the refusal gives a single pause between the attempts and one
    // report in the shared mode 1. No backup is made of a file that was never opened.
    EXPECT_EQ(
        comOpenLockBackup(P("held.dat").c_str(), P("bak").c_str(), 2, 1, true, kComAccessReadWrite),
        nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(fault.Sleeps(), std::vector<int>{1});
    EXPECT_FALSE(FileExists(P("bak")));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Report(2, 1, 1, P("held.dat")));
}

}  // namespace
