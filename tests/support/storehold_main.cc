// A second process for the cross-process tests of the data-file store. Verbs:
//   storehold hold <base> <rel> <mode>
//       opens data file <rel> below <base>/data through a CXioStore (one
//       attempt, no pause) and prints "ready" (or "error <code>"); keeps it
//       until a line arrives on stdin or stdin closes, then lets the store
//       commit and exits 0. Modes: write (openOrCreate), sharedwrite (the
//       same in shared mode), read (loadAll), sharedread (loadAll in shared
//       mode), changed and sharedchanged (openOrCreate, then object 1 is
//       written with the value "changing": the store holds the file and its
//       journal), deleted (deleteDataFile: the file is gone, its journal
//       held).
//   storehold insert <base> <rel> <count>
//       <count> transactions, each a fresh store that waits as long as it
//       takes (no pause between attempts) and creates one object whose value
//       is "<pid>-<n>"; prints "ok" or "error <code>".
//   storehold increment <base> <rel> <count>
//       <count> transactions, each a fresh store that waits as long as it
//       takes: object 1's value, a number, goes up by one; prints "ok".
//   storehold recreate <base> <rel> <count>
//       <count> times: createFile (the file must not exist), then
//       deleteDataFile in another store, each waiting as long as it takes;
//       prints "ok", or "exists <n>" when createFile found the file there n
//       times (someone else made it).
//   storehold churn <base> <rel> <seed> <objects>
//       changes the file at random for ever: updates in place, appends,
//       deletes of objects, moves, rollbacks, deleteDataFile and making it
//       anew with <objects> objects. Prints "S <digest>" of the file as it
//       found it (see churn_model.h), then for each transaction "B <digest>"
//       of the state it is about to make and "C" once it is committed.
// The exit status is 0 on success, 1 when an operation failed, 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "dataobj/store.h"
#include "holder.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "churn_model.h"
#include "store_testrec.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: storehold hold <base> <rel> "
                 "write|sharedwrite|read|sharedread|changed|sharedchanged|deleted\n"
                 "       storehold insert|increment|recreate <base> <rel> <count>\n"
                 "       storehold churn <base> <rel> <seed> <objects>\n");
    return 2;
}

int Fail(int rc) {
    std::printf("error %d\n", rc);
    std::fflush(stdout);
    return 1;
}

int Hold(const char* rel, const std::string& mode) {
    bool change = mode == "changed" || mode == "sharedchanged";
    bool write = change || mode == "write" || mode == "sharedwrite";
    bool shared = mode == "sharedwrite" || mode == "sharedread" || mode == "sharedchanged";
    bool remove = mode == "deleted";
    if (!write && !remove && mode != "read" && mode != "sharedread") return Usage();
    CXioStore store;
    store.setRetryCount(1);
    store.setRetryInterval(0);
    store.setSharedMode(shared);
    acctest::TestRecord rec(rel, "changing");
    int rc = remove ? store.deleteDataFile(rec, 1)
             : write ? store.openOrCreate(rec)
                     : store.loadAll(rec);
    if (rc == 0 && change) rc = store.updateObject(rec, 1);
    if (rc != 0) return Fail(rc);
    acctest::ReadyUntilReleased();
    return 0;
}

int Insert(const char* rel, int count) {
    int pid = comEnv()->ProcessId();
    for (int n = 0; n < count; ++n) {
        CXioStore store;
        store.setRetryCount(1000000);
        store.setRetryInterval(0);
        acctest::TestRecord rec(rel, std::to_string(pid) + "-" + std::to_string(n));
        int rc = store.create(rec);
        if (rc != 0) return Fail(rc);
    }
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}

// A store that waits as long as it takes for a file another process holds.
void Patient(CXioStore& store) {
    store.setRetryCount(1000000);
    store.setRetryInterval(0);
}

int Increment(const char* rel, int count) {
    for (int n = 0; n < count; ++n) {
        CXioStore store;
        Patient(store);
        acctest::TestRecord rec(rel);
        int rc = store.openObject(rec, 1);
        if (rc == 0) rc = store.fillRecord(rec);
        if (rc == 0) {
            rec.setValue(std::to_string(std::atoi(rec.value()) + 1));
            rc = store.updateObject(rec, 1);
        }
        if (rc != 0) return Fail(rc);
    }
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}

int Recreate(const char* rel, int count) {
    int exists = 0;
    for (int n = 0; n < count; ++n) {
        {
            CXioStore store;
            Patient(store);
            acctest::TestRecord rec(rel, "made");
            int rc = store.createFile(rec);
            if (rc == -50) {
                ++exists;
                continue;
            }
            if (rc != 0) return Fail(rc);
        }
        CXioStore store;
        Patient(store);
        acctest::TestRecord rec(rel);
        int rc = store.deleteDataFile(rec, 1);
        if (rc != 0) return Fail(rc);
    }
    if (exists != 0)
        std::printf("exists %d\n", exists);
    else
        std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}

// ----- churn

std::string RawBytes(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    *exists = static_cast<bool>(in);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Say(const char* what, const std::string& text = std::string()) {
    std::printf("%s%s%s\n", what, text.empty() ? "" : " ", text.c_str());
    std::fflush(stdout);
}

class Churn {
  public:
    Churn(const char* base, const char* rel, unsigned seed, int objects)
        : rel_(rel), rng_(seed), objects_(objects) {
        path_ = std::string(base) + "/data/" + rel;
    }

    int Run() {
        int rc = Load();
        if (rc != 0) return rc;
        for (;;) {
            rc = Step();
            if (rc != 0) {
                std::printf("E %d\n", rc);
                std::fflush(stdout);
                return 1;
            }
        }
    }

  private:
    // The file as this process finds it (its open recovers it first).
    int Load() {
        CXioStore store;
        acctest::TestRecord rec(rel_.c_str());
        int rc = store.loadAll(rec);
        if (rc != 0 && rc != -110) return Fail(rc);
        model_.objects.clear();
        model_.absent = rc != 0;
        if (rc == 0) {
            for (const CXioObject& o : store.imageOf(rec)->objects()) {
                std::string value;
                for (const CXioEntry& f : o.fields)
                    if (f.key == "value") value = f.value;
                model_.objects.emplace_back(std::atoi(o.id.c_str()), value);
            }
        }
        bool exists = false;
        std::string raw = RawBytes(path_, &exists);
        // A file left empty between its creation and its journal reads as none.
        if (model_.absent ? !raw.empty() : raw != model_.Bytes()) {
            Say("X", "found a file the model cannot describe");
            return 1;
        }
        Say("S", exists && model_.absent ? acctest::ChurnModel::DigestOf(raw) : model_.Digest());
        return 0;
    }

    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::string Value() {
        int len = Pick(120);
        char c = static_cast<char>('a' + Pick(26));
        return std::string(static_cast<size_t>(len), c);
    }
    int AnyId() { return model_.objects[static_cast<size_t>(Pick(static_cast<int>(model_.objects.size())))].first; }

    int Step() {
        acctest::ChurnModel next = model_;
        CXioStore store;
        Patient(store);
        acctest::TestRecord rec(rel_.c_str());
        int rc = 0;
        int what = Pick(100);
        // Objects are only taken away while at least two are left.
        if (!model_.absent && model_.objects.size() < 2) what = 50;
        if (model_.absent) {
            // Made anew: every object in one rewrite.
            next.absent = false;
            next.objects.clear();
            for (int i = 1; i <= objects_; ++i) next.objects.emplace_back(i, "v" + std::to_string(i));
            Say("B", next.Digest());
            rc = store.openOrCreate(rec);
            // An empty file left by a kill reads as no objects; anything else is a fault.
            if (rc == 0 && !store.imageOf(rec)->isEmpty()) return -1;
            for (int i = 1; rc == 0 && i <= objects_; ++i) {
                rec.setValue("v" + std::to_string(i));
                rc = store.addObject(rec, nullptr, std::to_string(i).c_str());
            }
            if (rc == 0) rc = store.saveAll(rec);
        } else if (what < 30) {
            int id = AnyId();
            std::string v = Value();
            next.objects[static_cast<size_t>(next.IndexOf(id))].second = v;
            Say("B", next.Digest());
            rec.setValue(v);
            rc = store.update(rec, id);
        } else if (what < 40) {
            int a = AnyId(), b = AnyId();
            std::string va = Value(), vb = Value();
            next.objects[static_cast<size_t>(next.IndexOf(a))].second = va;
            next.objects[static_cast<size_t>(next.IndexOf(b))].second = vb;
            Say("B", next.Digest());
            rec.setValue(va);
            rc = store.openOrCreate(rec);
            if (rc == 0) rc = store.updateObject(rec, a);
            rec.setValue(vb);
            if (rc == 0) rc = store.updateObject(rec, b);
        } else if (what < 60) {
            std::string v = Value();
            next.objects.emplace_back(model_.MaxId() + 1, v);
            Say("B", next.Digest());
            rec.setValue(v);
            rc = store.create(rec);
        } else if (what < 72) {
            int id = AnyId();
            next.objects.erase(next.objects.begin() + next.IndexOf(id));
            Say("B", next.Digest());
            rc = store.openOrCreate(rec);
            rec.vetoIds = {id};
            if (rc == 0) rc = store.saveAll(rec);
        } else if (what < 84) {
            int id = AnyId(), pos = AnyId();
            bool before = Pick(2) == 0;
            std::string v = Value();
            auto moved = std::make_pair(id, v);
            if (pos != id) {
                next.objects.erase(next.objects.begin() + next.IndexOf(id));
                int at = next.IndexOf(pos) + (before ? 0 : 1);
                next.objects.insert(next.objects.begin() + at, moved);
            } else {
                next.objects[static_cast<size_t>(next.IndexOf(id))] = moved;
            }
            Say("B", next.Digest());
            rec.setValue(v);
            rc = store.updateAndMove(rec, id, pos, before);
        } else if (what < 95) {
            // Rolled back: the file stays as it is.
            Say("B", next.Digest());
            rec.setValue(Value());
            rc = store.update(rec, AnyId());
            store.markFailed();
        } else {
            next.absent = true;
            next.objects.clear();
            Say("B", next.Digest());
            rc = store.deleteDataFile(rec, 1);
        }
        if (rc == 0) rc = store.closeAll();
        if (rc != 0) return rc;
        Say("C");
        model_ = std::move(next);
        return 0;
    }

    std::string rel_;
    std::string path_;
    std::mt19937 rng_;
    int objects_;
    acctest::ChurnModel model_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    std::string verb = argv[1];
    comPathSetBase(argv[2]);
    comMsgOpen();
    if (verb == "hold") return Hold(argv[3], argv[4]);
    if (verb == "insert") return Insert(argv[3], std::atoi(argv[4]));
    if (verb == "increment") return Increment(argv[3], std::atoi(argv[4]));
    if (verb == "recreate") return Recreate(argv[3], std::atoi(argv[4]));
    if (verb == "churn" && argc >= 6)
        return Churn(argv[2], argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)),
                     std::atoi(argv[5]))
            .Run();
    return Usage();
}
