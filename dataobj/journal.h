// The rollback journal of a data file: what a process that dies in the middle
// of a change leaves for the next one, so that every data file is found
// exactly as it was before the change or exactly as after it.
//
// Before the first byte of a data file is written in a store, the store
// writes the journal of that file: the file's content as it was (or the mark
// that the file is new), under a temporary name, synced, then renamed to the
// journal's own name and its directory synced. Only a complete, synced journal
// ever carries that name, so a journal cut short by a kill is never applied.
// The writer holds its journal open (a read lock) as long as it lives. When
// the store commits, it syncs the data file, then removes the journal and
// syncs the journal's directory; when it rolls back, it puts the content back
// (or removes the new file), syncs, and removes the journal.
//
// A journal that nobody holds belongs to a writer that died. The next opener
// of the data file, for writing or for reading, applies it first: the file is
// put back as it was before that writer's change (a file that was new in it is
// removed, a file it deleted comes back), synced, and the journal removed.
// A journal whose writer lives is left alone.
//
// Where: the journals live in the directory "journal" of the temporary
// directory, never beside the data files (the batch would take any extra file
// in a spool directory for a spool file). A journal's name is "j" and 16 hex
// digits of a hash of the data file's relative path; the path is written into
// the journal too, and a journal that names another path (a hash collision, a
// foreign file) is never applied. Temporary names are the journal's name,
// "-", the process id, "-", the tick count, "." and a counter, each made as a
// new file (never one that exists).
//
// Layout: text lines "acclog journal 1", "kind content" or "kind new",
// "size <n>", "path <length>" followed by the relative path's bytes, each
// ending in LF; then the n bytes of the data file as they were.
//
// Result codes: -10 out of memory, -11 the journal directory cannot be made,
// -12 the content cannot be put back, -102 the journal cannot be written (or
// its name is taken by a journal of another file), -108 the journal or a data
// file cannot be removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/env.h"

class CXioJournal {
  public:
    CXioJournal() = default;
    // Lets the journal go without removing it (a prepared one is discarded).
    ~CXioJournal() { discard(); }
    CXioJournal(CXioJournal&& o) noexcept { *this = std::move(o); }
    CXioJournal& operator=(CXioJournal&& o) noexcept {
        if (this != &o) {
            discard();
            hold_ = std::move(o.hold_);
            heldTmp_ = std::move(o.heldTmp_);
            tmp_ = std::exchange(o.tmp_, std::string());
            path_ = std::move(o.path_);
            offset_ = o.offset_;
            isNew_ = o.isNew_;
        }
        return *this;
    }

    // The relative path of a data file as the journals name it: parts joined
    // by "/", without empty and "." parts (Shift_JIS two-byte characters are
    // kept whole).
    static std::string normalRel(const std::string& rel);
    // The directory of the journals, and the journal of a relative path.
    static void directory(std::string& out);
    static void pathFor(const std::string& rel, std::string& out);

    // Writes the journal of rel from data (held by the caller, read from its
    // start; its position is left anywhere) and holds it: the file's whole
    // content, or with isNew the mark that the file did not exist. 0, -10,
    // -11, -102.
    int begin(const std::string& rel, ComFile& data, bool isNew);
    // begin in two steps, for a file about to be made: prepare writes and
    // syncs the journal under its temporary name (data null: the file is
    // new), publish gives it its name and holds it, discard drops a prepared
    // journal that is not needed. 0, -10, -11, -102.
    int prepare(const std::string& rel, ComFile* data);
    int publish();
    void discard();
    bool prepared() const { return !tmp_.empty(); }
    bool active() const { return hold_ != nullptr; }
    bool isNew() const { return isNew_; }
    // The journal's path, and where the file's bytes start in it.
    const std::string& path() const { return path_; }
    int64_t contentOffset() const { return offset_; }
    // Writes the content back into data (held by the caller) from its start,
    // cuts it there and syncs it: 0 or -12. Not for a new file.
    int restoreInto(ComFile& data);
    // Puts the content back as a new file renamed over dataPath (its missing
    // directories made), for a file that was removed or that cannot be
    // written in place; the caller holds it no more. Synced, name included:
    // 0 or -12. Not for a new file.
    int restoreAt(const std::string& dataPath);
    // Removes the journal and syncs its directory: 0, or -108 (then it stays).
    // A journal removed by someone else meanwhile counts as removed.
    int drop();
    // Lets the journal go and leaves it for the next opener to apply.
    void keep() { hold_.reset(); }

    // What recover found.
    enum class Found {
        kNone,     // no journal of this file (or only one that names another)
        kApplied,  // the file was put back as it was before the dead change
        kRemoved,  // the file, new in the dead change, was removed
        kBusy,     // its writer lives, or another process holds the data file
    };
    // Applies the journal of rel left by a writer that died (see above).
    // held: the data file as the caller holds it (exclusively or in shared
    // write mode; created: the caller made it just now, empty); the content
    // goes back through it. Null: recover opens the data file itself, once,
    // without waiting. 0 (see *found), or the code of a recovery that failed
    // (-10, -11, -12, -108; the journal then stays for the next opener).
    static int recover(const std::string& rel, const std::string& dataPath, ComFile* held,
                       bool created, Found* found);
    // True when a journal of rel exists (it may belong to a live writer).
    static bool exists(const std::string& rel);
    // Syncs every directory from the one holding path up to the data
    // directory: after directories were made on the way to a file, their
    // names too must be on disk before anything relies on the file.
    static void syncDirsUp(const std::string& path);

    // The clean-up of the temporary directory: journals whose writer died are
    // applied, whatever their age, as the next opener of their file would;
    // journals of live writers stay; temporary journal files (and anything
    // else that is no journal) last accessed on or before today + days
    // (negative: in the past) are removed. The directory goes when it is
    // empty. 0, or -1 when an entry could not be handled.
    static int cleanOld(int days);

  private:
    // A journal that cannot be made: the line naming it, the prepared one
    // dropped; -102 (errno kept).
    int giveUp(std::string named);
    // A new temporary file beside the journal (never one that exists): 0,
    // -11, -102.
    static int createTemp(const std::string& journalPath, std::unique_ptr<ComFile>* out,
                          std::string* tmpPath);

    std::unique_ptr<ComFile> hold_;
    std::unique_ptr<ComFile> heldTmp_;  // a prepared journal, held
    std::string tmp_;                   // its temporary name
    std::string path_;
    int64_t offset_ = 0;
    bool isNew_ = false;
};
