// Choice values: the on/off switches and small enumerations of the settings.
// Each member accepts a few values and says what clear() leaves.
//
// Naming: CXChoice<what it accepts>[<what differs>]
//   - "01", "0To6", "123": a numeric rule through toInt(), so a text that is
//     not a number counts as 0 (and is stored as given when 0 is allowed).
//   - "Exact...": the text must be exactly one of the listed digits.
//   - "OrEmpty": the empty text is accepted too.
//   - "Keep": a refused text stays stored (-10007 is still returned).
//   - "NoDefault": clear() leaves the value empty instead of a default.
//
//   class                  accepts                          refusal            clear()
//   CXChoice01             numeric 0 or 1                   clear(), -10007    "0"
//   CXChoice01NoDefault    numeric 0 or 1                   clear(), -10007    ""
//   CXChoice0To6           numeric 0..6                     clear(), -10007    "1"
//   CXChoice0To3           numeric 0..3                     clear(), -10007    "1"
//   CXChoice0To2           numeric 0..2                     clear(), -10007    "1"
//   CXChoice123            numeric 1..3; anything else is   never refuses      "1"
//                          stored as "1" ("" included)
//   CXChoiceExact012       "0", "1", "2"                    clear(), -10007    "0"
//   CXChoiceExact012Keep   "0", "1", "2"                    keeps text, -10007 "0"
//   CXChoiceExact12OrEmpty "1", "2", ""                     clear(), -10007    ""
//   CXChoiceExact10OrEmpty "1", "0", ""                     clear(), -10007    "0"
//   CXChoiceChecked        "1", "0", "", "checked" -> "1"   clear(), -10007    "1"
//   CXChoiceNarrow02Keep   "" or numeric 0..2, width 2      keeps text, -10007 ""
//                          (2 bytes or more: -62, old value kept)
//
// All have width 8 except CXChoiceNarrow02Keep (width 2). A text too long for
// the width is refused with -62 and the old value kept.
#pragma once

#include <initializer_list>

#include "dataobj/xstring.h"

// Base of the family: a fixed-width value whose set() and clear() the members
// replace. The members' rules are written with the helpers below.
class CXChoiceString : public CXString {
  protected:
    // What a refused text leaves: clear() (the member's default), or the
    // refused text itself.
    enum class OnRefusal { kClear, kKeep };

    explicit CXChoiceString(int width = 8) : CXString(width) {}
    // Stores text unvalidated (fixed-width rules only).
    int store(const char* text);
    // Fills the value with its default: def, or zero bytes for null.
    void setDefault(const char* def);
    // Stores text, then accepts it when toInt() of it is lo..hi; otherwise
    // -10007 after onRefusal. -62 (too long) keeps the old value.
    int storeInRange(const char* text, int lo, int hi, OnRefusal onRefusal = OnRefusal::kClear);
    // As storeInRange, accepting a text that is exactly one of allowed.
    int storeOneOf(const char* text, std::initializer_list<const char*> allowed,
                   OnRefusal onRefusal = OnRefusal::kClear);

  private:
    int refuse(OnRefusal onRefusal);
};

class CXChoice01 : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoice01NoDefault : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoice0To6 : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoice0To3 : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoice0To2 : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoice123 : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoiceExact012 : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoiceExact012Keep : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoiceExact12OrEmpty : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoiceExact10OrEmpty : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoiceChecked : public CXChoiceString {
  public:
    int set(const char* text) override;
    void clear() override;
};

class CXChoiceNarrow02Keep : public CXChoiceString {
  public:
    CXChoiceNarrow02Keep() : CXChoiceString(2) {}
    int set(const char* text) override;
    void clear() override;
};
