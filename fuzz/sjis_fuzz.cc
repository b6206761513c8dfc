// Shift_JIS <-> UTF-8 conversion, both ways. The input (up to its first NUL,
// as the functions read it) is taken once as Shift_JIS and once as UTF-8.
//  - UTF-8 results are well-formed: one to three bytes a character, no
//    overlong forms, no surrogates; Shift_JIS results are well-formed: every
//    byte from 0x80 up is a half-width katakana or the lead byte of a pair;
//  - ASCII text passes both ways unchanged; results are no longer than the
//    buffers the conversions are sized by;
//  - round trips are stable: a character that came out of one conversion
//    goes through the other and back to itself, so converting the result of
//    a round trip again changes nothing;
//  - converting a text into the string that holds it gives what converting
//    a copy gives.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/sjis.h"

namespace {

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s.substr(0, 64)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Position of the first fault of a UTF-8 text, or npos.
size_t Utf8Fault(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || i + n > s.size()) return i;
        unsigned cp = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < n; ++k) {
            unsigned t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return i;
            cp = cp << 6 | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800)) return i;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return i;                    // surrogate
        if (cp == 0) return i;                                          // a NUL inside
        i += n;
    }
    return std::string::npos;
}

size_t SjisFault(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned c = static_cast<unsigned char>(s[i]);
        if (c == 0) return i;
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (!lead || i + 1 >= s.size()) return i;
        unsigned t = static_cast<unsigned char>(s[i + 1]);
        if (t < 0x40 || t > 0xFC || t == 0x7F) return i;
        ++i;
    }
    return std::string::npos;
}

bool Ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string ToUtf8(const std::string& s) {
    std::string out;
    FUZZ_CHECK(comSjisToUtf8(s.c_str(), out) == 0, "comSjisToUtf8 failed");
    FUZZ_CHECK(Utf8Fault(out) == std::string::npos, "not UTF-8: " + Hex(out) + " from " + Hex(s));
    FUZZ_CHECK(out.size() <= 3 * s.size(), "UTF-8 longer than its buffer");
    std::string same = s;
    FUZZ_CHECK(comSjisToUtf8(same.c_str(), same) == 0 && same == out,
               "comSjisToUtf8 into its own input differs");
    return out;
}

std::string ToSjis(const std::string& u) {
    std::string out;
    FUZZ_CHECK(comUtf8ToSjis(u.c_str(), out) == 0, "comUtf8ToSjis failed");
    FUZZ_CHECK(SjisFault(out) == std::string::npos,
               "not Shift_JIS: " + Hex(out) + " from " + Hex(u));
    FUZZ_CHECK(out.size() <= u.size(), "Shift_JIS longer than its buffer");
    std::string same = u;
    FUZZ_CHECK(comUtf8ToSjis(same.c_str(), same) == 0 && same == out,
               "comUtf8ToSjis into its own input differs");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));

    // As Shift_JIS.
    const std::string u = ToUtf8(text);
    if (Ascii(text)) FUZZ_CHECK(u == text, "ASCII changed on its way to UTF-8");
    const std::string s2 = ToSjis(u);
    const std::string u2 = ToUtf8(s2);
    FUZZ_CHECK(u2 == u, "UTF-8 of " + Hex(text) + " does not come back: " + Hex(u) + " -> " +
                            Hex(s2) + " -> " + Hex(u2));
    FUZZ_CHECK(ToSjis(u2) == s2, "Shift_JIS round trip not stable for " + Hex(text));

    // As UTF-8.
    const std::string s = ToSjis(text);
    if (Ascii(text)) FUZZ_CHECK(s == text, "ASCII changed on its way to Shift_JIS");
    const std::string back = ToUtf8(s);
    const std::string again = ToSjis(back);
    FUZZ_CHECK(again == s, "Shift_JIS of " + Hex(text) + " does not come back: " + Hex(s) +
                               " -> " + Hex(back) + " -> " + Hex(again));
    FUZZ_CHECK(ToUtf8(again) == back, "UTF-8 round trip not stable for " + Hex(text));
    return 0;
}
