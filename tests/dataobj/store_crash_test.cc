// What a power cut leaves of the data-file store's changes. The failing env
// keeps, for every file it touches, what was synced and what was not; the
// power goes at every step of an operation in turn (each write, truncation,
// sync, rename, removal, directory made or synced), and the disk is then put
// into the state the machine would find: every unsynced write and directory
// change lost, or (other seeds) a random part of them kept, as a disk may do.
// After the next open has recovered, every file is exactly as before the
// operation or exactly as after it, and no journal is left over.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dataobj/store.h"
#include "platform/paths.h"
#include "support/fault_env.h"
#include "support/store_fixture.h"
#include "support/store_testrec.h"
#include "support/testutil.h"

namespace {

using acctest::FaultEnv;
using acctest::FileExists;
using acctest::ReadFile;
using acctest::ScopedEnv;
using acctest::TestRecord;
using acctest::WriteFile;

std::string Obj(int id, const std::string& value) {
    return "object " + std::to_string(id) + "\r\nvalue=" + value + "\r\nend\r\n";
}

// A file of n objects whose values differ in length.
std::string Objects(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += Obj(i, "v" + std::to_string(i) + std::string(i % 7 * 5, 'x'));
    return s;
}

constexpr int kObjects = 60;
const char kAbsent[] = "<absent>";

struct Case {
    const char* name;
    // The files the operation touches (relative paths) with their content
    // before it (kAbsent: no file).
    std::vector<std::pair<std::string, std::string>> files;
    // The operation, on a fresh store that is destroyed afterwards.
    std::function<void(CXioStore&)> run;
};

std::vector<Case> Cases() {
    const std::string many = Objects(kObjects);
    return {
        {"insert (append)", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a", "appended");
             s.create(r);
         }},
        {"update in place, longer", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a", std::string(300, 'L'));
             s.update(r, 20);
         }},
        {"update in place, shorter", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a", "");
             s.update(r, 20);
         }},
        {"two updates in place in one store", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a", std::string(100, 'A'));
             if (s.update(r, 10) != 0) return;
             r.setValue("B");
             s.updateObject(r, 30);
         }},
        {"delete of an object (saveAll)", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a");
             if (s.openOrCreate(r) != 0) return;
             r.vetoIds = {5, 40};
             s.saveAll(r);
         }},
        {"move", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a", "moved");
             s.updateAndMove(r, 10, 50, false);
         }},
        {"deleteDataFile", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a");
             s.deleteDataFile(r, 1);
         }},
        {"deleteDataFile of the whole directory", {{"crash/dir/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/dir/a");
             s.deleteDataFile(r, 1, true);
         }},
        {"new file in a new directory", {{"crash/new/b", kAbsent}},
         [](CXioStore& s) {
             TestRecord r("crash/new/b", "first");
             s.create(r);
         }},
        {"two files, the second new", {{"crash/a", many}, {"crash/b", kAbsent}},
         [](CXioStore& s) {
             TestRecord a("crash/a", "changed"), b("crash/b", "made");
             if (s.update(a, 3) != 0) return;
             s.create(b);
         }},
        {"update rolled back", {{"crash/a", many}},
         [](CXioStore& s) {
             TestRecord r("crash/a", std::string(500, 'R'));
             if (s.update(r, 2) != 0) return;
             s.markFailed();
         }},
    };
}

class StoreCrashTest : public acctest::StoreFixture {
  protected:
    void Put(const Case& c) {
        std::filesystem::remove_all(Data("crash"));
        std::filesystem::remove_all(Data("tmp"));
        for (const auto& [rel, content] : c.files)
            if (content != kAbsent) WriteFile(Data(rel), content);
    }
    std::string State(const std::string& rel) const {
        return FileExists(Data(rel)) ? ReadFile(Data(rel)) : std::string(kAbsent);
    }
    // Journals left below the temporary directory (temporaries cut short
    // are no journals: they are never applied).
    std::vector<std::string> Journals() const {
        std::vector<std::string> out;
        for (const std::string& f : acctest::FilesBelow(Data("tmp")))
            if (f.find('-') == std::string::npos) out.push_back(f);
        return out;
    }
    // What the next process finds: an open of each file recovers it.
    void Recover(const Case& c) {
        for (const auto& f : c.files) {
            CXioStore store;
            TestRecord r(f.first);
            int rc = store.loadAll(r);
            EXPECT_TRUE(rc == 0 || rc == -110) << rc;
        }
    }
};

TEST_F(StoreCrashTest, EveryFileIsBeforeOrAfterWhereverThePowerGoes) {
    int runs = 0, cuts = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The state after: the operation without a fault.
        Put(c);
        {
            CXioStore store;
            c.run(store);
        }
        std::vector<std::string> after;
        for (const auto& f : c.files) after.push_back(State(f.first));
        ASSERT_TRUE(Journals().empty());

        bool reachedEnd = false;
        for (int step = 1; !reachedEnd; ++step) {
            for (unsigned seed : {0u, 1u, 2u, 3u}) {
                SCOPED_TRACE("power cut at step " + std::to_string(step) + ", seed " +
                             std::to_string(seed));
                Put(c);
                FaultEnv env;
                env.TrackDurability();
                env.CutPowerAt(step);
                {
                    ScopedEnv use(&env);
                    CXioStore store;
                    c.run(store);
                }  // the dead store lets its files go; none of its calls works any more
                bool cut = env.PowerIsOut();
                env.PowerCut(seed);
                ++runs;
                if (cut)
                    ++cuts;
                else
                    reachedEnd = true;  // done before the cut: it must have been durable
                Recover(c);
                for (size_t i = 0; i < c.files.size(); ++i) {
                    const std::string now = State(c.files[i].first);
                    if (cut) {
                        // One state in between is allowed: a file that did not
                        // exist may be left empty when the power went between
                        // its creation and its journal. It reads as a file
                        // without objects, as a missing one does.
                        bool emptyNew = c.files[i].second == kAbsent && now.empty();
                        EXPECT_TRUE(now == c.files[i].second || now == after[i] || emptyNew)
                            << c.files[i].first << " is neither before nor after: " << now.size()
                            << " bytes";
                    } else {
                        EXPECT_EQ(after[i], now) << c.files[i].first << ": a commit was lost";
                    }
                }
                EXPECT_TRUE(Journals().empty());
                if (HasFailure()) return;
            }
            ASSERT_LT(step, 200);
        }
    }
    EXPECT_GT(cuts, 100);
    std::printf("power cut runs: %d, cut in the middle: %d\n", runs, cuts);
}

// A whole transaction of several files: after a power cut each file is
// before or after on its own; with the store failed, all are before.
TEST_F(StoreCrashTest, CommittedStoreSurvivesAPowerCutRightAfter) {
    WriteFile(Data("crash/a"), Objects(10));
    FaultEnv env;
    env.TrackDurability();
    {
        ScopedEnv use(&env);
        CXioStore store;
        TestRecord a("crash/a", "a"), b("crash/sub/b", "b");
        ASSERT_EQ(0, store.update(a, 4));
        ASSERT_EQ(0, store.create(b));
        ASSERT_EQ(0, store.closeAll());
    }
    env.PowerCut(0);  // nothing but what was synced
    EXPECT_NE(std::string::npos, ReadFile(Data("crash/a")).find("object 4\r\nvalue=a\r\n"));
    EXPECT_EQ(Obj(1, "b"), ReadFile(Data("crash/sub/b")));
    EXPECT_TRUE(Journals().empty());
}

}  // namespace
