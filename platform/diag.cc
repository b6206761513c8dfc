#include "platform/diag.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/causes.h"
#include "platform/env.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

constexpr size_t kPathMax = 511;
constexpr size_t kLogFileMessageMax = 16383;
constexpr size_t kLevelMessageMax = 8191;
constexpr size_t kBufferMessageMax = 8191;

struct LogState {
    std::string path;
    bool enabled = false;
    std::vector<std::pair<int, std::string>> levels;
    std::unique_ptr<std::string> msg;
    std::string echoPrefix;
    std::string lastEcho;
    bool causes = false;
    int lastCauseResult = 0;
    std::string lastCause;
};

LogState& state() {
    static LogState s;
    return s;
}

// Keeps errno as the caller left it, whatever the logging does.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int saved_;
};

// printf into out, cut at limit bytes. May throw std::bad_alloc.
void formatCut(std::string& out, size_t limit, const char* format, va_list args) {
    out.clear();
    if (!format) return;
    out.resize(limit + 1);
    int n = std::vsnprintf(out.data(), limit + 1, format, args);
    if (n < 0) {
        out.clear();
        return;
    }
    // n is the length before the cut; the cut reads only the first limit bytes.
    out.resize(comSjisCutPos(out.data(), static_cast<size_t>(n), limit));
}

// A log file stores every line feed as CR LF, as the text-mode files of the
// original platform do (a CR already before it stays, giving CR CR LF).
std::string textMode(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 16 + 2);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A file that cannot be opened, a failed write or a lack of memory loses the
// entry, which nobody is told about.
void writeEntry(const std::string& path, size_t limit, const char* format, va_list args) {
    try {
        std::unique_ptr<ComFile> file;
        if (comEnv()->OpenAppend(path.c_str(), &file) != kComOk || !file) return;

        time_t now = comEnv()->Now();
        struct tm tm {};
        if (!localtime_r(&now, &tm)) tm = {};
        char prefix[64];
        int plen = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec);
        std::string message;
        formatCut(message, limit, format, args);
        message = textMode(message);

        // Prefix and message are two appends.
        if (plen > 0) (void)file->Write(prefix, static_cast<size_t>(plen));
        if (!message.empty()) (void)file->Write(message.data(), message.size());
    } catch (const std::bad_alloc&) {
        // Lost as well (see above).
    }
}

// Writes message to standard error, each of its lines after the prefix, in
// one write so that lines of two processes do not mix.
void echo(const std::string& message) {
    LogState& s = state();
    if (s.echoPrefix.empty() || message == s.lastEcho) return;
    s.lastEcho = message;
    std::string out;
    size_t at = 0;
    do {
        size_t end = message.find('\n', at);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += s.echoPrefix + line + "\n";
        at = end + 1;
    } while (at < message.size());
    (void)std::fwrite(out.data(), 1, out.size(), stderr);  // nobody to tell when stderr is gone
    std::fflush(stderr);
}

}  // namespace

void comLogSetFile(const char* path) {
    ErrnoKeeper keep;
    LogState& s = state();
    s.path.clear();
    s.enabled = false;
    if (!path || !*path) return;
    try {
        comStrCopyN(s.path, path, kPathMax);
        s.enabled = true;
    } catch (const std::bad_alloc&) {
        // Without its path the log stays disabled.
    }
}

void comLogPrint(const char* format, ...) {
    ErrnoKeeper keep;
    LogState& s = state();
    if (!s.enabled) return;
    va_list args;
    va_start(args, format);
    writeEntry(s.path, kLogFileMessageMax, format, args);
    va_end(args);
}

int comLogLevelSet(int level, const char* path) {
    ErrnoKeeper keep;
    auto& levels = state().levels;
    auto it = levels.begin();
    while (it != levels.end() && it->first != level) ++it;
    if (!path || !*path) {
        if (it != levels.end()) levels.erase(it);
        return 0;
    }
    try {
        std::string p;
        comStrCopyN(p, path, kPathMax);
        if (it != levels.end())
            it->second = std::move(p);
        else
            levels.emplace_back(level, std::move(p));
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

void comLogLevelPrint(int level, const char* format, ...) {
    ErrnoKeeper keep;
    for (const auto& entry : state().levels) {
        if (entry.first != level) continue;
        if (entry.second.empty()) return;
        va_list args;
        va_start(args, format);
        writeEntry(entry.second, kLevelMessageMax, format, args);
        va_end(args);
        return;
    }
}

void comLogLevelRelease() {
    auto& levels = state().levels;
    levels.clear();
    levels.shrink_to_fit();
}

int comMsgOpen() {
    try {
        state().msg = std::make_unique<std::string>();
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

void comMsgClose() {
    state().msg.reset();
}

int comMsgAppendV(const char* format, va_list args) {
    ErrnoKeeper keep;
    std::string* buf = state().msg.get();
    if (!buf && state().echoPrefix.empty()) return 0;
    try {
        std::string message;
        formatCut(message, kBufferMessageMax, format, args);
        if (state().causes) {
            std::string cause;
            comLineCause(message.c_str(), cause);
            if (!cause.empty()) {
                message += " why=[" + cause + "]";
            } else {
                // A line that says why itself.
                const size_t at = message.rfind(" why=[");
                const size_t end = at == std::string::npos ? at : message.find(']', at);
                if (end != std::string::npos) cause = message.substr(at + 6, end - at - 6);
            }
            int code = 0;
            if (!cause.empty() && comLineResult(message.c_str(), &code) && code != 0) {
                state().lastCauseResult = code;
                state().lastCause = cause;
            }
        }
        echo(message);
        if (!buf) return 0;
        static const char kHex[] = "0123456789abcdef";
        std::string enc;
        enc.reserve(message.size() * 2 + 2);
        for (char ch : message) {
            auto c = static_cast<unsigned char>(ch);
            if (c == '\r') continue;
            if (c == '\n') {
                enc += "\r\n";
                continue;
            }
            enc += kHex[c >> 4];
            enc += kHex[c & 0x0f];
        }
        // The line end follows unless the buffer would still be empty; one
        // append, so a failure leaves the buffer as it was.
        if (enc.empty() && buf->empty()) return 0;
        enc += "\r\n";
        buf->append(enc);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int comMsgAppend(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = comMsgAppendV(format, args);
    va_end(args);
    return ret;
}

const char* comMsgGet() {
    const std::string* buf = state().msg.get();
    return buf ? buf->c_str() : nullptr;
}

void comMsgCauses(bool on) {
    state().causes = on;
}

bool comMsgCausesOn() {
    return state().causes;
}

void comMsgEcho(const char* prefix) {
    LogState& s = state();
    s.lastEcho.clear();
    try {
        s.echoPrefix = prefix ? prefix : "";
    } catch (const std::bad_alloc&) {
        s.echoPrefix.clear();  // no memory: no echo
    }
}

const char* comMsgLastCause(int result) {
    const LogState& s = state();
    return result != 0 && s.lastCauseResult == result ? s.lastCause.c_str() : nullptr;
}

void comMsgEchoLine(const char* format, ...) {
    ErrnoKeeper keep;
    if (state().echoPrefix.empty()) return;
    try {
        std::string message;
        va_list args;
        va_start(args, format);
        formatCut(message, kBufferMessageMax, format, args);
        va_end(args);
        echo(message);
    } catch (const std::bad_alloc&) {
        // The line is lost, as an append would be.
    }
}

void comMsgClear() {
    if (std::string* buf = state().msg.get()) buf->clear();
}

namespace {

// Removes every whole line of buf that is text, hex-encoded.
void dropEncoded(std::string& buf, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string enc;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n') return;  // never one line of the buffer
        enc += kHex[c >> 4];
        enc += kHex[c & 0x0f];
    }
    enc += "\r\n";
    // Whole lines only: at the start, or right after a line end.
    size_t at = 0;
    while ((at = buf.find(enc, at)) != std::string::npos) {
        if (at == 0 || buf[at - 1] == '\n')
            buf.erase(at, enc.size());
        else
            ++at;  // the end of another line
    }
}

}  // namespace

void comMsgDropLine(const char* line) {
    ErrnoKeeper keep;
    std::string* buf = state().msg.get();
    if (!buf || !line || buf->empty()) return;
    try {
        dropEncoded(*buf, line);
        // The same report as the buffer keeps it when the causes are on.
        if (state().causes) {
            std::string cause;
            comLineCause(line, cause);
            if (!cause.empty()) dropEncoded(*buf, std::string(line) + " why=[" + cause + "]");
        }
    } catch (const std::bad_alloc&) {
        // The line stays: one more copy of a report, nothing lost.
    }
}

int comMsgDecode(const char* encoded, std::vector<std::string>& lines) {
    lines.clear();
    if (!encoded) return 0;
    auto hexValue = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    try {
        std::string line;
        for (const char* p = encoded; *p;) {
            // Lines end with CR LF in the buffer, with LF once a data file
            // has stored the text.
            if (*p == '\r') {
                ++p;
                continue;
            }
            if (*p == '\n') {
                lines.push_back(line);
                line.clear();
                ++p;
                continue;
            }
            const int hi = hexValue(p[0]);
            const int lo = p[1] ? hexValue(p[1]) : -1;
            if (hi < 0 || lo < 0) {
                // Not written by the encoder: kept as it stands.
                line += *p++;
                continue;
            }
            line += static_cast<char>(hi * 16 + lo);
            p += 2;
        }
        // A stored field may have lost the line end of its last message.
        if (!line.empty()) lines.push_back(line);
    } catch (const std::bad_alloc&) {
        lines.clear();
        return kRcNoMemory;
    }
    return 0;
}
