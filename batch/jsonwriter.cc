/*
 * Writes JSON to a FILE stream as its methods are called: containers are opened and closed, keys
 * are given, and values are written one at a time, so nothing is built in memory. A stack of
 * levels counts the members of each open container, which decides where commas and (in the
 * indented style) line breaks go. After key(), the afterKey_ flag keeps the value on the key's
 * line. Strings pass through Quote, which replaces bytes that are not UTF-8 with U+FFFD and
 * escapes control bytes. A value written at the top level ends with a newline.
 */
#include "batch/jsonwriter.h"

#include <cinttypes>

#include "platform/sjis.h"

namespace {

// Length of the valid UTF-8 sequence at s[i] (1..4), or 0 when the byte there
// starts none: overlong forms, surrogates and code points above U+10FFFF are
// not valid.
size_t utf8SequenceAt(std::string_view s, size_t i) {
    // Bytes are read as unsigned so that the comparisons against 0x80 and above hold for every
    // byte.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms, and F5 and above would pass U+10FFFF, so
    // the lead-byte ranges leave them out.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid, so each of its bytes in turn becomes
    // U+FFFD.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below 0x800 and so overlong; ED A0 80 decodes to
    // D800, a surrogate.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

CXJsonWriter::CXJsonWriter(FILE* out, Style style) : out_(out), style_(style) {}

void CXJsonWriter::Quote(std::string_view s, std::string& out) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8SequenceAt(s, i);
        // Only the one bad byte is replaced, so the byte after it is tried as the start of a new
        // sequence.
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is no UTF-8
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s.data() + i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void CXJsonWriter::write(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), out_);
}

void CXJsonWriter::newline() {
    if (style_ != kIndented) return;
    std::string s = "\n";
    s.append(levels_.size() * 2, ' ');
    write(s);
}

void CXJsonWriter::beforeValue() {
    // A value that follows key() gets neither a comma nor a line break.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    // The test uses the old count, so the first member gets no comma and each later one does.
    if (levels_.back().count++ > 0) write(",");
    newline();
}

void CXJsonWriter::afterValue() {
    if (levels_.empty()) write("\n");  // a whole value at the top: one line ends
}

void CXJsonWriter::key(const char* name) {
    beforeValue();
    std::string s;
    Quote(name ? name : "", s);
    s += style_ == kIndented ? ": " : ":";
    write(s);
    afterKey_ = true;
}

void CXJsonWriter::beginObject() {
    beforeValue();
    write("{");
    levels_.push_back({true, 0});
}

void CXJsonWriter::beginArray() {
    beforeValue();
    write("[");
    levels_.push_back({false, 0});
}

void CXJsonWriter::endObject() {
    // An empty container closes right after it opened, as "{}". Any other container gets a line
    // break first, indented to the parent's depth because the level has already been popped.
    const bool any = !levels_.empty() && levels_.back().count > 0;
    if (!levels_.empty()) levels_.pop_back();
    if (any) newline();
    write("}");
    afterValue();
}

void CXJsonWriter::endArray() {
    const bool any = !levels_.empty() && levels_.back().count > 0;
    if (!levels_.empty()) levels_.pop_back();
    if (any) newline();
    write("]");
    afterValue();
}

void CXJsonWriter::text(std::string_view utf8) {
    beforeValue();
    std::string s;
    Quote(utf8, s);
    write(s);
    afterValue();
}

void CXJsonWriter::sjisText(const char* sjis) {
    std::string utf8;
    (void)comSjisToUtf8(sjis, utf8);  // out of memory leaves it empty: an empty text
    text(utf8);
}

void CXJsonWriter::number(int64_t n) {
    beforeValue();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, n);
    write(buf);
    afterValue();
}

void CXJsonWriter::boolean(bool b) {
    beforeValue();
    write(b ? "true" : "false");
    afterValue();
}

void CXJsonWriter::null() {
    beforeValue();
    write("null");
    afterValue();
}

// key() sets afterKey_, so the value that follows lands on the key's line.
void CXJsonWriter::textMember(const char* name, std::string_view utf8) {
    key(name);
    text(utf8);
}

void CXJsonWriter::numberMember(const char* name, int64_t n) {
    key(name);
    number(n);
}

void CXJsonWriter::booleanMember(const char* name, bool b) {
    key(name);
    boolean(b);
}
