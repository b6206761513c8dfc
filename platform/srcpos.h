// Where a diagnostic line was raised: every message line starts with the
// source file name and line of the call, e.g.
//   comMsgAppend("[%s][%d]ret=[%d]errno=[%d]", COM_AT, ret, errno);
#pragma once

// The file name without its directories, so lines do not depend on where the
// tree was built.
constexpr const char* comSrcName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

#define COM_AT comSrcName(__FILE__), __LINE__
