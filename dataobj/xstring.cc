#include "dataobj/xstring.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/date.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// Reads "<int><sep><int><sep><int>" as sscanf("%d/%d/%d") would; parts that
// are missing stay 0. Numbers saturate instead of overflowing.
void readThree(const char* s, char sep, int out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*s != sep) return;
            ++s;
        }
        char* end = nullptr;
        long v = std::strtol(s, &end, 10);
        if (end == s) return;
        out[i] = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
        s = end;
    }
}

// "%04d%02d%02d" into out (room for any three ints).
constexpr size_t kDateBuf = 48;
void formatDate(int y, int m, int d, char (&out)[kDateBuf]) {
    std::snprintf(out, sizeof out, "%04d%02d%02d", y, m, d);
}

// A slash or hyphen form of a date ("2024/2/9", "2024-02-09") shorter than 12
// bytes, rewritten to YYYYMMDD; false when the text is not in such a form.
bool rewriteDateForm(const char* t, char (&out)[kDateBuf]) {
    if (strnlen(t, 12) >= 12) return false;
    char sep = 0;
    if (std::strchr(t, '/'))
        sep = '/';
    else if (std::strchr(t, '-'))
        sep = '-';
    else
        return false;
    int p[3];
    readThree(t, sep, p);
    formatDate(p[0], p[1], p[2], out);
    return true;
}

bool allDigits(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return s[n] == '\0';
}

// Checks year, month and day texts for setParts; on success out is the date
// YYYYMMDD, or "" when all three are empty.
int dateFromParts(const char* year, const char* month, const char* day, char (&out)[kDateBuf]) {
    const char* parts[3] = {year ? year : "", month ? month : "", day ? day : ""};
    int empties = 0;
    for (const char* p : parts) empties += (*p == '\0');
    out[0] = '\0';
    if (empties == 3) return 0;
    if (empties > 0) return kRcBadDate;
    if (std::strlen(parts[0]) > 4 || std::strlen(parts[1]) > 2 || std::strlen(parts[2]) > 2)
        return kRcTooLong;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        CXIntString n;
        int ret = n.set(parts[i]);
        if (ret != 0) return ret;
        v[i] = n.toInt();
    }
    formatDate(v[0], v[1], v[2], out);
    return 0;
}

}  // namespace

// ---- CXString

CXString::CXString(const CXString& other) : width_(other.width_) {
    if (other.buf_) {
        buf_.reset(new char[other.cap_]);
        std::memcpy(buf_.get(), other.buf_.get(), other.cap_);
        cap_ = other.cap_;
    }
}

// Assignment keeps the target's width: a value assigned from a wider one is cut
// between characters, as assign() with a short length would.
CXString& CXString::operator=(const CXString& other) {
    if (this != &other) {
        // -10 leaves the old value; an assignment operator has no result to give.
        (void)CXString::assign(other.text(), 0);
    }
    return *this;
}

CXString::CXString(CXString&& other) noexcept
    : buf_(std::move(other.buf_)), cap_(other.cap_), width_(other.width_) {
    other.cap_ = 0;
}

CXString& CXString::operator=(CXString&& other) noexcept {
    if (this == &other) return *this;
    if (width_ != other.width_) return *this = static_cast<const CXString&>(other);
    buf_ = std::move(other.buf_);
    cap_ = other.cap_;
    other.cap_ = 0;
    return *this;
}

CXString::~CXString() = default;

const char* CXString::text() const {
    return buf_ ? buf_.get() : empty_;
}

int CXString::assign(const char* text, size_t length) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    try {
        if (width_ > 0) {
            const size_t n = static_cast<size_t>(width_);
            if (len >= n && length >= n) return kRcTooLong;
            if (!buf_) {
                buf_.reset(new char[n]());
                cap_ = n;
            }
            // Cut between characters; memmove since text may lie in the buffer.
            size_t keep = comSjisCutPos(text, len, n - 1);
            std::memmove(buf_.get(), text, keep);
            buf_[keep] = '\0';
            return 0;
        }
        if (buf_ && cap_ > len) {
            std::memmove(buf_.get(), text, len + 1);
            return 0;
        }
        std::unique_ptr<char[]> fresh(new char[len + 1]);
        std::memcpy(fresh.get(), text, len + 1);
        buf_.swap(fresh);
        cap_ = len + 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXString::set(const char* text) {
    return assign(text, text ? std::strlen(text) : 0);
}

bool CXString::isEmpty() const {
    return !buf_ || buf_[0] == '\0';
}

void CXString::clear() {
    if (width_ > 0) {
        if (buf_) std::memset(buf_.get(), 0, cap_);
        return;
    }
    buf_.reset();
    cap_ = 0;
}

int CXString::compare(const char* text) const {
    int r = std::strcmp(this->text(), text ? text : "");  // strcmp compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CXString::append(const char* text) {
    if (!text || !*text) return 0;
    if (!buf_) return assign(text, std::strlen(text));
    size_t cur = std::strlen(buf_.get());
    size_t add = std::strlen(text);
    if (width_ > 0) {
        if (cur + add >= static_cast<size_t>(width_)) return kRcTooLong;
        std::memmove(buf_.get() + cur, text, add + 1);
        return 0;
    }
    if (cap_ > cur + add) {
        std::memmove(buf_.get() + cur, text, add);
        buf_[cur + add] = '\0';
        return 0;
    }
    try {
        std::unique_ptr<char[]> fresh(new char[cur + add + 1]);
        std::memcpy(fresh.get(), buf_.get(), cur);
        std::memcpy(fresh.get() + cur, text, add);  // text may be our own buffer: still alive
        fresh[cur + add] = '\0';
        buf_.swap(fresh);
        cap_ = cur + add + 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

int CXString::toInt() const {
    long v = std::strtol(text(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int CXString::setInt(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    return set(buf);
}

// ---- CXRequiredString

int CXRequiredString::set(const char* text) {
    if (!text || !*text) return kRcEmpty;
    return CXString::set(text);
}

// ---- CXNameString

int CXNameString::set(const char* text) {
    int ret = CXString::set(text);
    if (ret != 0) return ret;
    char* p = buffer();
    if (!p) return 0;
    for (; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool allowed = c >= '-' && c <= 'z' && c != '/' && c != ':' && c != ';' && c != '<' &&
                       c != '>' && c != '?' && c != '\\';
        if (!allowed) {
            clear();
            return kRcNotChoice;
        }
        if (c >= 'A' && c <= 'Z') *p = static_cast<char>(c - 'A' + 'a');
    }
    return 0;
}

// ---- CXIntString
//
// The validating sets judge the caller's text in place and copy only what
// they store, so that a refusal of a long text never needs memory.

int CXIntString::set(const char* text) {
    if (!text || !*text) return CXString::set(text);
    const size_t len = comStrTrimmedLength(text, std::strlen(text));
    if (!comStrIsNumberN(text, len)) return kRcNotIntText;
    if (std::memchr(text, '.', len)) return kRcIntFraction;
    if (len >= (text[0] == '-' ? 11u : 10u)) return kRcIntTooLong;
    char digits[12];
    std::memcpy(digits, text, len);
    digits[len] = '\0';
    return CXString::set(digits);
}

// ---- CXDateString

int CXDateString::set(const char* text) {
    if (!text) text = "";
    char rewritten[kDateBuf];
    if (rewriteDateForm(text, rewritten)) text = rewritten;
    if (*text && comCheckDate(text) != 0) {
        // Judged before clear(): text may be this value's own buffer.
        const bool integer = comStrIsIntegerN(text, std::strlen(text));
        clear();
        return integer ? kRcBadDate : kRcBadDateForm;
    }
    int ret = CXString::set(text);
    if (ret != 0) return ret;  // too long for the width: the old value stays
    if (!isEmpty() && !allDigits(this->text(), 8)) {
        clear();
        return kRcBadDateForm;
    }
    return 0;
}

int CXDateString::setParts(const char* year, const char* month, const char* day) {
    char date[kDateBuf];
    int ret = dateFromParts(year, month, day, date);
    if (ret != 0 || !*date) return ret;
    return set(date);
}

// ---- CXDateTimeString

namespace {

// YYYYMMDDhhmmss with a valid date, hhmm passing comCheckTime and ss below 60.
bool validDateTime(const char* t) {
    if (!allDigits(t, 14) || comCheckDate(t) != 0) return false;
    char hhmm[5] = {t[8], t[9], t[10], t[11], '\0'};
    return comCheckTime(hhmm) == 0 && (t[12] - '0') * 10 + (t[13] - '0') < 60;
}

}  // namespace

int CXDateTimeString::set(const char* text) {
    if (!text) text = "";
    char date[kDateBuf];
    char withTime[kDateBuf + 8];
    if (rewriteDateForm(text, date)) {
        std::snprintf(withTime, sizeof withTime, "%s000000", date);
        text = withTime;
    }
    if (*text && !validDateTime(text)) {
        clear();
        return kRcNotChoice;
    }
    return CXString::set(text);
}

int CXDateTimeString::setParts(const char* year, const char* month, const char* day) {
    char date[kDateBuf];
    int ret = dateFromParts(year, month, day, date);
    if (ret != 0 || !*date) return ret;
    char withTime[kDateBuf + 8];
    std::snprintf(withTime, sizeof withTime, "%s000000", date);
    return set(withTime);
}

// ---- CXListString

int CXListString::assign(const char* text, size_t length) {
    int ret = CXString::assign(text, length);
    if (ret == 0) pos_ = 0;
    return ret;
}

bool CXListString::isEmpty() const {
    pos_ = 0;
    for (const char* p = text(); *p; ++p)
        if (*p != ',') return false;
    return true;
}

void CXListString::clear() {
    CXString::clear();
    pos_ = kNoPos;
    token_[0] = '\0';
}

const char* CXListString::next() {
    const char* t = text();
    if (pos_ == kNoPos) {
        pos_ = 0;
        return nullptr;
    }
    const size_t len = std::strlen(t);
    if (pos_ > len) pos_ = 0;  // the text was shortened behind our back
    size_t n = 0;
    do {
        const char* start = t + pos_;
        const char* comma = std::strchr(start, ',');
        n = comma ? static_cast<size_t>(comma - start) : std::strlen(start);
        n = comSjisCutPos(start, n, sizeof token_ - 1);
        std::memcpy(token_, start, n);
        token_[n] = '\0';
        pos_ = comma ? static_cast<size_t>(comma - t) + 1 : kNoPos;
    } while (n == 0 && pos_ != kNoPos);
    if (n > 0) return token_;
    pos_ = 0;
    return nullptr;
}

int CXListString::add(const char* element) {
    if (isEmpty()) return set(element);
    try {
        std::string s(text());
        s += ',';
        s += element ? element : "";
        return set(s.c_str());
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}
