#include "dataobj/xstring.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/date.h"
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

std::string formatDate(int y, int m, int d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// A slash or hyphen form of a date ("2024/2/9", "2024-02-09") shorter than 12
// bytes, rewritten to YYYYMMDD; false when the text is not in such a form.
bool rewriteDateForm(const std::string& t, std::string* out) {
    if (t.size() >= 12) return false;
    char sep = 0;
    if (t.find('/') != std::string::npos)
        sep = '/';
    else if (t.find('-') != std::string::npos)
        sep = '-';
    else
        return false;
    int p[3];
    readThree(t.c_str(), sep, p);
    *out = formatDate(p[0], p[1], p[2]);
    return true;
}

bool allDigits(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return s[n] == '\0';
}

// Checks year, month and day texts for setParts; on success *out is the date
// YYYYMMDD, or "" when all three are empty.
int dateFromParts(const char* year, const char* month, const char* day, std::string* out) {
    const char* parts[3] = {year ? year : "", month ? month : "", day ? day : ""};
    int empties = 0;
    for (const char* p : parts) empties += (*p == '\0');
    out->clear();
    if (empties == 3) return 0;
    if (empties > 0) return -13002;
    if (std::strlen(parts[0]) > 4 || std::strlen(parts[1]) > 2 || std::strlen(parts[2]) > 2)
        return -62;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        CXIntString n;
        int ret = n.set(parts[i]);
        if (ret != 0) return ret;
        v[i] = n.toInt();
    }
    *out = formatDate(v[0], v[1], v[2]);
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
            if (len >= n && length >= n) return -62;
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
        return -10;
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
        if (cur + add >= static_cast<size_t>(width_)) return -62;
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
        return -10;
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
    if (!text || !*text) return -10006;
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
            return -10007;
        }
        if (c >= 'A' && c <= 'Z') *p = static_cast<char>(c - 'A' + 'a');
    }
    return 0;
}

// ---- CXIntString

int CXIntString::set(const char* text) {
    if (!text || !*text) return CXString::set(text);
    std::string t(text);
    comStrTrimRight(t);
    if (!comStrIsNumber(t)) return -13006;
    if (t.find('.') != std::string::npos) return -13009;
    if (t.size() >= (t[0] == '-' ? 11u : 10u)) return -63;
    return CXString::set(t.c_str());
}

// ---- CXDateString

int CXDateString::set(const char* text) {
    std::string t(text ? text : "");
    std::string rewritten;
    if (rewriteDateForm(t, &rewritten)) t.swap(rewritten);
    if (!t.empty() && comCheckDate(t.c_str()) != 0) {
        clear();
        return comStrIsInteger(t) ? -13002 : -13004;
    }
    int ret = CXString::set(t.c_str());
    if (ret != 0) return ret;  // too long for the width: the old value stays
    if (!isEmpty() && !allDigits(this->text(), 8)) {
        clear();
        return -13004;
    }
    return 0;
}

int CXDateString::setParts(const char* year, const char* month, const char* day) {
    std::string date;
    int ret = dateFromParts(year, month, day, &date);
    if (ret != 0 || date.empty()) return ret;
    return set(date.c_str());
}

// ---- CXDateTimeString

int CXDateTimeString::set(const char* text) {
    std::string t(text ? text : "");
    std::string rewritten;
    if (rewriteDateForm(t, &rewritten)) t = rewritten + "000000";
    if (!t.empty()) {
        bool ok = allDigits(t.c_str(), 14) && comCheckDate(t.c_str()) == 0 &&
                  comCheckTime(t.substr(8, 4).c_str()) == 0 &&
                  std::atoi(t.substr(12, 2).c_str()) < 60;
        if (!ok) {
            clear();
            return -10007;
        }
    }
    return CXString::set(t.c_str());
}

int CXDateTimeString::setParts(const char* year, const char* month, const char* day) {
    std::string date;
    int ret = dateFromParts(year, month, day, &date);
    if (ret != 0 || date.empty()) return ret;
    return set((date + "000000").c_str());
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
    token_.clear();
}

const char* CXListString::next() {
    const char* t = text();
    if (pos_ == kNoPos) {
        pos_ = 0;
        return nullptr;
    }
    const size_t len = std::strlen(t);
    if (pos_ > len) pos_ = 0;  // the text was shortened behind our back
    do {
        const char* start = t + pos_;
        const char* comma = std::strchr(start, ',');
        size_t n = comma ? static_cast<size_t>(comma - start) : std::strlen(start);
        token_.assign(start, comSjisCutPos(start, n, 1023));
        pos_ = comma ? static_cast<size_t>(comma - t) + 1 : kNoPos;
    } while (token_.empty() && pos_ != kNoPos);
    if (!token_.empty()) return token_.c_str();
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
        return -10;
    }
}
