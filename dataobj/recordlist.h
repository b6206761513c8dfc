// Record lists: records whose data file lists member ids, and whose loading
// makes member records.
//
// The current object of a list's data file is an id list: "_item" entries
// hold member ids, one "_lastid" entry the last id handed out. readFields
// makes one member per entry (skipping "_lastid"), from the first index on,
// up to the member limit; with deepLoad set each member loads its own data.
// loadIds reads only the ids (the preset ids); while preset ids exist the
// list does not read its file again but makes its members from them.
//
// CXioTextList holds texts instead: one member per field, each a small record
// with one text.
//
// Result codes: -10 out of memory, -50 a text list holds the reference text
// more than once, -62 a text-list line longer than 255 bytes; the store's and
// the members' codes pass through.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataobj/record.h"
#include "dataobj/xstring.h"

class CXioRecordList : public CXioRecord {
  public:
    CXioRecordList();

    // Overrides of CXioRecord.
    // True: changes of list files are reported.
    bool isAudited() override;
    // Destroys all members (the preset ids stay).
    void clearFields() override;
    // Makes the members from the current object's entries, or from the
    // preset ids when there are any; the number of entries when that is 0 or
    // less. With deepLoad each member is loaded by its id; a member whose
    // load fails with anything but -110 is dropped and the code returned.
    int readFields(CXioDataFile& image) override;
    // True while preset ids exist: the members come from them.
    bool skipLoad() override;

    // Virtual operations added here, in this order.
    ~CXioRecordList() override;
    // No member has this id.
    virtual bool hasNoMember(int id);
    // The lists share no member id; false for the same list.
    virtual bool isDisjoint(CXioRecordList& other);
    // Members from the items of sub-list name of the current object (a
    // missing sub-list gives none); replaces the members.
    virtual int readFromSubList(const char* name, CXioDataFile& image);
    // Empties sub-list name of the current object, then adds each member's id
    // to it.
    virtual int writeToSubList(const char* name, CXioDataFile& image, bool noDupCheck);
    // Moves all members of other behind those of this list; other is left
    // empty.
    virtual int takeAll(CXioRecordList& other);
    // Destroys the members, then insertId for the id of each member of source.
    virtual int setIds(CXioRecordList& source, bool noDupCheck);
    // Reads only the member ids of the list's file into the preset ids; their
    // number (0 when the file is missing), or a negative code.
    virtual int loadIds();
    // Number of fields of the current object.
    virtual int entryCount(CXioDataFile& image);
    // Number of items of the current sub-list.
    virtual int subListItemCount(CXioDataFile& image);
    // Destroys a member.
    virtual void deleteMember(std::unique_ptr<CXioRecord> member);
    // Makes a member: a plain CXioRecord here. Null when memory runs out.
    virtual std::unique_ptr<CXioRecord> newMember();
    // True discards the member while the list is read. Base: false.
    virtual bool dropMember(CXioRecord& member);

    // Adds a member with this id behind the member with afterId (at the end
    // when not given or not found). Unless noDupCheck, an id that is already
    // a member is not added again (0).
    int insertId(int id, bool noDupCheck = false, std::optional<int> afterId = std::nullopt);
    // Removes the member with this id, and the id from the preset ids.
    void removeId(int id);
    // Removes the member at index.
    void removeAt(int index);

    int memberCount() const { return static_cast<int>(members_.size()); }
    // The member at index, or null.
    CXioRecord* member(int index) const;
    // Gives the members up to the caller; the list is empty afterwards.
    std::vector<std::unique_ptr<CXioRecord>> releaseMembers();

    int presetCount() const { return static_cast<int>(presetIds_.size()); }
    const std::vector<int>& presetIds() const { return presetIds_; }
    bool hasPresetIds() const { return !presetIds_.empty(); }
    void clearPresetIds() { presetIds_.clear(); }
    bool idsOnly() const { return idsOnly_; }

    // Entries before this position (0-based, "_lastid" not counted) get no
    // member; -1: from the start.
    int firstIndex() const { return firstIndex_; }
    void setFirstIndex(int index) { firstIndex_ = index; }
    // Reading stops after this many members; 0: no limit.
    int memberLimit() const { return memberLimit_; }
    void setMemberLimit(int limit) { memberLimit_ = limit; }

  protected:
    // Makes a member for id and adds it at the end (loading it with deepLoad,
    // applying dropMember): 0, or the code of a failed load (-110 keeps the
    // member).
    int addMemberFor(int id);
    // Destroys all members through deleteMember.
    void destroyMembers();
    std::vector<std::unique_ptr<CXioRecord>>& members() { return members_; }

  private:
    std::vector<std::unique_ptr<CXioRecord>> members_;
    std::vector<int> presetIds_;
    int firstIndex_ = -1;
    int memberLimit_ = 0;
    bool idsOnly_ = false;
};

// A member of a text list: one growable text.
class CXioTextMember : public CXioRecord {
  public:
    const char* text() const { return text_.text(); }
    int setText(const char* text) { return text_.set(text); }

  private:
    CXString text_;
};

class CXioTextList : public CXioRecordList {
  public:
    static constexpr size_t kMaxLine = 255;

    // One member per field of the current object, taking the field's text.
    int readFields(CXioDataFile& image) override;
    // Adds, for each line of the bulk text (or, without one, for each
    // member), a text entry to the id list of the current object (no
    // duplicates while the no-duplicates flag is set). -62 for a line longer
    // than 255 bytes, -50 when more than one text equals the reference text;
    // nothing is written then.
    int writeFields(CXioDataFile& image) override;
    // A CXioTextMember.
    std::unique_ptr<CXioRecord> newMember() override;

    // Adds a member with this text behind the member with afterText (at the
    // end when null or not found). Unless noDupCheck, a text that is already
    // a member is not added again (0).
    int insertText(const char* text, bool noDupCheck = false, const char* afterText = nullptr);
    // The text of member index ("" when there is none).
    const char* memberText(int index) const;

    // Lines separated by LF; when not empty, writeFields writes these instead
    // of the members.
    const CXString& bulkText() const { return bulk_; }
    int setBulkText(const char* text) { return bulk_.set(text); }
    const CXString& referenceText() const { return reference_; }
    int setReferenceText(const char* text) { return reference_.set(text); }
    bool noDuplicates() const { return noDuplicates_; }
    void setNoDuplicates(bool on) { noDuplicates_ = on; }

  private:
    CXString bulk_;
    CXString reference_;
    bool noDuplicates_ = true;
};
