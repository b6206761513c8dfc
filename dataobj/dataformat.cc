#include "dataobj/dataformat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diag.h"
#include "platform/result.h"
#include "platform/srcpos.h"
#include "platform/text.h"

namespace {

// ------------------------------------------------------------------ reader

bool isEndLine(std::string_view line) {
    return line == "end" || (line.size() > 3 && line.compare(0, 4, "end ") == 0);
}

bool startsWithObject(std::string_view line) {
    return line.size() >= 6 && line.compare(0, 6, "object") == 0;
}

// The token after the first run of spaces (tokens are runs of non-spaces).
std::string_view secondToken(std::string_view line) {
    size_t p = line.find(' ');
    if (p == std::string_view::npos) return {};
    p = line.find_first_not_of(' ', p);
    if (p == std::string_view::npos) return {};
    size_t e = line.find(' ', p);
    return line.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
}

std::string_view firstToken(std::string_view line) {
    return line.substr(0, line.find(' '));
}

class Reader {
  public:
    Reader(CXioDataFile& image, const char* onlyId, const char* requiredId)
        : im_(image), onlyId_(onlyId), requiredId_(requiredId), found_(requiredId == nullptr) {}

    // Handles one line (without its line end); afterLf is the offset just
    // behind its LF. Returns 1 when the read is complete (only id), 0 to go
    // on, or a negative code.
    int line(std::string_view line, int64_t lineStart, int64_t afterLf);
    // End of file at size bytes.
    int finish(int64_t size);
    // An object (or one of its sub-lists) is still open: its end line is missing.
    bool inObject() const { return inObject_; }

  private:
    enum class Sub { kNone, kLoading, kSkipping };
    enum class Last { kNone, kTaken, kSkipped };

    int objectLine(std::string_view line, int64_t lineStart);
    int insideLine(std::string_view line, int64_t afterLf);
    void leaveObject() {
        inObject_ = false;
        haveNode_ = false;
        sub_ = Sub::kNone;
        last_ = Last::kNone;
        subList_ = nullptr;
    }

    CXioDataFile& im_;
    const char* onlyId_;
    const char* requiredId_;
    bool found_;
    bool inObject_ = false;
    // The object being read has a node in the image (not skipped by the id
    // lists, not another object than the only id).
    bool haveNode_ = false;
    Sub sub_ = Sub::kNone;
    Last last_ = Last::kNone;
    CXioSubList* subList_ = nullptr;
};

int Reader::line(std::string_view line, int64_t lineStart, int64_t afterLf) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The text of a line ends at a NUL byte, as everywhere else in the system.
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);
    if (!inObject_) return objectLine(line, lineStart);
    return insideLine(line, afterLf);
}

int Reader::objectLine(std::string_view line, int64_t lineStart) {
    if (firstToken(line) != "object") return 0;  // anything else outside objects is ignored
    inObject_ = true;
    haveNode_ = false;
    sub_ = Sub::kNone;
    last_ = Last::kNone;
    std::string_view id = secondToken(line);
    id = id.substr(0, CXioDataFile::nameLength(id.data(), id.size()));
    if (onlyId_ && id != onlyId_) return 0;  // skipped: no node
    if (!id.empty()) {
        std::string idText(id);
        int n = CXioDataFile::toNumber(idText.c_str());
        im_.raiseMaxId(n);
        if (im_.idRefused(n)) return 0;
        if (requiredId_ && id == requiredId_) found_ = true;
    } else {
        id = "1";  // no id: raises nothing and is not filtered
    }
    int rc = im_.appendObjectNode(id.data(), id.size(), lineStart);
    if (rc != 0) return rc;
    haveNode_ = true;
    return 0;
}

int Reader::insideLine(std::string_view line, int64_t afterLf) {
    if (isEndLine(line)) {
        if (sub_ != Sub::kNone) {
            sub_ = Sub::kNone;
            subList_ = nullptr;
            return 0;
        }
        if (haveNode_) {
            CXioObject* obj = im_.currentObject();
            obj->endOffset = afterLf;
            if (onlyId_) return 1;
            if (im_.hasConditions() && !im_.passesConditions(*obj)) im_.dropLastObject();
        }
        leaveObject();
        return 0;
    }
    if (!haveNode_) {
        // Skipped object: follow its sub-lists only, so that the end line of a
        // sub-list does not end the object and a second sub-list is not taken
        // for an object.
        if (startsWithObject(line)) sub_ = Sub::kSkipping;
        return 0;
    }
    if (startsWithObject(line)) {
        std::string_view name = secondToken(line);
        if (!name.empty() && im_.nameRefused(name.data(), name.size())) {
            sub_ = Sub::kSkipping;
            subList_ = nullptr;
            return 0;
        }
        CXioObject* obj = im_.currentObject();
        obj->subLists.emplace_back();
        subList_ = &obj->subLists.back();
        subList_->name.assign(name.substr(0, CXioDataFile::nameLength(name.data(), name.size())));
        sub_ = Sub::kLoading;
        return 0;
    }
    if (!line.empty() && line.front() == '\t') {
        std::string_view rest = line.substr(1);
        if (sub_ == Sub::kLoading) {
            // Continuation of an item (the writer breaks items like values).
            if (!subList_->items.empty()) {
                std::string& v = subList_->items.back().value;
                v += '\n';
                v.append(rest);
            }
            return 0;
        }
        if (sub_ == Sub::kSkipping) return 0;
        if (last_ == Last::kTaken) {
            std::string& v = im_.currentObject()->fields.back().value;
            v += '\n';
            v.append(rest);
            return 0;
        }
        if (last_ == Last::kSkipped) return 0;
        // No field yet: a field line whose key begins with the TAB.
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return 0;  // no key: ignored
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (sub_ == Sub::kSkipping) return 0;
    CXioEntry e;
    if (sub_ == Sub::kLoading) {
        e.key = CXioDataFile::kItemKey;
        e.value.assign(value);
        subList_->items.push_back(std::move(e));
        return 0;
    }
    if (im_.nameRefused(key.data(), key.size())) {
        last_ = Last::kSkipped;
        return 0;
    }
    e.key.assign(key.substr(0, CXioDataFile::nameLength(key.data(), key.size())));
    e.value.assign(value);
    im_.currentObject()->fields.push_back(std::move(e));
    last_ = Last::kTaken;
    return 0;
}

int Reader::finish(int64_t size) {
    if (inObject_ && haveNode_) {
        // The last object has no end line: it reaches to the end of the file.
        im_.currentObject()->endOffset = size;
        if (!onlyId_ && im_.hasConditions() && !im_.passesConditions(*im_.currentObject()))
            im_.dropLastObject();
    }
    if (!found_ || im_.isEmpty()) return kRcNotFound;
    im_.firstObject();
    return 0;
}

// ------------------------------------------------------------------ writer

constexpr size_t kFlushSize = 64 * 1024;

// A value or item text: CR left out, each LF written as CR LF TAB.
void appendValue(std::string& out, const std::string& v) {
    if (v.find_first_of("\r\n") == std::string::npos) {
        out += v;
        return;
    }
    for (char c : v) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\r\n\t";
        else
            out += c;
    }
}

void formatObject(const CXioObject& obj, const std::string& id, std::string& out) {
    out += "object ";
    out += id;
    out += "\r\n";
    for (const CXioEntry& f : obj.fields) {
        if (f.omitted) continue;
        out += f.key;
        out += '=';
        appendValue(out, f.value);
        out += "\r\n";
    }
    for (const CXioSubList& s : obj.subLists) {
        out += "object ";
        out += s.name;
        out += "\r\n";
        for (const CXioEntry& it : s.items) {
            if (it.omitted) continue;
            out += CXioDataFile::kItemKey;
            out += '=';
            appendValue(out, it.value);
            out += "\r\n";
        }
        out += "end\r\n";
    }
    out += "end\r\n";
}

int writeBytes(ComFile& f, const char* data, size_t n) {
    if (n == 0) return 0;
    if (f.Write(data, n) != kComOk) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", COM_AT, kRcWriteFailed, errno);
        return kRcWriteFailed;
    }
    return 0;
}

int truncateHere(ComFile& f) {
    if (f.TruncateHere() != kComOk) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", COM_AT, kRcTruncateFailed, errno);
        return kRcTruncateFailed;
    }
    return 0;
}

int seekTo(ComFile& f, int64_t pos, int whence) {
    if (f.Seek(pos, whence) < 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]pos=[%lld]", COM_AT, kRcReadFailed, errno,
                     static_cast<long long>(pos));
        return kRcReadFailed;
    }
    return 0;
}

// Copies backup[from, to) (to < 0: to its end) to the data file's position.
int copyRange(ComFile& backup, int64_t from, int64_t to, ComFile& out, char* buffer) {
    if (to >= 0 && to <= from) return 0;
    int rc = seekTo(backup, from, SEEK_SET);
    if (rc != 0) return rc;
    int64_t left = to < 0 ? INT64_MAX : to - from;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, kXioBufferSize));
        int64_t got = backup.Read(buffer, want);
        if (got < 0) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", COM_AT, kRcWriteFailed, errno);
            return kRcWriteFailed;
        }
        if (got == 0) break;
        rc = writeBytes(out, buffer, static_cast<size_t>(got));
        if (rc != 0) return rc;
        left -= got;
    }
    return 0;
}

int rewriteAll(CXioDataFile& image, const CXioVeto& veto) {
    ComFile& f = *image.file();
    image.firstObjectSorted();
    int rc = seekTo(f, 0, SEEK_SET);
    if (rc == 0) rc = writeObjects(image, nullptr, veto);
    if (rc == 0) rc = truncateHere(f);
    // From now on the file is what the image holds, whatever happened.
    image.setWroteWhole(true);
    image.nextWriteSeq();
    return rc;
}

// Where an object stands among the pieces that replaced parts of the file as
// read: objects that were read keep their byte range; objects that were not
// read (start = end) stand before the object read at that offset, in the
// order they were first written.
struct PatchKey {
    int64_t start;
    int zeroLength;  // 0 for a new object, 1 for one that was read
    uint64_t seq;
    bool operator<(const PatchKey& o) const {
        if (start != o.start) return start < o.start;
        if (zeroLength != o.zeroLength) return zeroLength < o.zeroLength;
        return seq < o.seq;
    }
};

PatchKey keyOf(const CXioObject& o) {
    bool read = o.endOffset > o.startOffset;
    return PatchKey{o.startOffset, read ? 1 : 0, read ? 0 : o.written.seq};
}

struct Step {
    bool copy;  // copy [from, to) of the backup (to < 0: to its end)
    int64_t from, to;
    const std::string* text;  // else write this
};

// Rewrites object x in place. The file is the file as read (the backup copy)
// with the objects this image wrote since put in place of their byte ranges
// and the appended objects behind it; x's new text replaces its own piece and
// everything behind it is written again from those parts.
int rewriteOne(CXioDataFile& image, CXioObject& x, const char* id, const CXioVeto& veto,
               char* buffer) {
    ComFile& f = *image.file();
    if (!x.written.appended && !x.written.inFile && x.endOffset <= x.startOffset)
        x.written.seq = image.nextWriteSeq();  // a new object: after earlier ones here

    std::vector<CXioObject*> patches, appended;
    for (CXioObject& o : image.objects()) {
        if (&o == &x) continue;
        if (o.written.appended)
            appended.push_back(&o);
        else if (o.written.inFile)
            patches.push_back(&o);
    }
    std::sort(patches.begin(), patches.end(),
              [](const CXioObject* a, const CXioObject* b) { return keyOf(*a) < keyOf(*b); });
    std::sort(appended.begin(), appended.end(), [](const CXioObject* a, const CXioObject* b) {
        return a->written.seq < b->written.seq;
    });

    // Where x starts now, and the steps that follow it.
    int64_t start = 0;
    std::vector<Step> steps;
    if (x.written.appended) {
        int64_t size = f.Size();
        if (size < 0) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", COM_AT, kRcReadFailed, errno);
            return kRcReadFailed;
        }
        int64_t behind = static_cast<int64_t>(x.written.text.size());
        for (CXioObject* a : appended) {
            if (a->written.seq > x.written.seq) {
                behind += static_cast<int64_t>(a->written.text.size());
                steps.push_back({false, 0, 0, &a->written.text});
            }
        }
        start = size - behind;
    } else {
        PatchKey xk = keyOf(x);
        start = x.startOffset;
        int64_t pos = x.endOffset;
        for (CXioObject* p : patches) {
            PatchKey pk = keyOf(*p);
            int64_t delta =
                static_cast<int64_t>(p->written.text.size()) - (p->endOffset - p->startOffset);
            if (pk < xk) {
                start += delta;
                continue;
            }
            if (p->startOffset > pos) steps.push_back({true, pos, p->startOffset, nullptr});
            steps.push_back({false, 0, 0, &p->written.text});
            pos = std::max(pos, p->endOffset);
        }
        steps.push_back({true, pos, -1, nullptr});
        for (CXioObject* a : appended) steps.push_back({false, 0, 0, &a->written.text});
    }

    // The backup copy is opened before anything is written, so that a copy
    // that cannot be read leaves the file as it was.
    std::unique_ptr<ComFile> backup;
    bool needBackup = false;
    for (const Step& s : steps)
        if (s.copy && (s.to < 0 ? s.from < image.readSize() : s.from < s.to)) needBackup = true;
    if (!image.backupPath().empty()) {
        ComErr err =
            comEnv()->Open(image.backupPath().c_str(), kComRead, kComOpenExisting, &backup);
        if (err == kComAccessDenied || err == kComSharing) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcBackupLocked, errno,
                         image.backupPath().c_str());
            return kRcBackupLocked;
        }
        if (err != kComOk && err != kComFileNotFound && err != kComPathNotFound) {
            comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcBackupOpen, errno,
                         image.backupPath().c_str());
            return kRcBackupOpen;
        }
    }
    if (!backup && needBackup) {
        // Without the copy the bytes behind the object would be lost.
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcBackupOpen,
                     image.backupPath().c_str());
        return kRcBackupOpen;
    }

    int rc = seekTo(f, start, SEEK_SET);
    if (rc != 0) return rc;
    rc = writeObjects(image, id, veto);  // x, its text kept in x.written.text
    for (size_t i = 0; rc == 0 && i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (!s.copy)
            rc = writeBytes(f, s.text->data(), s.text->size());
        else if (backup)
            rc = copyRange(*backup, s.from + image.backupOffset(),
                           s.to < 0 ? -1 : s.to + image.backupOffset(), f, buffer);
    }
    if (rc == 0) rc = truncateHere(f);
    if (rc != 0) {
        // The file is partly rewritten; the store restores it from the backup
        // copy. Should it write again, it writes everything.
        image.setWroteWhole(true);
        return rc;
    }
    if (!x.written.appended) x.written.inFile = true;
    if (x.written.seq == 0) x.written.seq = image.nextWriteSeq();
    return 0;
}

}  // namespace

int readDataFile(CXioDataFile& image, const char* onlyId, const char* requiredId, char* buffer) {
    if (!buffer) return kRcNoReadBuffer;
    ComFile* f = image.file().get();
    // Read again after writing, the file no longer is its backup copy: later
    // one-object rewrites must then rewrite the whole file.
    bool wrote = image.wroteWhole() || image.writeCount() != 0;
    image.clearObjects();
    image.setWroteWhole(wrote);
    image.setEndsClean(false);  // known only once the whole file is read
    image.setReadHash(false, 0);
    if (!f || f->Seek(0, SEEK_SET) < 0) {
        comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcReadFailed, errno,
                     image.dataPath().c_str());
        return kRcReadFailed;
    }
    try {
        Reader reader(image, onlyId, requiredId);
        std::string line;
        int64_t lineStart = 0;
        int64_t offset = 0;    // file offset of buffer[0]
        bool endsAtLf = true;  // an empty file ends cleanly
        // Hashed as read, for callers that must know the content (a second
        // read of it would cost as much as this one).
        uint64_t hash = kComHashStart;
        for (;;) {
            int64_t got = f->Read(buffer, kXioBufferSize);
            if (got < 0) {
                // A read that stops halfway must not pass for the whole file:
                // writing such an image back would lose the rest.
                comMsgAppend("[%s][%d]ret=[%d]errno=[%d]path=[%s]", COM_AT, kRcReadFailed, errno,
                             image.dataPath().c_str());
                return kRcReadFailed;
            }
            if (got == 0) break;
            size_t n = static_cast<size_t>(got);
            hash = comHash64(buffer, n, hash);
            endsAtLf = buffer[n - 1] == '\n';
            size_t i = 0;
            while (i < n) {
                const char* lf = static_cast<const char*>(std::memchr(buffer + i, '\n', n - i));
                size_t end = lf ? static_cast<size_t>(lf - buffer) : n;
                size_t from = i;
                if (line.empty()) {
                    while (from < end && buffer[from] == ' ') ++from;  // leading spaces
                    lineStart = offset + static_cast<int64_t>(from);
                }
                line.append(buffer + from, end - from);
                if (!lf) break;
                int rc = reader.line(line, lineStart, offset + static_cast<int64_t>(end) + 1);
                line.clear();
                if (rc < 0) return rc;
                if (rc == 1) {
                    // Only this object was wanted; the size of the file as
                    // read is what lies in the backup copy.
                    int64_t size = f->Size();
                    image.setReadSize(size < 0 ? INT64_MAX : size);  // unknown: assume more
                    return 0;
                }
                i = end + 1;
            }
            offset += got;
        }
        // An unterminated last line is not a complete line: it is not read.
        image.setReadSize(offset);
        image.setReadHash(true, hash);
        image.setEndsClean(endsAtLf && !reader.inObject());
        return reader.finish(offset);
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcNoMemory, image.dataPath().c_str());
        return kRcNoMemory;
    }
}

int writeObjects(CXioDataFile& image, const char* id, const CXioVeto& veto) {
    ComFile* f = image.file().get();
    if (!f) return kRcWriteFailed;
    try {
        std::string out;
        std::string idText;
        while (!image.noCurrent()) {
            auto it = image.currentIterator();
            CXioObject& o = *it;
            bool vetoed = veto && veto(image);
            image.setCurrent(it);  // the veto only looks
            size_t before = out.size();
            if (vetoed) {
                image.addShift(o.startOffset - o.endOffset);
                image.setWrittenLength(0);
            } else {
                if (id) idText = id;
                formatObject(o, id ? idText : o.id, out);
                int64_t len = static_cast<int64_t>(out.size() - before);
                image.addShift(o.startOffset + len - o.endOffset);
                image.setWrittenLength(len);
            }
            if (id) {
                o.written.text.assign(out, before, std::string::npos);
                break;
            }
            if (out.size() >= kFlushSize) {
                int rc = writeBytes(*f, out.data(), out.size());
                if (rc != 0) return rc;
                out.clear();
            }
            image.nextObjectSorted();
        }
        return writeBytes(*f, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcNoMemory, image.dataPath().c_str());
        return kRcNoMemory;
    }
}

int writeBack(CXioDataFile& image, const char* id, bool append, const CXioVeto& veto,
              char* buffer) {
    if (image.isEmpty()) return kRcNotFound;
    if (!image.file()) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcReadFailed, image.dataPath().c_str());
        return kRcReadFailed;
    }
    if (!id) return rewriteAll(image, veto);
    CXioObject* x = image.currentObject();
    if (!x) return kRcCannotWrite;
    ComFile& f = *image.file();
    if (append) {
        int rc = seekTo(f, 0, SEEK_END);
        if (rc == 0) rc = writeObjects(image, id, veto);
        if (rc == 0) rc = truncateHere(f);
        if (rc != 0) {
            image.setWroteWhole(true);
            return rc;
        }
        if (!x->written.appended) {
            x->written.appended = true;
            x->written.inFile = false;
            x->written.seq = image.nextWriteSeq();
        }
        return 0;
    }
    if (x->id != id) {
        comMsgAppend("[%s][%d]ret=[%d]id=[%s]current=[%s]", COM_AT, kRcCannotWrite, id,
                     x->id.c_str());
        return kRcCannotWrite;
    }
    if (image.wroteWhole()) return rewriteAll(image, veto);
    if (!buffer) return kRcNoReadBuffer;
    try {
        return rewriteOne(image, *x, id, veto, buffer);
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]path=[%s]", COM_AT, kRcNoMemory, image.dataPath().c_str());
        return kRcNoMemory;
    }
}
