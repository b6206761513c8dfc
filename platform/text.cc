/*
 * Implements the Shift_JIS text helpers declared in text.h. The searches, the cut and the byte
 * replacement step a whole character at a time with comSjisCharLen or comSjisIsLead, so a trail
 * byte is never matched, replaced or split; comStrMarkerToBlank alone goes byte by byte. The char*
 * and std::string overloads share one private helper each (trimmedLength, isIntegerTrimmed,
 * isNumberTrimmed). The in-place number tests trim the caller's text before testing it.
 */
#include "platform/text.h"

#include <cstring>
#include <new>

namespace {

inline unsigned char lowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Compares pattern with the text at t, character by character: single bytes
// ignoring ASCII case, the two bytes of a two-byte character exactly (a trail
// byte such as 0x41 is not the letter 'A').
bool matchNoCase(const char* t, const char* pattern) {
    // n comes from the pattern and t advances by the same count; comStrFindNoCase has checked that
    // the text holds at least the pattern's length from t, so t never reads past its end.
    const char* p = pattern;
    while (*p) {
        size_t n = comSjisCharLen(p);
        if (n == 2) {
            if (t[0] != p[0] || t[1] != p[1]) return false;
        } else if (lowerAscii(static_cast<unsigned char>(*t)) !=
                   lowerAscii(static_cast<unsigned char>(*p))) {
            // lowerAscii leaves bytes of 0x80 and above as they are, so such a single byte still
            // has to match exactly.
            return false;
        }
        p += n;
        t += n;
    }
    return true;
}

bool isIntegerTrimmed(const char* p, size_t n) {
    // "" and "-" are not integers; "-12" is; "1-2" is not, since the sign is accepted only at
    // index 0.
    if (n == 0) return false;
    size_t i = 0;
    if (p[0] == '-') {
        if (n == 1) return false;
        i = 1;
    }
    for (; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

size_t trimmedLength(const char* text, size_t len) {
    // Only these three bytes are trimmed: a tab or any other control byte stays.
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' '))
        --len;
    return len;
}

// The number rule on a text that is already trimmed at its end.
bool isNumberTrimmed(const char* text, size_t len) {
    const char* dot = nullptr;
    // The loop keeps the last '.', so for "1.2.3" dot is at 3: the fraction "3" passes, and the
    // integer part "1.2" fails below.
    for (size_t i = 0; i < len; ++i)
        if (text[i] == '.') dot = text + i;
    if (!dot) return isIntegerTrimmed(text, len);
    size_t at = static_cast<size_t>(dot - text);
    // isIntegerTrimmed would accept "-5", so a sign right after the point is refused here: "1.-5"
    // is false.
    if (at + 1 < len && dot[1] == '-') return false;
    // An empty fraction fails, so "1." is false.
    if (!isIntegerTrimmed(dot + 1, len - at - 1)) return false;
    if (at >= 512) return false;
    // ".5" is a number; "-.5" is not, because its integer part "-" fails the test below.
    if (at == 0) return true;
    // The integer part is checked as its own text, trailing blanks dropped.
    return isIntegerTrimmed(text, trimmedLength(text, at));
}

}  // namespace

size_t comSjisCutPos(const char* text, size_t len, size_t limit) {
    // A null text gives 0; a limit at or past the length keeps the whole text.
    if (!text || limit >= len) return text ? len : 0;
    size_t pos = 0;
    while (pos < limit) {
        // A lead byte that is the last of the len bytes counts as one byte. Example: for 'a',
        // lead, trail (len 3) and limit 2, 'a' moves pos to 1, then the pair would end at 3 > 2,
        // so the result is 1.
        size_t n = (comSjisIsLead(static_cast<unsigned char>(text[pos])) && pos + 1 < len) ? 2 : 1;
        if (pos + n > limit) break;
        pos += n;
    }
    return pos;
}

int comStrFind(const char* text, const char* pattern) {
    if (!text || !pattern) return -1;
    size_t plen = std::strlen(pattern);
    // Matches are tried only at character starts; strncmp stops at the text's terminator, so a
    // pattern longer than the rest of the text simply fails.
    for (const char* p = text; *p; p += comSjisCharLen(p))
        if (std::strncmp(p, pattern, plen) == 0) return static_cast<int>(p - text);
    return -1;
}

int comStrFindNoCase(const char* text, const char* pattern) {
    if (!text || !pattern) return -1;
    size_t plen = std::strlen(pattern);
    size_t tlen = std::strlen(text);
    for (const char* p = text; *p; p += comSjisCharLen(p)) {
        // This bound keeps matchNoCase inside the text. An empty pattern matches at 0 of a
        // non-empty text; an empty text gives -1.
        if (static_cast<size_t>(p - text) + plen > tlen) break;
        if (matchNoCase(p, pattern)) return static_cast<int>(p - text);
    }
    return -1;
}

void comStrTrimRight(char* text) {
    if (!text) return;
    // With nothing to trim, this rewrites the existing terminator.
    text[trimmedLength(text, std::strlen(text))] = '\0';
}

void comStrTrimRight(std::string& text) {
    text.resize(trimmedLength(text.data(), text.size()));
}

bool comStrIsInteger(char* text) {
    if (!text) return false;
    // The trim stays even when the test fails: the caller's text loses its trailing blanks either
    // way.
    comStrTrimRight(text);
    return isIntegerTrimmed(text, std::strlen(text));
}

bool comStrIsInteger(std::string& text) {
    comStrTrimRight(text);
    return isIntegerTrimmed(text.data(), text.size());
}

bool comStrIsNumber(char* text) {
    if (!text) return false;
    comStrTrimRight(text);
    return isNumberTrimmed(text, std::strlen(text));
}

bool comStrIsNumber(std::string& text) {
    comStrTrimRight(text);
    return isNumberTrimmed(text.data(), text.size());
}

bool comStrIsIntegerN(const char* text, size_t len) {
    if (!text) return false;
    return isIntegerTrimmed(text, trimmedLength(text, len));
}

bool comStrIsNumberN(const char* text, size_t len) {
    if (!text) return false;
    return isNumberTrimmed(text, trimmedLength(text, len));
}

size_t comStrTrimmedLength(const char* text, size_t len) {
    return text ? trimmedLength(text, len) : 0;
}

void comStrReplaceByte(char* text, char from, char to) {
    if (!text) return;
    // Only the first byte of each character is compared, so a trail byte equal to from is skipped.
    for (char* p = text; *p; p += comSjisCharLen(p))
        if (*p == from) *p = to;
}

void comStrReplaceByte(std::string& text, char from, char to) {
    // Walks the bytes up to the size, so an embedded zero ends nothing early.
    size_t i = 0;
    while (i < text.size()) {
        // A lead byte that is the last byte of the string counts as a single byte and may itself
        // be replaced.
        if (comSjisIsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            i += 2;
            continue;
        }
        if (text[i] == from) text[i] = to;
        ++i;
    }
}

void comStrCopyN(std::string& out, const char* text, size_t n) {
    if (!text) {
        out.clear();
        return;
    }
    // Reading at most n+1 bytes lets comSjisCutPos see past the limit. For 'a', 'b', lead, trail
    // and n 3, len is 4, the pair at 2 would end at 4, and "ab" is kept; with len 3 the lead byte
    // would count as one byte and be copied alone.
    size_t len = strnlen(text, n + 1);
    try {
        // The copy is built before out changes, so text may point into out, and a failure leaves
        // no half-written result.
        std::string copy(text, comSjisCutPos(text, len, n));
        out.swap(copy);
    } catch (const std::bad_alloc&) {
        out.clear();  // out of memory: nothing rather than a wrong text
    }
}

void comStrMarkerToBlank(char* text, char marker) {
    if (!text) return;
    if (marker == 0) marker = '*';
    // Byte by byte, unlike the other scans: a trail byte equal to marker also becomes a blank.
    for (char* p = text; *p; ++p)
        if (*p == marker) *p = ' ';
}

void comStrMarkerToBlank(std::string& text, char marker) {
    if (marker == 0) marker = '*';
    for (char& c : text)
        if (c == marker) c = ' ';
}

uint64_t comHash64(const void* data, size_t n, uint64_t h) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        // FNV-1a: each byte is xored in first and then multiplied by the 64-bit FNV prime; the
        // product wraps modulo 2^64 as unsigned arithmetic does.
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}
