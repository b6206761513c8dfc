// Date texts: a date is YYYYMMDD, a date-time YYYYMMDDhhmmss, a time hhmm or
// hhmmss, all in local time and compared as texts.
//
// Functions that read a date look only at its first 8 characters, so a
// date-time serves as a date. Fields are read as atoi reads them (leading
// digits; no digits gives 0). "Today" and "now" come from comEnv()->Now().
//
// Calendar arithmetic on dates (adding days, day differences) is done on the
// proleptic Gregorian calendar with day numbers, so it is exact in every time
// zone, whatever daylight-saving changes lie between the dates. Out-of-range
// months and days carry over as a calendar normalisation would (month 13 is
// January of the next year, day 0 the last day of the previous month).
//
// Text results go to a std::string& out; the out string may be the very string
// whose c_str() is passed as the input date.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Current local date "YYYYMMDD" / date-time "YYYYMMDDhhmmss". A year below
// 1910 is written 100 years later.
void comDateToday(std::string& out);
void comDateTimeNow(std::string& out);
// Local date-time "YYYYMMDDhhmmss" of a file or clock time; "" for 0 (an
// unknown time) or a time the C library cannot convert.
void comDateTimeOf(time_t when, std::string& out);

// 1 when year is a leap year, else 0.
int comIsLeapYear(int year);
// 28/29 for month 2, 30 for 4, 6, 9, 11, and 31 for every other value
// (invalid months included).
int comDaysInMonth(int year, int month);
// 0 = Sunday ... 6 = Saturday.
int comDayOfWeek(int year, int month, int day);

// Fields of a date text (0 for a null text): year = positions 1-4, month =
// 5-6 (0 when shorter than 5), day = 7-8 (0 when shorter than 7).
int comDateYear(const char* text);
int comDateMonth(const char* text);
int comDateDay(const char* text);
// Fields of a time text: hour = positions 1-2, minute = 3-4 (0 when shorter
// than 3).
int comTimeHour(const char* text);
int comTimeMinute(const char* text);

// Checks: 0 valid, -1 invalid.
// Month 1..12 and day 1..days of the month (29 for February).
int comCheckMonthDay(const char* month, const char* day);
// At least 8 characters, year >= 0, month and day valid, 29 February only in a
// leap year.
int comCheckDate(const char* text);
// The whole text (trailing blanks/CR/LF ignored) is an integer, hour 0..24
// (24 accepted), minute 0..59.
int comCheckTime(const char* text);

// out = date shifted by days (negative goes back). No validity check of the
// input; out is "" when the result falls outside the years 1..9999 (also for a
// null or empty date).
void comDateAddDays(const char* date, int days, std::string& out);

// Validating form of comDateAddDays: -99 null date, -1 fewer than 8
// characters, -2 not an integer text, -3 not a valid date; else 0 and, where
// the pointers are not null, *out_date = "%d" of the shifted date and
// *out_weekday = its day of the week (0 = Sunday).
int comDateAddDaysWeekday(const char* date, int days, std::string* out_date, int* out_weekday);

// out = date shifted by months (may be negative); the day is held to the
// length of the target month (20090331 + 1 month = 20090430).
void comDateAddMonths(const char* date, int months, std::string& out);

// Whole calendar days from `from` to `to` (later minus earlier is positive);
// exact across daylight-saving changes. 0 when either date is null or empty or
// outside the years 1..9999.
int comDateDiffDays(const char* from, const char* to);

// A date from numbers, where a part <= 0 is "not given"; first chooses the
// start (true) or the end (false) of the range the parts describe.
// Year not given: "" and 0, or -13002 when month or day is given. Month not
// given (or above 12): -13002 when the day is 1..31, else January/December.
// Day not given (or 32 and above): the first/last day of the month.
// -13002 when the date made is not valid (out is then "").
int comDateFromParts(int year, int month, int day, std::string& out, bool first);

// A date range for a query period: out1 from the first parts (start of their
// range), out2 from the second (end of theirs). The comDateFromParts error is
// returned; -13011 when out1 is after out2 (when both are not empty).
int comDateRange(int y1, int m1, int d1, int y2, int m2, int d2, std::string& out1,
                 std::string& out2);

// Day number of a calendar date: days since 1970-01-01 on the proleptic
// Gregorian calendar (negative before). Month and day are normalised as above.
// Differences of day numbers are exact day counts in every time zone.
int64_t comDateDayNumber(int year, int month, int day);
// Day number of a date text (its first 8 characters).
int64_t comDateDayNumberOf(const char* date);
// out = "YYYYMMDD" of a day number ("" outside the years 1..9999).
void comDateFromDayNumber(int64_t day_number, std::string& out);

// Seconds elapsed between two local date-times YYYYMMDDhhmmss (missing time
// fields read as 0), through the C library's local-time conversion, so a
// daylight-saving change between them counts with its real length.
int64_t comDateTimeDiffSeconds(const char* from, const char* to);
