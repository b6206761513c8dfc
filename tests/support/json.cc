/*
 * Parses JSON text by recursive descent: ParseJson resets the output and hands the text to a
 * Reader, whose Document parses one value and then allows only white space. Value dispatches on
 * the first non-space byte, and each parser advances the shared offset pos_ and fills its Json in
 * place. The first step that fails calls Fail, and every caller then just returns false, so the
 * error names the innermost fault and the offset where parsing stopped. Lookups return a shared
 * null value instead of failing.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace acctest {

namespace {

// Built once on first use; returning it by reference lets chains such as doc["a"][0] run over
// missing parts without a check at each step.
const Json& NullJson() {
    static const Json kNullValue;
    return kNullValue;
}

// Holds a reference, so the text must outlive the Reader.
class Reader {
  public:
    explicit Reader(const std::string& s) : s_(s) {}

    bool Document(Json* out, std::string* error) {
        // Trailing white space is skipped only after a value parsed; "1 2" fails at byte 2 with
        // "text after the value".
        if (!Value(out, 0) || (Space(), pos_ != s_.size())) {
            if (why_.empty()) why_ = "text after the value";
            *error = why_ + " at byte " + std::to_string(pos_);
            return false;
        }
        return true;
    }

  private:
    // Only the first reason sticks, and that is the innermost one, since callers merely return
    // false.
    bool Fail(const char* why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    void Space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // compare near the end sees only the bytes left, so "tru" fails; "truex" passes here and fails
    // at the next separator or end check.
    bool Literal(const char* word) {
        const std::string w = word;
        if (s_.compare(pos_, w.size(), w) != 0) return Fail("bad literal");
        pos_ += w.size();
        return true;
    }

    bool Value(Json* out, int depth) {
        // Array and Object pass depth + 1, so values nest at most 200 levels below the top one,
        // which bounds the recursion.
        if (depth > 200) return Fail("nested too deep");
        Space();
        if (pos_ >= s_.size()) return Fail("value missing");
        const char c = s_[pos_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out->kind = Json::kString;
            return String(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->kind = Json::kBool;
            out->b = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->kind = Json::kNull;
            return Literal("null");
        }
        // Any other byte, such as '}' or 'x', fails here as "bad number".
        return Number(out);
    }

    bool Number(Json* out) {
        const size_t start = pos_;
        auto digits = [&] {
            const size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        // A leading '0' takes no more digits, so in "01" the '1' is left over and fails the
        // caller's next check; "-", "1." and "1e" fail here.
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return Fail("bad number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return Fail("bad fraction");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return Fail("bad exponent");
        }
        out->kind = Json::kNumber;
        // text keeps the digits as written, which a double may round; number is strtod of that
        // same text.
        out->text = s_.substr(start, pos_ - start);
        out->number = std::strtod(out->text.c_str(), nullptr);
        return true;
    }

    // Encodes a code point in 1 to 4 bytes; e.g. 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    static void PutUtf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads four hex digits of either case, most significant first: "00e9" gives 0xE9. pos_ passes
    // each digit before it is checked.
    bool Hex4(uint32_t* out) {
        if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
        *out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) return Fail("bad \\u escape");
            *out = *out * 16 + static_cast<uint32_t>(v);
        }
        return true;
    }

    // One UTF-8 sequence of the input, checked, appended to out.
    bool Utf8(std::string* out) {
        // Bytes are read as unsigned so the range tests work where char is signed; Utf8 is entered
        // only on a byte of 0x80 or more, so pos_ is in bounds.
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s_[k]); };
        const unsigned char c = b(pos_);
        size_t n;
        uint32_t cp;
        // Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes, fail at once; cp
        // starts with the lead byte's payload bits.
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
            return Fail("invalid UTF-8");
        }
        if (pos_ + n > s_.size()) return Fail("invalid UTF-8");
        for (size_t k = 1; k < n; ++k) {
            if ((b(pos_ + k) & 0xC0) != 0x80) return Fail("invalid UTF-8");
            cp = (cp << 6) | (b(pos_ + k) & 0x3F);
        }
        // Rejects overlong 3- and 4-byte forms, values past 0x10FFFF reachable from lead 0xF4, and
        // encoded surrogates; starting 2-byte leads at 0xC2 already excluded their overlong forms.
        if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return Fail("invalid UTF-8");
        out->append(s_, pos_, n);
        pos_ += n;
        return true;
    }

    bool String(std::string* out) {
        ++pos_;  // the opening quote
        for (;;) {
            if (pos_ >= s_.size()) return Fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // JSON requires bytes below 0x20 to be escaped, so a raw tab or newline inside a
            // string fails.
            if (c < 0x20) return Fail("control character in a string");
            if (c >= 0x80) {
                if (!Utf8(out)) return false;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) return Fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!Hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t lo;
                        if (s_.compare(pos_, 2, "\\u") != 0) return Fail("lone surrogate");
                        pos_ += 2;
                        if (!Hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return Fail("lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return Fail("lone surrogate");
                    }
                    PutUtf8(cp, out);
                    break;
                }
                default:
                    return Fail("bad escape");
            }
        }
    }

    bool Array(Json* out, int depth) {
        out->kind = Json::kArray;
        ++pos_;
        Space();
        // The empty form is accepted only right after '['; "[1,]" fails with "bad number" at byte
        // 3.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            Json item;
            if (!Value(&item, depth + 1)) return false;
            out->items.push_back(std::move(item));
            Space();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return Fail("',' or ']' expected");
        }
    }

    bool Object(Json* out, int depth) {
        out->kind = Json::kObject;
        ++pos_;
        Space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            Space();
            // A trailing comma, as in {"a":1,}, fails here.
            if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("member name expected");
            std::string name;
            if (!String(&name)) return false;
            // A repeated name fails the whole text instead of keeping one of the values.
            if (out->members.count(name)) return Fail("member named twice");
            Space();
            if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("':' expected");
            ++pos_;
            Json value;
            if (!Value(&value, depth + 1)) return false;
            // order keeps names in the order they appear; members is sorted by name.
            out->order.push_back(name);
            out->members.emplace(name, std::move(value));
            Space();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return Fail("',' or '}' expected");
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
    std::string why_;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? NullJson() : it->second;
}

const Json& Json::operator[](size_t index) const {
    return index < items.size() ? items[index] : NullJson();
}

bool ParseJson(const std::string& text, Json* out, std::string* error) {
    *out = Json();
    Reader reader(text);
    return reader.Document(out, error);
}

Json ParsedJson(const std::string& text) {
    Json doc;
    std::string error;
    // EXPECT_TRUE does not stop the test, so after a failed parse the value returned may be
    // partial or null.
    EXPECT_TRUE(ParseJson(text, &doc, &error)) << error << "\n" << text;
    return doc;
}

}  // namespace acctest
