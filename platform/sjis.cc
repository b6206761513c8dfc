#include "platform/sjis.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/result.h"

namespace {

// A JIS code that no table holds: what unknown codes of the extension area become.
constexpr unsigned kNoJis = 0x151A;

// JIS codes the intermediate lookup covers: rows 0x21-0x97, cells 0x21-0x7E.
constexpr unsigned kFirstRow = 0x21;
constexpr unsigned kLastRow = 0x97;
constexpr unsigned kCells = 94;

// The strict byte ranges of valid Shift_JIS. Deliberately not comSjisIsLead:
// that one also takes 0x80, 0xA0 and 0xFD-0xFF as lead bytes so that text scans
// step over them, while the converter drops them.
bool IsLead(unsigned c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsTrail(unsigned c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

// Position of a double-byte code in the sequence of all valid codes (188 per
// lead byte), so that ranges of codes can be matched up in order.
unsigned Ordinal(unsigned code) {
    unsigned trail = code & 0xFF;
    return (code >> 8) * 188 + trail - 0x40 - (trail > 0x7F ? 1 : 0);
}
unsigned FromOrdinal(unsigned n) {
    unsigned trail = n % 188 + 0x40;
    if (trail >= 0x7F) ++trail;
    return (n / 188) << 8 | trail;
}

// The ordinary Shift_JIS arithmetic, both ways (row << 8 | cell).
unsigned SjisToJisPlain(unsigned lead, unsigned trail) {
    unsigned row = 0x21 + 2 * (lead < 0xE0 ? lead - 0x81 : lead - 0xC1);
    if (trail >= 0x9F) return (row + 1) << 8 | (trail - 0x7E);
    return row << 8 | (trail - 0x1F - (trail > 0x7F ? 1 : 0));
}
unsigned JisToSjis(unsigned jis) {
    unsigned r = (jis >> 8) - 0x21;
    unsigned c = (jis & 0xFF) - 0x21;
    unsigned lead = (r >> 1) + (r < 62 ? 0x81 : 0xC1);
    unsigned trail = (r & 1) ? c + 0x9F : c + 0x40 + (c >= 0x3F ? 1 : 0);
    return lead << 8 | trail;
}

// The JIS code looked up for a double-byte code. The IBM extensions
// (0xFA40-0xFC4B) are the characters of the NEC special and NEC-selected IBM
// rows under other codes; they are looked up under those codes, so they come
// back from Unicode as their NEC equivalents. The user-defined area and the
// rest of lead bytes 0xF0-0xFC map to nothing.
unsigned SjisToJis(unsigned lead, unsigned trail) {
    if (lead < 0xF0) return SjisToJisPlain(lead, trail);
    unsigned code = lead << 8 | trail;
    if (code >= 0xFA40 && code <= 0xFA49) return 0x7C71 + (code - 0xFA40);
    if (code >= 0xFA4A && code <= 0xFA53) return 0x2D35 + (code - 0xFA4A);
    if (code >= 0xFA54 && code <= 0xFA57) return 0x7C7B + (code - 0xFA54);
    switch (code) {
        case 0xFA58:
            return 0x2D6A;
        case 0xFA59:
            return 0x2D62;
        case 0xFA5A:
            return 0x2D64;
        case 0xFA5B:
            return 0x2D7A;
        default:
            break;
    }
    if (code >= 0xFA5C && code <= 0xFC4B) {
        unsigned nec = FromOrdinal(Ordinal(0xED40) + Ordinal(code) - Ordinal(0xFA5C));
        return SjisToJisPlain(nec >> 8, nec & 0xFF);
    }
    return kNoJis;
}

// Lookup arrays built once from the tables, so that a conversion is linear in
// the length of the text. They give what the tables give: the first entry wins.
struct Index {
    // JIS code -> Unicode (the intermediate form's lookup).
    uint16_t jisToUni[(kLastRow - kFirstRow + 1) * kCells];
    // Shift_JIS code -> Unicode: double-byte codes at lead << 8 | trail, the
    // half-width katakana at their byte; 0 where the code is dropped.
    uint16_t sjisToUni[0x10000];
    // Unicode -> Shift_JIS code, a single byte when below 0x100; 0 = dropped.
    uint16_t uniToSjis[0x10000];

    Index();
    unsigned JisToUni(unsigned jis) const {
        unsigned row = jis >> 8, cell = jis & 0xFF;
        if (row < kFirstRow || row > kLastRow || cell < 0x21 || cell > 0x7E) return 0;
        return jisToUni[(row - kFirstRow) * kCells + cell - 0x21];
    }
};

Index::Index() : jisToUni(), sjisToUni(), uniToSjis() {
    for (const unsigned char(*e)[4] = comSjisJisTable; (*e)[0] || (*e)[1]; ++e) {
        unsigned row = (*e)[0], cell = (*e)[1], uni = (*e)[2] << 8 | (*e)[3];
        if (row < kFirstRow || row > kLastRow || cell < 0x21 || cell > 0x7E) continue;
        uint16_t& slot = jisToUni[(row - kFirstRow) * kCells + cell - 0x21];
        if (!slot) slot = static_cast<uint16_t>(uni);
        uint16_t& back = uniToSjis[uni];
        if (!back) back = static_cast<uint16_t>(JisToSjis(row << 8 | cell));
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLead(lead)) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (IsTrail(trail))
                sjisToUni[lead << 8 | trail] =
                    static_cast<uint16_t>(JisToUni(SjisToJis(lead, trail)));
        }
    }
    // The single-byte table holds the Roman set and then the katakana; the
    // katakana part starts where the byte values start again.
    bool kana = false;
    unsigned prev = 0;
    for (const unsigned char(*e)[3] = comSjisByteTable; (*e)[0]; ++e) {
        unsigned byte = (*e)[0], uni = (*e)[1] << 8 | (*e)[2];
        if (byte <= prev) kana = true;
        prev = byte;
        if (kana) {
            // A lookup by byte in katakana mode skips entries with a high byte of 0.
            if ((*e)[1] && byte >= 0x21 && byte <= 0x5F && !sjisToUni[byte + 0x80])
                sjisToUni[byte + 0x80] = static_cast<uint16_t>(uni);
            if (!uniToSjis[uni]) uniToSjis[uni] = static_cast<uint16_t>(byte + 0x80);
        } else if (uni >= 0x80 && !uniToSjis[uni]) {
            // U+00A5 and U+203E; the ASCII part is copied without a lookup.
            uniToSjis[uni] = static_cast<uint16_t>(byte);
        }
    }
}

const Index& TheIndex() {
    static const Index index;
    return index;
}

char* PutUtf8(char* o, unsigned u) {
    if (u < 0x80) {
        *o++ = static_cast<char>(u);
    } else if (u < 0x800) {
        *o++ = static_cast<char>(0xC0 | u >> 6);
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *o++ = static_cast<char>(0xE0 | u >> 12);
        *o++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    return o;
}

// Shift_JIS text (not empty) to UTF-8. May throw std::bad_alloc.
void SjisToUtf8(const char* text, std::string& result) {
    const Index& index = TheIndex();
    size_t len = std::strlen(text);
    // Every character grows to at most three bytes.
    result.resize(3 * len);
    char* o = result.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (unsigned c = *p) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            ++p;
            continue;
        }
        unsigned u;
        if (IsLead(c) && IsTrail(p[1])) {  // p[1] is at most the terminator
            u = index.sjisToUni[c << 8 | p[1]];
            p += 2;
        } else {
            u = index.sjisToUni[c];  // katakana; 0 for a byte that is not Shift_JIS
            ++p;
        }
        if (u) o = PutUtf8(o, u);
    }
    result.resize(static_cast<size_t>(o - result.data()));
}

// UTF-8 text (not empty) to Shift_JIS. May throw std::bad_alloc.
void Utf8ToSjis(const char* text, std::string& result) {
    const Index& index = TheIndex();
    // No character grows.
    result.resize(std::strlen(text));
    char* o = result.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (unsigned c = *p++) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        unsigned more, u = 0, least = 0;
        if (c < 0xC0) continue;  // a stray continuation byte
        if (c < 0xE0) {
            more = 1;
            u = c & 0x1F;
            least = 0x80;
        } else if (c < 0xF0) {
            more = 2;
            u = c & 0x0F;
            least = 0x800;
        } else if (c < 0xF8) {
            more = 3;
        } else if (c < 0xFC) {
            more = 4;
        } else if (c < 0xFE) {
            more = 5;
        } else {
            continue;
        }
        // Stops at the terminator, which is no continuation byte.
        unsigned got = 0;
        for (; got < more && (*p & 0xC0) == 0x80; ++got) u = u << 6 | (*p++ & 0x3F);
        // Cut short, four bytes or more, or overlong: dropped.
        if (got < more || more > 2 || u < least) continue;
        unsigned code = index.uniToSjis[u];
        if (!code) continue;
        if (code > 0xFF) *o++ = static_cast<char>(code >> 8);
        *o++ = static_cast<char>(code & 0xFF);
    }
    result.resize(static_cast<size_t>(o - result.data()));
}

// Converts into a fresh string, so that text may point into out; a null or
// empty text gives "", a lack of memory -10 and an empty out.
int Convert(const char* text, std::string& out, void (*convert)(const char*, std::string&)) {
    try {
        std::string result;
        if (text && *text) convert(text, result);
        out = std::move(result);
        return 0;
    } catch (const std::bad_alloc&) {
        out.clear();
        return kRcNoMemory;
    }
}

}  // namespace

int comSjisToUtf8(const char* text, std::string& out) {
    return Convert(text, out, SjisToUtf8);
}

int comUtf8ToSjis(const char* text, std::string& out) {
    return Convert(text, out, Utf8ToSjis);
}
