// Value objects: every field of a data object holds its value as text in one
// of these. A null text and the empty text are the same: every operation takes
// null as "" and text() never returns null. Texts are Shift_JIS bytes.
//
// A value has a width: 0 is growable (the buffer fits the text and is reused
// for shorter texts), N > 0 is a fixed buffer of N bytes that holds at most
// N-1 bytes of text, allocated on first assignment.
//
// Refusals: a refused set() either keeps the old value (-62, -63, -13006,
// -13009, -10006), clears it (-13002, -13004, -10007 of most variants) or, for
// the variants that say so, keeps the refused text. No refusal leaves a
// half-written text.
//
// Result codes: -10 out of memory, -62 too long for the width, -63 integer too
// long, -10006 required value empty, -10007 not an allowed value, -13002 not
// a valid date, -13004 date in a wrong form, -13006 not a number, -13009 a
// decimal point where an integer is required.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class CXString {
  public:
    CXString() = default;
    // width 0: growable; N > 0: at most N-1 bytes.
    explicit CXString(int width) : width_(width > 0 ? width : 0) {}
    // Copies take the other's width and text; assignments keep their own width
    // and cut the text to it.
    CXString(const CXString& other);
    CXString& operator=(const CXString& other);
    CXString(CXString&& other) noexcept;
    CXString& operator=(CXString&& other) noexcept;

    // Virtual operations, in this order (variants override one at a time).
    virtual ~CXString();
    // The value; "" when there is none. Valid until the next change.
    virtual const char* text() const;
    // Stores text. length is the caller's length of text (its strlen); it does
    // not cut the text: a growable value stores the whole text, a fixed-width
    // value refuses with -62 when both strlen(text) and length reach the width
    // and otherwise stores at most width-1 bytes. -10 when memory runs out.
    virtual int assign(const char* text, size_t length);
    // assign(text, strlen(text)); the slot the validating variants replace.
    virtual int set(const char* text);
    // No buffer or an empty text.
    virtual bool isEmpty() const;
    // Fixed width: zero-fills and keeps the buffer; growable: frees it.
    virtual void clear();

    // strcmp-like (unsigned bytes) against text; -1, 0 or 1. Null is "".
    int compare(const char* text) const;
    // Appends text; 0, -10 out of memory, -62 when a fixed-width value would
    // overflow (value unchanged). An empty text changes nothing.
    int append(const char* text);
    // The value as atoi reads it (saturating); "" gives 0.
    int toInt() const;
    // set("%d" of n), so the variant's validation applies.
    int setInt(int n);

    int width() const { return width_; }

  protected:
    // Writable buffer of the value, or null when there is none.
    char* buffer() { return buf_.get(); }

  private:
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;  // bytes allocated, terminator included
    int width_ = 0;
    char empty_[4] = {0, 0, 0, 0};
};

// Fixed widths.
class CXString256 : public CXString {
  public:
    CXString256() : CXString(256) {}
};
class CXString127 : public CXString {
  public:
    CXString127() : CXString(127) {}
};
class CXString64 : public CXString {
  public:
    CXString64() : CXString(64) {}
};
class CXString8 : public CXString {
  public:
    CXString8() : CXString(8) {}
};

// Refuses the empty text with -10006 and keeps the old value.
class CXRequiredString : public CXString {
  public:
    explicit CXRequiredString(int width = 256) : CXString(width) {}
    int set(const char* text) override;
};

// A name of the bytes '-'..'z' except '/', ':', ';', '<', '>', '?', '\',
// stored in lower case (width 64). Another byte: cleared, -10007. "" accepted.
class CXNameString : public CXString {
  public:
    CXNameString() : CXString(64) {}
    int set(const char* text) override;
};

// A decimal integer of at most 9 digits with an optional leading '-' (width
// 11). Trailing blanks/CR/LF are dropped before the checks (the caller's text
// is not changed). -13006 not a number, -13009 has a decimal point, -63 too
// long; the old value is kept on refusal. "" is accepted.
class CXIntString : public CXString {
  public:
    CXIntString() : CXString(11) {}
    int set(const char* text) override;
};

// A date YYYYMMDD (width 9). "Y/M/D" and "Y-M-D" (shorter than 12 bytes) are
// rewritten to YYYYMMDD. An invalid date: cleared, -13002 when the text is an
// integer, -13004 otherwise; a text that is not 8 digits: cleared, -13004.
// "" is accepted.
class CXDateString : public CXString {
  public:
    CXDateString() : CXString(9) {}
    int set(const char* text) override;
    // Slot 6: set from year, month and day texts. All empty: nothing, 0. Some
    // empty: -13002. Year over 4 bytes or month/day over 2: -62. Each part
    // must pass the CXIntString rule (its code). Then set("%04d%02d%02d").
    virtual int setParts(const char* year, const char* month, const char* day);
};

// A date-time YYYYMMDDhhmmss (width 15): 14 digits, a valid date, hhmm
// passing comCheckTime and seconds below 60; otherwise cleared, -10007.
// "Y/M/D" and "Y-M-D" (shorter than 12 bytes) are taken as that day at
// 000000. "" is accepted.
class CXDateTimeString : public CXString {
  public:
    CXDateTimeString() : CXString(15) {}
    int set(const char* text) override;
    // Slot 6: as CXDateString::setParts; the date-time made is the day at
    // 000000.
    virtual int setParts(const char* year, const char* month, const char* day);
};

// A comma-separated list (growable). next() walks its non-empty elements.
class CXListString : public CXString {
  public:
    CXListString() = default;

    // Stores the text and puts the walk at its start (set() comes here too).
    int assign(const char* text, size_t length) override;
    // True when the list has no non-empty element; puts the walk at the start.
    bool isEmpty() const override;
    // Frees the text and resets the walk.
    void clear() override;

    // The next non-empty element (at most 1023 bytes, cut between characters),
    // or null after the last one; the walk then starts again from the first.
    // The result is valid until the next call.
    const char* next();
    // Appends an element: set(element) when the list is empty, else
    // set(text + "," + element).
    int add(const char* element);

  private:
    static constexpr size_t kNoPos = static_cast<size_t>(-1);
    mutable size_t pos_ = kNoPos;  // byte index of the walk, kNoPos: none
    char token_[1024] = {};        // the current element: next() never allocates
};
