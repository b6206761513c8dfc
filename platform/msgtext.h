// Message texts of the system, found by key or by number.
//
// The groupware keeps its message texts in its language files; this library
// carries a small built-in table with the texts that its own records use: the
// names of the kinds of operation that the access log records ("comxloglogin",
// "comxloglogout", "comxlogexport", "comxlogdownload", "comxlogrmail",
// "comxlogsmail") and the texts of the result codes that a program may give
// when it rolls a change back. A program that has the groupware's full table
// installs it instead (comMessageTableSet); the built-in one is only a
// stand-in.
//
// Each text exists in Japanese (Shift_JIS) and in English; callers choose the
// language (the application context's comAppIsEnglish).
#pragma once

#include <climits>
#include <cstddef>
#include <string>

// An entry's number when it is found by key only.
inline constexpr int kComMsgNoNumber = INT_MIN;

struct ComMessageEntry {
    int number;            // kComMsgNoNumber: none
    const char* key;       // null: none
    const char* japanese;  // Shift_JIS
    const char* english;
};

// Makes entries (count of them) the table the lookups search; they must
// outlive every lookup. Null (or a count of 0) puts the built-in table back.
void comMessageTableSet(const ComMessageEntry* entries, size_t count);

// out = the text of the first entry with this key (ASCII case ignored): 0,
// or -110 with out "" when there is none (also for a null or empty key).
int comMessageText(const char* key, bool english, std::string& out);
// The same by number.
int comMessageTextNum(int number, bool english, std::string& out);
