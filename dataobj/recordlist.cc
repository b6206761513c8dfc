/*
 * Builds and manages the member records of id lists and text lists. readFields takes ids either
 * from the preset ids or from the current object's fields. addMemberFor then makes each member
 * through newMember, either loads it or only sets its id, and lets dropMember reject it. loadIds
 * sets idsOnly_ so that readFields stores the ids as preset ids instead of making members, and
 * skipLoad reports true from then on. destroyMembers, removeAt and removeId destroy members
 * through deleteMember. CXioTextList swaps ids for texts: it reads one member per field and writes
 * lines taken from the bulk text or from the members.
 */
#include "dataobj/recordlist.h"

#include <cstring>
#include <new>

#include "dataobj/datafile.h"
#include "platform/diag.h"
#include "platform/result.h"
#include "platform/srcpos.h"

// ---------------------------------------------------------------------------
// CXioRecordList

CXioRecordList::CXioRecordList() {
    // Members are only made from ids unless a list asks for more.
    setDeepLoadFlag(false);
}

// A destructor calls CXioRecordList::deleteMember even when a subclass overrides it, because
// virtual calls made in a destructor do not reach derived overrides.
CXioRecordList::~CXioRecordList() {
    destroyMembers();
}

bool CXioRecordList::isAudited() {
    return true;
}

void CXioRecordList::clearFields() {
    destroyMembers();
}

bool CXioRecordList::skipLoad() {
    return !presetIds_.empty();
}

// The swap empties members_ before any deleteMember runs, so an override that looks at the list
// sees no members that are half destroyed.
void CXioRecordList::destroyMembers() {
    std::vector<std::unique_ptr<CXioRecord>> old;
    old.swap(members_);
    for (auto& m : old) deleteMember(std::move(m));
}

CXioRecord* CXioRecordList::member(int index) const {
    if (index < 0 || index >= memberCount()) return nullptr;
    return members_[index].get();
}

std::vector<std::unique_ptr<CXioRecord>> CXioRecordList::releaseMembers() {
    std::vector<std::unique_ptr<CXioRecord>> out;
    out.swap(members_);
    return out;
}

// On failure, m is handed to deleteMember so that a subclass hook sees every member made here.
int CXioRecordList::addMemberFor(int id) {
    std::unique_ptr<CXioRecord> m = newMember();
    if (!m) return kRcNoMemory;
    // With deepLoad the member's own load fills it from its data file; otherwise only its id is
    // set.
    if (deepLoad()) {
        int rc = m->load(id);
        // A member whose data file or object is missing stays, with its id.
        if (rc != 0 && rc != kRcNotFound) {
            deleteMember(std::move(m));
            return rc;
        }
    } else if (int rc = m->setId(id); rc != 0) {
        // An id no record can hold names no member; the others still load.
        comMsgAppend("[%s][%d]ret=[%d]id=[%d]", COM_AT, rc, id);
        deleteMember(std::move(m));
        return 0;
    }
    // dropMember runs after load or setId, so an override can judge the member's filled fields or
    // its id.
    if (dropMember(*m)) {
        deleteMember(std::move(m));
        return 0;
    }
    members_.push_back(std::move(m));
    return 0;
}

int CXioRecordList::readFields(CXioDataFile& image) {
    const bool preset = !presetIds_.empty();
    // entryCount counts every field, including omitted ones and "_lastid", so n is only an upper
    // bound used for reserve. For example, three items plus "_lastid" give n = 4 and three ids. A
    // negative n passes back as the result code.
    int n = preset ? presetCount() : entryCount(image);
    if (n <= 0) return n;
    try {
        std::vector<int> ids;
        if (preset) {
            ids = presetIds_;
        } else if (const CXioObject* obj = image.currentObject()) {
            ids.reserve(static_cast<size_t>(n));
            for (const CXioEntry& e : obj->fields) {
                // Entries marked deleted are no longer in the list.
                if (e.omitted || e.key == CXioDataFile::kLastIdKey) continue;
                ids.push_back(CXioDataFile::toNumber(e.text()));
            }
        }
        // This branch is set only during loadIds: the ids become the preset ids and the existing
        // members are not touched.
        if (idsOnly_) {
            presetIds_ = std::move(ids);
            return 0;
        }
        destroyMembers();
        // firstIndex_ and memberLimit_ apply to preset ids as well. For example, ids {7,9,11,13}
        // with firstIndex_ 2 and memberLimit_ 1 start at position 2, make member 11, and then
        // stop.
        size_t start = firstIndex_ < 0 ? 0 : static_cast<size_t>(firstIndex_);
        for (size_t pos = start; pos < ids.size(); ++pos) {
            // The limit counts members that were actually kept, so ids that were skipped or
            // dropped do not use it up.
            if (memberLimit_ > 0 && memberCount() >= memberLimit_) break;
            int rc = addMemberFor(ids[pos]);
            // The first failing member ends the read, and the members added before it stay in the
            // list.
            if (rc != 0) return rc;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]", COM_AT, kRcNoMemory);
        return kRcNoMemory;
    }
}

// Linear scan; null slots are skipped.
bool CXioRecordList::hasNoMember(int id) {
    for (const auto& m : members_)
        if (m && m->id() == id) return false;
    return true;
}

// Calls other's hasNoMember, so an override in other decides each test. The cost is members ×
// other members.
bool CXioRecordList::isDisjoint(CXioRecordList& other) {
    if (&other == this) return false;
    for (const auto& m : members_)
        if (m && !other.hasNoMember(m->id())) return false;
    return true;
}

int CXioRecordList::readFromSubList(const char* name, CXioDataFile& image) {
    destroyMembers();
    // A missing sub-list (or object) is an empty list.
    if (image.findSubList(name) != 0) return 0;
    try {
        std::vector<int> ids;
        ids.reserve(static_cast<size_t>(subListItemCount(image)));
        // Unlike readFields, this path applies neither firstIndex_ nor memberLimit_; only omitted
        // items are skipped.
        image.firstItem();
        for (const CXioEntry* it = image.currentItem(); it;
             image.nextItem(), it = image.currentItem())
            if (!it->omitted) ids.push_back(CXioDataFile::toNumber(it->text()));
        for (int id : ids) {
            int rc = addMemberFor(id);
            if (rc != 0) return rc;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]", COM_AT, kRcNoMemory);
        return kRcNoMemory;
    }
}

int CXioRecordList::writeToSubList(const char* name, CXioDataFile& image, bool noDupCheck) {
    // Clearing first makes the sub-list hold exactly the current members. If an add fails partway,
    // the sub-list keeps the ids added so far.
    int rc = image.clearSubList(name);
    if (rc != 0) return rc;
    for (const auto& m : members_) {
        if (!m) continue;
        rc = image.addSubListId(name, m->id(), noDupCheck);
        if (rc != 0) return rc;
    }
    return 0;
}

int CXioRecordList::takeAll(CXioRecordList& other) {
    if (&other == this) return 0;
    try {
        // Reserving first means the moves below cannot reallocate or throw, so a memory failure
        // leaves both lists unchanged. Moved members bypass deleteMember, and the preset ids of
        // both lists are left as they are.
        members_.reserve(members_.size() + other.members_.size());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    for (auto& m : other.members_) members_.push_back(std::move(m));
    other.members_.clear();
    return 0;
}

int CXioRecordList::setIds(CXioRecordList& source, bool noDupCheck) {
    // Going on would destroy the source's members before they are copied.
    if (&source == this) return 0;  // its own ids are already there
    destroyMembers();
    for (const auto& m : source.members_) {
        if (!m) continue;
        // These members carry only their ids and are never loaded. Unless noDupCheck is set, a
        // repeated id in source is added once.
        int rc = insertId(m->id(), noDupCheck);
        if (rc != 0) return rc;
    }
    return 0;
}

int CXioRecordList::loadIds() {
    // Clearing makes skipLoad false, so the file is actually read. idsOnly_ then routes the ids
    // into presetIds_. For example, items 4 and 8 give a result of 2.
    presetIds_.clear();
    idsOnly_ = true;
    // The base loadAll: a temporary store's loadAllAndFill, keeping the list
    // attached to a store that holds its file.
    int rc = CXioRecord::loadAll();
    idsOnly_ = false;
    // A missing file or object counts as an empty list rather than an error.
    if (rc == kRcNotFound) {
        presetIds_.clear();
        return 0;
    }
    if (rc != 0) {
        presetIds_.clear();
        return rc;
    }
    return presetCount();
}

int CXioRecordList::entryCount(CXioDataFile& image) {
    return image.fieldCount();
}

int CXioRecordList::subListItemCount(CXioDataFile& image) {
    return image.itemCount();
}

// The base only frees the member; overrides can act on each member that is destroyed.
void CXioRecordList::deleteMember(std::unique_ptr<CXioRecord> member) {
    member.reset();
}

std::unique_ptr<CXioRecord> CXioRecordList::newMember() {
    // nothrow turns a failed allocation into null, which callers report as kRcNoMemory.
    return std::unique_ptr<CXioRecord>(new (std::nothrow) CXioRecord());
}

bool CXioRecordList::dropMember(CXioRecord&) {
    return false;
}

int CXioRecordList::insertId(int id, bool noDupCheck, std::optional<int> afterId) {
    // An id that is already present is not an error and adds nothing.
    if (!noDupCheck && !hasNoMember(id)) return 0;
    std::unique_ptr<CXioRecord> m = newMember();
    if (!m) return kRcNoMemory;
    int rc = m->setId(id);
    if (rc != 0) {
        deleteMember(std::move(m));
        return rc;
    }
    // For example, members 3,5,9 with insertId(4, false, 5) become 3,5,4,9; an afterId that is not
    // found appends the new member at the end.
    auto pos = members_.end();
    if (afterId) {
        for (auto it = members_.begin(); it != members_.end(); ++it) {
            if (*it && (*it)->id() == *afterId) {
                pos = it + 1;
                break;
            }
        }
    }
    try {
        members_.insert(pos, std::move(m));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

void CXioRecordList::removeId(int id) {
    // Only the first member with this id is removed, and likewise only the first matching preset
    // id.
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (*it && (*it)->id() == id) {
            std::unique_ptr<CXioRecord> m = std::move(*it);
            members_.erase(it);
            deleteMember(std::move(m));
            break;
        }
    }
    for (auto it = presetIds_.begin(); it != presetIds_.end(); ++it) {
        if (*it == id) {
            presetIds_.erase(it);
            break;
        }
    }
}

void CXioRecordList::removeAt(int index) {
    // An out-of-range index does nothing.
    if (index < 0 || index >= memberCount()) return;
    std::unique_ptr<CXioRecord> m = std::move(members_[index]);
    members_.erase(members_.begin() + index);
    deleteMember(std::move(m));
}

// ---------------------------------------------------------------------------
// CXioTextList

std::unique_ptr<CXioRecord> CXioTextList::newMember() {
    return std::unique_ptr<CXioRecord>(new (std::nothrow) CXioTextMember());
}

const char* CXioTextList::memberText(int index) const {
    // A member that is not a CXioTextMember, or an index out of range, gives "".
    const auto* m = dynamic_cast<const CXioTextMember*>(member(index));
    return m ? m->text() : "";
}

int CXioTextList::readFields(CXioDataFile& image) {
    // Unlike the base, this ignores preset ids, firstIndex_, memberLimit_ and deepLoad. A failure
    // partway keeps the members read so far.
    destroyMembers();
    const CXioObject* obj = image.currentObject();
    if (!obj) return 0;
    for (const CXioEntry& e : obj->fields) {
        if (e.omitted) continue;
        std::unique_ptr<CXioRecord> m = newMember();
        auto* t = dynamic_cast<CXioTextMember*>(m.get());
        // This happens when newMember returned null or a type other than CXioTextMember; both are
        // reported as out of memory.
        if (!t) return kRcNoMemory;
        int rc = t->setText(e.text());
        if (rc != 0) return rc;
        if (dropMember(*m)) continue;
        try {
            members().push_back(std::move(m));
        } catch (const std::bad_alloc&) {
            return kRcNoMemory;
        }
    }
    return 0;
}

int CXioTextList::writeFields(CXioDataFile& image) {
    try {
        // The texts to write: the lines of the bulk text, or the members.
        std::vector<std::string> texts;
        if (!bulk_.isEmpty()) {
            const char* p = bulk_.text();
            // Splits on LF, so a trailing LF adds a final empty line: "a\nb\n" gives "a", "b" and
            // "".
            for (;;) {
                const char* lf = std::strchr(p, '\n');
                texts.emplace_back(p, lf ? static_cast<size_t>(lf - p) : std::strlen(p));
                if (!lf) break;
                p = lf + 1;
            }
        } else {
            for (int i = 0; i < memberCount(); ++i) texts.emplace_back(memberText(i));
        }
        // Every text is checked before any is added, so a line that is too long or a repeated
        // reference text writes nothing. For example, reference "x" with texts "x","y","x" gives
        // same = 2, and the result is kRcExists.
        int same = 0;
        for (const std::string& t : texts) {
            if (t.size() > kMaxLine) {
                comMsgAppend("[%s][%d]ret=[%d]len=[%zu]", COM_AT, kRcTooLong, t.size());
                return kRcTooLong;
            }
            if (!reference_.isEmpty() && t == reference_.text()) ++same;
        }
        if (same > 1) return kRcExists;
        // Once adding has started, a failure leaves the earlier texts in the image.
        for (const std::string& t : texts) {
            int existed = 0;
            int rc = image.addTextItem(t.c_str(), !noDuplicates_, &existed);
            if (rc != 0) return rc;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        comMsgAppend("[%s][%d]ret=[%d]", COM_AT, kRcNoMemory);
        return kRcNoMemory;
    }
}

int CXioTextList::insertText(const char* text, bool noDupCheck, const char* afterText) {
    // A null text is treated as "", so it matches an existing empty member.
    if (!text) text = "";
    auto& list = members();
    if (!noDupCheck) {
        for (int i = 0; i < memberCount(); ++i)
            if (std::strcmp(memberText(i), text) == 0) return 0;
    }
    std::unique_ptr<CXioRecord> m = newMember();
    auto* t = dynamic_cast<CXioTextMember*>(m.get());
    if (!t) return kRcNoMemory;
    int rc = t->setText(text);
    if (rc != 0) return rc;
    auto pos = list.end();
    if (afterText) {
        for (int i = 0; i < memberCount(); ++i) {
            if (std::strcmp(memberText(i), afterText) == 0) {
                pos = list.begin() + i + 1;
                break;
            }
        }
    }
    try {
        list.insert(pos, std::move(m));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}
