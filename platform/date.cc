/*
 * Date and time arithmetic on texts of the form YYYYMMDD, YYYYMMDDhhmmss and hhmm. Fields are read
 * by position into integers that saturate and leave errno alone. A date becomes a day number (days
 * since 1970-01-01 in the proleptic Gregorian calendar) through daysFromCivil, and civilFromDays
 * turns it back. Arithmetic is done on day numbers and the result is formatted as eight digits.
 * Today and now come from the environment's clock, formatted in local time.
 */
#include "platform/date.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/env.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// The years comDateFromDayNumber and dayNumberOfText accept; a day number outside them gives an
// empty text or false.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// atoi without its undefined behaviour on overflow: saturates. errno is kept,
// since callers show it for the file operation that failed before.
int toIntSaturating(const char* s) {
    if (!s) return 0;
    int saved = errno;
    long v = std::strtol(s, nullptr, 10);
    errno = saved;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The number in the len characters from offset off (fewer when the text ends
// before); 0 when the text does not reach off.
int field(const char* text, size_t off, size_t len) {
    // A text shorter than off+1 characters gives 0. Every caller passes len of at most 4, so buf
    // stays terminated. Example: field("20240520", 4, 2) reads "05" and gives 5.
    if (!text || strnlen(text, off + 1) <= off) return 0;
    char buf[8] = {};
    size_t n = strnlen(text + off, len);
    std::memcpy(buf, text + off, n);
    return toIntSaturating(buf);
}

// Rounds toward negative infinity, unlike C++ division: floorDiv(-1, 12) is -1, not 0, so month 0
// falls back into December of the year before.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a valid proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is taken to begin in March, so the leap day comes last. era counts 400-year cycles
    // of 146097 days, and 719468 shifts the count so that 1970-01-01 is 0. Trace for 1970-01-01:
    // y=1969, era=4, yoe=369, doy=306, doe=135080, 4*146097+135080-719468=0.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

int64_t dayNumber(int64_t year, int64_t month, int64_t day) {
    // Normalises any month first and adds the day to the first of that month. Month 13 of 2024 is
    // January 2025, and day 32 of January 2024 is 1 February.
    year += floorDiv(month - 1, 12);
    month = (month - 1) - floorDiv(month - 1, 12) * 12 + 1;
    return daysFromCivil(year, month, 1) + (day - 1);
}

bool yearInRange(int64_t day_number) {
    int64_t y;
    int m, d;
    civilFromDays(day_number, &y, &m, &d);
    return y >= kMinYear && y <= kMaxYear;
}

std::string format8(long long y, int m, int d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d", y, m, d);
    return buf;
}

std::string formatTime(time_t now, bool with_time) {
    struct tm tm = {};
    if (!localtime_r(&now, &tm)) return std::string();
    // A tm_year below 10 (a year before 1910) is moved a hundred years on.
    if (tm.tm_year < 10) tm.tm_year += 100;
    char buf[64];
    if (with_time)
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
    return buf;
}

std::string formatNow(bool with_time) {
    return formatTime(comEnv()->Now(), with_time);
}

// Day number of a date text, false when it is null or empty or its normalised
// year lies outside 1..9999.
bool dayNumberOfText(const char* date, int64_t* out) {
    // The fields are normalised as dayNumber does, so "20241340" counts as a date in January 2025;
    // only the resulting year is checked.
    if (!date || !*date) return false;
    int64_t n = dayNumber(comDateYear(date), comDateMonth(date), comDateDay(date));
    if (!yearInRange(n)) return false;
    *out = n;
    return true;
}

}  // namespace

void comDateToday(std::string& out) {
    out = formatNow(false);
}

void comDateTimeNow(std::string& out) {
    out = formatNow(true);
}

void comDateTimeOf(time_t when, std::string& out) {
    // A time of 0 gives an empty text rather than the epoch.
    out = when == 0 ? std::string() : formatTime(when, true);
}

int comIsLeapYear(int year) {
    return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0;
}

int comDaysInMonth(int year, int month) {
    switch (month) {
        case 2:
            return comIsLeapYear(year) ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

int comDayOfWeek(int year, int month, int day) {
    // January and February count as months 13 and 14 of the year before. The result runs from 0
    // for Sunday to 6 for Saturday: 20240519 gives 0 and 20240520 gives 1.
    if (month == 1 || month == 2) {
        month += 12;
        year -= 1;
    }
    int r = (year + (13 * month + 8) / 5 + year / 400 + year / 4 + day - year / 100) % 7;
    // Keeps the result in 0..6 when the sum is negative.
    return r < 0 ? r + 7 : r;
}

int comDateYear(const char* text) {
    return field(text, 0, 4);
}
int comDateMonth(const char* text) {
    return field(text, 4, 2);
}
int comDateDay(const char* text) {
    return field(text, 6, 2);
}
int comTimeHour(const char* text) {
    return field(text, 0, 2);
}
int comTimeMinute(const char* text) {
    return field(text, 2, 2);
}

int comCheckMonthDay(const char* month, const char* day) {
    int m = toIntSaturating(month);
    int d = toIntSaturating(day);
    // Month 1..12 and day ≥1 are required (kRcFailed). Any year is allowed here, so February
    // accepts 29; a day beyond the month gives -1.
    if (m < 1 || m > 12 || d < 1) return kRcFailed;
    int max = (m == 2) ? 29 : comDaysInMonth(2000, m);
    return d <= max ? 0 : -1;
}

int comCheckDate(const char* text) {
    if (!text || strnlen(text, 8) < 8) return kRcFailed;
    int year = comDateYear(text);
    if (year < 0) return kRcFailed;
    char month[3] = {text[4], text[5], 0};
    char day[3] = {text[6], text[7], 0};
    if (comCheckMonthDay(month, day) != 0) return kRcFailed;
    // The leap year is checked only here, against the text's own year: "20230229" fails and
    // "20240229" passes.
    if (comDateMonth(text) == 2 && comDateDay(text) == 29 && !comIsLeapYear(year)) return kRcFailed;
    return 0;
}

int comCheckTime(const char* text) {
    if (!text) return kRcFailed;
    // Judged in place: a long text must not need memory to be checked.
    const size_t len = comStrTrimmedLength(text, std::strlen(text));
    // The whole trimmed text must be digits, but only its first four characters are read. "12"
    // reads as 12:00, and "2400" passes, since hour 24 is allowed.
    if (!comStrIsIntegerN(text, len)) return kRcFailed;
    char hhmm[5] = {};  // hour and minute are the first four characters
    std::memcpy(hhmm, text, len < 4 ? len : 4);
    int hour = comTimeHour(hhmm);
    int minute = comTimeMinute(hhmm);
    if (hour < 0 || hour > 24 || minute < 0 || minute > 59) return kRcFailed;
    return 0;
}

void comDateAddDays(const char* date, int days, std::string& out) {
    if (!date || !*date) {
        out.clear();
        return;
    }
    // Fields are read before out is written: date may be out's own buffer.
    int64_t n = dayNumber(comDateYear(date), comDateMonth(date),
                          static_cast<int64_t>(comDateDay(date)) + days);
    comDateFromDayNumber(n, out);
}

int comDateAddDaysWeekday(const char* date, int days, std::string* out_date, int* out_weekday) {
    if (!date) return kRcBadArgument;
    const size_t len = std::strlen(date);
    if (len < 8) return kRcFailed;
    // Judged in place on the text without its trailing blanks/CR/LF, of
    // which only the first 8 characters are the date.
    const size_t trimmed = comStrTrimmedLength(date, len);
    // Trailing blanks are allowed but not other non-digits. A text that is digits yet not a date
    // gives kRcDateInvalid instead.
    if (!comStrIsIntegerN(date, trimmed)) return kRcDateNotInteger;
    char first8[9] = {};
    std::memcpy(first8, date, trimmed < 8 ? trimmed : 8);
    if (comCheckDate(first8) != 0) return kRcDateInvalid;
    long n = std::strtol(first8, nullptr, 10);
    int64_t dn = dayNumber(n / 10000, (n % 10000) / 100, static_cast<int64_t>(n % 100) + days);
    int64_t y;
    int m, d;
    civilFromDays(dn, &y, &m, &d);
    // Four digits of year as every date text has, also before the year 1000.
    if (out_date) *out_date = format8(static_cast<long long>(y), m, d);
    // This is (dn+4) mod 7, because day 0 (1970-01-01) was a Thursday. It uses the same
    // 0-for-Sunday count as comDayOfWeek.
    if (out_weekday) *out_weekday = static_cast<int>(dn - floorDiv(dn + 4, 7) * 7 + 4);
    return 0;
}

void comDateAddMonths(const char* date, int months, std::string& out) {
    // Fields are read before out is written: date may be out's own buffer.
    int64_t y = comDateYear(date);
    int64_t m = static_cast<int64_t>(comDateMonth(date)) + months;
    int d = comDateDay(date);
    // The day is clamped to the last day of the target month: 20240131 plus one month gives
    // 20240229, and minus two months gives 20231130.
    y += floorDiv(m - 1, 12);
    int n = static_cast<int>((m - 1) - floorDiv(m - 1, 12) * 12 + 1);
    int last = comDaysInMonth(static_cast<int>(y), n);
    out = format8(static_cast<long long>(y), n, d < last ? d : last);
}

int comDateDiffDays(const char* from, const char* to) {
    int64_t a, b;
    // An invalid text on either side gives 0, the same result as two equal dates.
    if (!dayNumberOfText(from, &a) || !dayNumberOfText(to, &b)) return 0;
    return static_cast<int>(b - a);
}

int comDateFromParts(int year, int month, int day, std::string& out, bool first) {
    out.clear();
    // A year of 0 or below means no date: an empty out and 0, unless a month or day was given,
    // which is then an error.
    if (year <= 0) return (month > 0 || day > 0) ? kRcBadDate : 0;
    if (month <= 0 || month > 12) {
        // A bad month with a valid day is refused. With both missing, the start of a range takes
        // January and the end takes December.
        if (day >= 1 && day <= 31) return kRcBadDate;
        month = first ? 1 : 12;
    }
    // A day outside 1..31 becomes the first day or the last day of the month: (2024, 0, 0) as an
    // end gives 20241231. A day that is in range but too large for its month fails at
    // comCheckDate.
    if (day <= 0 || day >= 32) day = first ? 1 : comDaysInMonth(year, month);
    std::string made = format8(year, month, day);
    if (comCheckDate(made.c_str()) != 0) return kRcBadDate;
    out.swap(made);
    return 0;
}

int comDateRange(int y1, int m1, int d1, int y2, int m2, int d2, std::string& out1,
                 std::string& out2) {
    out2.clear();
    int ret = comDateFromParts(y1, m1, d1, out1, true);
    if (ret != 0) return ret;
    ret = comDateFromParts(y2, m2, d2, out2, false);
    if (ret != 0) return ret;
    // An empty side is an open end and is never compared; a start later than the end gives -13011.
    if (out1.empty() || out2.empty()) return 0;
    return out1 > out2 ? -13011 : 0;
}

int64_t comDateDayNumber(int year, int month, int day) {
    return dayNumber(year, month, day);
}

int64_t comDateDayNumberOf(const char* date) {
    return dayNumber(comDateYear(date), comDateMonth(date), comDateDay(date));
}

void comDateFromDayNumber(int64_t day_number, std::string& out) {
    int64_t y;
    int m, d;
    civilFromDays(day_number, &y, &m, &d);
    if (y < kMinYear || y > kMaxYear) {
        out.clear();
        return;
    }
    out = format8(static_cast<long long>(y), m, d);
}

int64_t comDateTimeDiffSeconds(const char* from, const char* to) {
    auto toTime = [](const char* t) {
        struct tm tm = {};
        tm.tm_year = comDateYear(t) - 1900;
        tm.tm_mon = comDateMonth(t) - 1;
        tm.tm_mday = comDateDay(t);
        tm.tm_hour = field(t, 8, 2);
        tm.tm_min = field(t, 10, 2);
        tm.tm_sec = field(t, 12, 2);
        // -1 lets mktime decide whether daylight time applies, so both texts are read as local
        // time.
        tm.tm_isdst = -1;
        return static_cast<int64_t>(mktime(&tm));
    };
    if (!from || !*from || !to || !*to) return 0;
    return toTime(to) - toTime(from);
}
