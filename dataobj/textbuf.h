// Growable text buffer of the SQL and log writers: statements and messages are
// built in it piece by piece. Texts are Shift_JIS; the cutting operations never
// split a two-byte character.
//
// Result codes: -3 out of memory, -30 text too long for a fixed width (a width
// is optional; every use in this program is growable). A refused operation
// leaves the old text.
#pragma once

#include <cstddef>
#include <memory>

class CXTextBuf {
  public:
    CXTextBuf() = default;
    // width 0: growable; N > 0: at most N-1 bytes.
    explicit CXTextBuf(int width) : width_(width > 0 ? width : 0) {}
    CXTextBuf(const CXTextBuf& other);
    CXTextBuf& operator=(const CXTextBuf& other);

    // Virtual operations, in this order.
    virtual ~CXTextBuf();
    // The text; "" when there is none. Valid until the next change.
    virtual const char* text() const;
    // Stores exactly the first count bytes of text (fewer when text ends
    // before). Fixed width: -30 when both the text and count reach the width.
    virtual int assign(const char* text, size_t count);
    virtual int set(const char* text);
    // Stores text whole when it is at most limit bytes; otherwise its first
    // limit - strlen(suffix) bytes, cut between characters, followed by suffix.
    virtual int setCutBytes(const char* text, size_t limit, const char* suffix);
    // Stores text; when it has more than limit - strlen(suffix) characters (a
    // two-byte character counts one), only that many followed by suffix.
    virtual int setCutChars(const char* text, size_t limit, const char* suffix);
    virtual bool isEmpty() const;
    // Fixed width: zero-fills and keeps the buffer; growable: frees it.
    virtual void clear();

    // Appends text; -3 out of memory, -30 when a fixed width would overflow.
    int append(const char* text);
    // Replaces the text with the formatted result (the whole of it). Unlike the
    // other operations it clears before storing, so a failure can leave the
    // text empty: -99 (a format the C library cannot render) always does, -3
    // when memory runs out after the old text was dropped.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Cuts the text to at most limit bytes, between characters.
    void cutBytes(size_t limit);
    // Drops leading characters until at most count bytes remain.
    void keepLastBytes(size_t count);
    // comStrReplaceByte on the text.
    void replaceByte(char from, char to);
    // comStrTrimRight on the text.
    void trimRight();

    size_t length() const;
    int width() const { return width_; }

  private:
    int store(const char* bytes, size_t n);
    int storeCut(const char* text, size_t keep, const char* suffix);

    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;  // bytes allocated, terminator included
    int width_ = 0;
    char empty_[4] = {0, 0, 0, 0};
};
