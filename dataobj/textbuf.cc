/*
 * Keeps one text in an owned char array that either grows on demand or, given a fixed width, is
 * allocated once at that width and refuses longer texts. store is the common path that replaces
 * the text; assign and set reach it directly and the cutting setters through storeCut. append
 * grows the array by doubling, and printf formats into a separate string before clearing and
 * storing. Without an array, text() returns the zeroed member empty_, so callers never get null.
 * Cut points come from comSjisCutPos and comSjisCharLen.
 */
#include "dataobj/textbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/result.h"
#include "platform/text.h"

// All cap_ bytes are copied, not just the text, so a fixed-width copy keeps its full buffer; a
// source without a buffer gives an empty copy with cap_ 0.
CXTextBuf::CXTextBuf(const CXTextBuf& other) : width_(other.width_) {
    if (other.buf_) {
        buf_.reset(new char[other.cap_]);
        std::memcpy(buf_.get(), other.buf_.get(), other.cap_);
        cap_ = other.cap_;
    }
}

CXTextBuf& CXTextBuf::operator=(const CXTextBuf& other) {
    if (this != &other) {
        // The copy is built before anything changes, so a bad_alloc thrown from it leaves this
        // object untouched.
        CXTextBuf copy(other);
        buf_.swap(copy.buf_);
        std::swap(cap_, copy.cap_);
        width_ = other.width_;
    }
    return *this;
}

CXTextBuf::~CXTextBuf() = default;

const char* CXTextBuf::text() const {
    return buf_ ? buf_.get() : empty_;
}

// Replaces the text with n bytes (which may lie in the buffer itself).
int CXTextBuf::store(const char* bytes, size_t n) {
    try {
        // The terminator needs one byte, so with width 8 at most 7 bytes fit and n == 8 is
        // refused; the zero-filled buffer is allocated once and then reused.
        if (width_ > 0) {
            if (n >= static_cast<size_t>(width_)) return kRcBufTooLong;
            if (!buf_) {
                buf_.reset(new char[width_]());
                cap_ = static_cast<size_t>(width_);
            }
        } else if (!buf_ || cap_ <= n) {
            std::unique_ptr<char[]> fresh(new char[n + 1]);
            std::memcpy(fresh.get(), bytes, n);
            fresh[n] = '\0';
            buf_.swap(fresh);
            cap_ = n + 1;
            return 0;
        }
        // memmove because bytes may overlap the buffer, for example a tail of the current text.
        std::memmove(buf_.get(), bytes, n);
        buf_[n] = '\0';
        return 0;
    } catch (const std::bad_alloc&) {
        return kRcBufNoMemory;
    }
}

// Replaces the text with the first keep bytes of text followed by suffix, built
// apart first so that a failure leaves the old text.
int CXTextBuf::storeCut(const char* text, size_t keep, const char* suffix) {
    try {
        std::string s(text, keep);
        s += suffix;
        return store(s.data(), s.size());
    } catch (const std::bad_alloc&) {
        return kRcBufNoMemory;
    }
}

int CXTextBuf::assign(const char* text, size_t count) {
    if (!text) text = "";
    // store() gives -30 for n reaching a fixed width, which is when both the
    // text and count reach it.
    return store(text, strnlen(text, count));
}

int CXTextBuf::set(const char* text) {
    return assign(text, text ? std::strlen(text) : 0);
}

int CXTextBuf::setCutBytes(const char* text, size_t limit, const char* suffix) {
    if (!text) text = "";
    if (!suffix) suffix = "";
    size_t len = std::strlen(text);
    // With limit 10 and suffix "..." only 7 bytes of text are kept, so the result stays within 10;
    // a suffix at least as long as limit keeps no text at all.
    if (len <= limit) return set(text);
    size_t slen = std::strlen(suffix);
    return storeCut(text, comSjisCutPos(text, len, limit > slen ? limit - slen : 0), suffix);
}

int CXTextBuf::setCutChars(const char* text, size_t limit, const char* suffix) {
    if (!text) text = "";
    if (!suffix) suffix = "";
    size_t slen = std::strlen(suffix);
    size_t max_chars = limit > slen ? limit - slen : 0;
    size_t pos = 0, chars = 0;
    // With limit 5 and suffix "..", three characters fit, so "abcd" becomes "abc.." while "abc" is
    // stored whole.
    while (text[pos] && chars < max_chars) {
        pos += comSjisCharLen(text + pos);
        ++chars;
    }
    if (text[pos] == '\0') return set(text);
    return storeCut(text, pos, suffix);
}

bool CXTextBuf::isEmpty() const {
    return !buf_ || buf_[0] == '\0';
}

void CXTextBuf::clear() {
    if (width_ > 0) {
        if (buf_) std::memset(buf_.get(), 0, cap_);
        return;
    }
    buf_.reset();
    cap_ = 0;
}

int CXTextBuf::append(const char* text) {
    if (!text || !*text) return 0;
    size_t cur = length();
    size_t add = std::strlen(text);
    // Checked before any copy, so a refusal leaves the text as it was.
    if (width_ > 0 && cur + add >= static_cast<size_t>(width_)) return kRcBufTooLong;
    if (buf_ && cap_ > cur + add) {
        std::memmove(buf_.get() + cur, text, add);
        buf_[cur + add] = '\0';
        return 0;
    }
    try {
        // Doubling keeps a statement built piece by piece linear.
        size_t cap = cur + add + 1;
        // With cap_ 16, cur 10 and add 3, the 14 bytes needed become 32. A fixed width only gets
        // here without a buffer, since an existing one already holds width bytes.
        if (width_ == 0 && cap < 2 * cap_) cap = 2 * cap_;
        if (width_ > 0) cap = static_cast<size_t>(width_);
        std::unique_ptr<char[]> fresh(new char[cap]);
        if (cur) std::memcpy(fresh.get(), buf_.get(), cur);
        std::memcpy(fresh.get() + cur, text, add);  // text may be our old buffer: still alive
        fresh[cur + add] = '\0';
        buf_.swap(fresh);
        cap_ = cap;
        return 0;
    } catch (const std::bad_alloc&) {
        return kRcBufNoMemory;
    }
}

int CXTextBuf::printf(const char* format, ...) {
    if (!format) {
        clear();
        return 0;
    }
    // Formatted into a separate string first: an argument may be this buffer's
    // own text, which clearing first would free under it.
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    // This pass only measures and consumes ap, which is why ap2 was copied for the second pass.
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    int ret = 0;
    if (n < 0) {
        clear();
        ret = kRcBadArgument;  // a format the C library cannot render
    } else {
        try {
            std::string s(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(s.data(), s.size(), format, ap2);
            clear();
            ret = store(s.data(), static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            ret = kRcBufNoMemory;
        }
    }
    va_end(ap2);
    return ret;
}

void CXTextBuf::cutBytes(size_t limit) {
    if (!buf_) return;
    size_t len = std::strlen(buf_.get());
    if (limit >= len) return;
    buf_[comSjisCutPos(buf_.get(), len, limit)] = '\0';
}

void CXTextBuf::keepLastBytes(size_t count) {
    if (!buf_) return;
    size_t len = std::strlen(buf_.get());
    size_t pos = 0;
    while (len - pos > count) pos += comSjisCharLen(buf_.get() + pos);
    if (pos) std::memmove(buf_.get(), buf_.get() + pos, len - pos + 1);
}

void CXTextBuf::replaceByte(char from, char to) {
    comStrReplaceByte(buf_.get(), from, to);
}

void CXTextBuf::trimRight() {
    comStrTrimRight(buf_.get());
}

size_t CXTextBuf::length() const {
    return buf_ ? std::strlen(buf_.get()) : 0;
}
