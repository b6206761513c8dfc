#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "platform/date.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// The path buffer size the directory part of the base is taken with.
constexpr size_t kBaseDirNameSize = 1024;

struct BaseDirs {
    std::string page;
    std::string data;
    std::string file;
    std::string temp;
    int temp_counter = 1;
    ComTempNameUserHook user_hook = nullptr;
};

BaseDirs& dirs() {
    static BaseDirs d;
    return d;
}

const char* orEmpty(const char* s) {
    return s ? s : "";
}

// Sets dir to text cut to kComBaseDirMax; true when it had to be cut.
bool setCut(std::string& dir, const std::string& text) {
    comStrCopyN(dir, text.c_str(), kComBaseDirMax);
    return dir.size() < text.size();
}

// Local date of a time as the number YYYYMMDD; 0 when it cannot be converted.
long localDateNumber(time_t t) {
    struct tm tm = {};
    if (!localtime_r(&t, &tm)) return 0;
    return (tm.tm_year + 1900L) * 10000L + (tm.tm_mon + 1) * 100L + tm.tm_mday;
}

}  // namespace

int comPathSetBase(const char* base) {
    // The base is the system's own text, whatever its bytes: the OS layer
    // takes it as it is in every path formed below it.
    if (comOsSetBase(base) != kRcOk) return kRcNoMemory;
    try {
        std::string root = orEmpty(base);
        comPathToBackslash(root);
        BaseDirs& d = dirs();
        bool cut = false;
        cut |= setCut(d.page, root + "\\page");
        cut |= setCut(d.data, root + "\\data");
        cut |= setCut(d.file, root + "\\file");
        cut |= setCut(d.temp, d.data + "/tmp");
        return cut ? kRcTooLong : kRcOk;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

void comPathJoin(const char* dir, const char* name, std::string& out) {
    try {
        std::string joined = orEmpty(dir);
        joined += '\\';
        joined += orEmpty(name);
        out = std::move(joined);  // dir or name may point into out
    } catch (const std::bad_alloc&) {
        out.clear();  // out of memory: no path rather than a wrong one
    }
}

void comPathData(const char* rel, std::string& out) {
    comPathJoin(dirs().data.c_str(), rel, out);
}

void comPathFile(const char* rel, std::string& out) {
    comPathJoin(dirs().file.c_str(), rel, out);
}

void comPathBase(const char* rel, std::string& out) {
    std::string base;
    comPathDirName(dirs().data.c_str(), base, kBaseDirNameSize);
    comPathJoin(base.c_str(), rel, out);
}

void comPathGetBase(std::string* page, std::string* data, std::string* file, std::string* temp) {
    const BaseDirs& d = dirs();
    // Out of memory leaves an output empty rather than throwing.
    auto copy = [](std::string* out, const std::string& dir) {
        if (!out) return;
        try {
            *out = dir;
        } catch (const std::bad_alloc&) {
            out->clear();
        }
    };
    copy(page, d.page);
    copy(data, d.data);
    copy(file, d.file);
    copy(temp, d.temp);
}

int comPathNumbered(const char* name, int number, std::string& out) {
    try {
        std::string text = orEmpty(name);
        text += '/';
        text += std::to_string(number);
        out = std::move(text);  // name may point into out
        return kRcOk;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}

void comTempName(std::string& out, const char* source) {
    BaseDirs& d = dirs();
    const int counter = d.temp_counter;
    // The counter only has to differ within one process; wrap before it overflows.
    d.temp_counter = (counter == INT_MAX) ? 1 : counter + 1;

    if (d.user_hook) {
        std::string user_name;
        if (d.user_hook(user_name, source, counter)) {
            out = std::move(user_name);
            return;
        }
    }
    ComEnv* env = comEnv();
    std::string name = d.temp;
    name += "\\temp";
    name += std::to_string(env->ProcessId());
    name += std::to_string(env->TickCount());
    name += '.';
    name += std::to_string(counter);
    out = std::move(name);
}

ComTempNameUserHook comTempNameSetUserHook(ComTempNameUserHook hook) {
    ComTempNameUserHook old = dirs().user_hook;
    dirs().user_hook = hook;
    return old;
}

int comCleanOldEntries(const char* dir, int days, const ComCleanFilter& filter) {
    if (!dir || !*dir) return kRcNullPath;  // as comRemoveTree answers a missing path argument
    try {
        std::string today;
        std::string cutoff_text;
        comDateToday(today);
        comDateAddDays(today.c_str(), days, cutoff_text);
        const long cutoff = std::atol(cutoff_text.c_str());
        if (cutoff == 0) return 0;  // a date that cannot be shifted removes nothing

        // The age rule empties a directory; a file at that path is none of its business.
        ComStat st;
        if (comEnv()->Stat(dir, &st) == kComOk && !st.is_dir) return 0;

        return comRemoveTree(dir, [&](const char* name, bool is_file, const ComDirEntry& entry) {
            if (filter && !filter(name, is_file)) return false;
            // The last-access time decides, not the last write; an unknown time keeps the entry.
            if (entry.access_time == 0) return false;
            const long accessed = localDateNumber(entry.access_time);
            return accessed != 0 && accessed <= cutoff;
        });
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return kRcFailed;
    }
}
