// Small functions on Shift_JIS byte texts.
//
// Lead-byte rule: a byte of 0x80 or above that is not in 0xA1..0xDF (the
// one-byte katakana) starts a two-byte character; the byte after it belongs to
// the same character. Every function here that scans, cuts or replaces steps
// over whole characters, so it never matches or changes the second byte of a
// two-byte character (0x95 0x5C must not be taken for a '\').
//
// Conventions:
//   - Input texts are const char*; a null text is the empty text unless a
//     function says otherwise.
//   - Positions are byte indexes into the text; -1 means "not found".
//   - Functions that change a text in place take char* (a null text is left
//     alone); std::string overloads do the same on a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when c starts a two-byte character.
inline bool comSjisIsLead(unsigned char c) {
    return c >= 0x80 && (c < 0xA1 || c > 0xDF);
}

// Bytes of the character at p: 0 at the terminator, 2 for a lead byte that is
// followed by a byte, 1 otherwise (a lead byte right before the terminator is
// a broken character and counts as one byte so that scans stop at the end).
inline size_t comSjisCharLen(const char* p) {
    if (*p == '\0') return 0;
    return (comSjisIsLead(static_cast<unsigned char>(*p)) && p[1] != '\0') ? 2 : 1;
}

// The largest cut position <= limit that does not split a two-byte character
// of text (which holds len bytes).
size_t comSjisCutPos(const char* text, size_t len, size_t limit);

// First character start of text where pattern matches byte for byte, or -1.
// -1 for a null text or pattern; an empty pattern matches at 0 of a non-empty
// text.
int comStrFind(const char* text, const char* pattern);

// Like comStrFind, but ASCII letters match regardless of case (the bytes of a
// two-byte character are compared exactly: they are not letters).
int comStrFindNoCase(const char* text, const char* pattern);

// Removes trailing line feeds, carriage returns and blanks in place.
void comStrTrimRight(char* text);
void comStrTrimRight(std::string& text);

// Trims the text in place (comStrTrimRight), then: true when the rest is not
// empty and is digits, optionally after one leading '-' followed by at least
// one digit. A null text is false.
bool comStrIsInteger(char* text);
bool comStrIsInteger(std::string& text);

// A decimal number: an integer, optionally with one decimal point followed by
// a digits-only fraction (".5" and "-1.5" are numbers; "1.", "1.-5", "1.2.3"
// are not). Trims trailing blanks/CR/LF of the text in place.
bool comStrIsNumber(char* text);
bool comStrIsNumber(std::string& text);

// The same tests on the first len bytes of text, without changing it (and
// without a copy): trailing blanks/CR/LF of those bytes are ignored.
bool comStrIsIntegerN(const char* text, size_t len);
bool comStrIsNumberN(const char* text, size_t len);
// len minus the trailing line feeds, carriage returns and blanks of the first
// len bytes of text.
size_t comStrTrimmedLength(const char* text, size_t len);

// Every byte equal to from that is not the second byte of a two-byte character
// becomes to; in place.
void comStrReplaceByte(char* text, char from, char to);
void comStrReplaceByte(std::string& text, char from, char to);

// out = at most the first n bytes of text (a null text gives ""). A two-byte
// character that would be cut in half is left out whole. Out of memory
// leaves out empty.
void comStrCopyN(std::string& out, const char* text, size_t n);

// Every byte equal to marker ('*' when marker is 0) becomes a blank; in place,
// byte by byte. Lets a path with blanks travel as one command-line argument.
void comStrMarkerToBlank(char* text, char marker = 0);
void comStrMarkerToBlank(std::string& text, char marker = 0);

// 64-bit FNV-1a hash of n bytes, continuing from h (kComHashStart for a new
// hash), so a text read in pieces hashes as a whole. Not a secure hash: it
// tells contents and names apart, it does not resist a forger.
inline constexpr uint64_t kComHashStart = 14695981039346656037ull;
uint64_t comHash64(const void* data, size_t n, uint64_t h = kComHashStart);
