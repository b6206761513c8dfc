/*
 * Checks the calendar helpers: leap years, month lengths, weekdays, and the fields of YYYYMMDD and
 * HHMM texts. It also covers validation, day and month arithmetic, day differences, day numbers
 * counted from 1970-01-01, and today's date read from the env clock. DateTest is
 * value-parameterized over five zones, each set in SetUp through acctest::ScopedTZ and ended in
 * TearDown, so a result that picked up the local zone or a daylight-saving change would fail in
 * some instantiation. The elapsed-seconds and clock tests set the zone per case instead, because
 * their expected values depend on it. Failures show as an empty output string or a negative return
 * code.
 */
#include "platform/date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "support/fault_env.h"
#include "support/testutil.h"

namespace {

// Every date test runs in several zones: calendar results must not depend on
// the machine's zone or its daylight-saving changes.
class DateTest : public ::testing::TestWithParam<const char*> {
  protected:
    // The zone holds only while the ScopedTZ exists. Keeping it in a unique_ptr lets SetUp create
    // it from the parameter and TearDown end it before the next test.
    void SetUp() override { tz_ = std::make_unique<acctest::ScopedTZ>(GetParam()); }
    void TearDown() override { tz_.reset(); }

  private:
    std::unique_ptr<acctest::ScopedTZ> tz_;
};

// gtest accepts only letters, digits and underscores in parameter names, so the lambda turns
// "Europe/Berlin" into "Europe_Berlin".
INSTANTIATE_TEST_SUITE_P(Zones, DateTest,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo",
                                           "Australia/Sydney"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '/') c = '_';
                             return n;
                         });

TEST_P(DateTest, CalendarNumbers) {
    // 2000 is divisible by 400 and so is leap; 1900 is divisible by 100 but not by 400 and so is
    // not.
    EXPECT_EQ(comIsLeapYear(2000), 1);
    EXPECT_EQ(comIsLeapYear(1900), 0);
    EXPECT_EQ(comIsLeapYear(2008), 1);
    EXPECT_EQ(comIsLeapYear(2009), 0);
    EXPECT_EQ(comDaysInMonth(2000, 2), 29);
    EXPECT_EQ(comDaysInMonth(1900, 2), 28);
    // Months outside 1..12, such as 13 and 0, still give 31 rather than an error.
    EXPECT_EQ(comDaysInMonth(2009, 13), 31);
    EXPECT_EQ(comDaysInMonth(2009, 4), 30);
    EXPECT_EQ(comDaysInMonth(2009, 0), 31);
    // Weekdays count from 0 for Sunday, so 2009-01-01, a Thursday, gives 4.
    EXPECT_EQ(comDayOfWeek(2009, 1, 1), 4);
    EXPECT_EQ(comDayOfWeek(2009, 4, 1), 3);
    EXPECT_EQ(comDayOfWeek(2024, 2, 29), 4);
}

TEST_P(DateTest, DayOfWeekAgreesWithDayNumbersOverTwoCenturies) {
    // The two hundred years take in 2000, a leap year, and 2100, which is not.
    for (int y = 1901; y <= 2100; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= comDaysInMonth(y, m); ++d) {
                int64_t n = comDateDayNumber(y, m, d);
                // C++ % keeps the dividend's sign, so the +7 and second % bring negative
                // remainders into 0..6. For example, 1969-12-27 has n = -5, and (-1 % 7 + 7) % 7 =
                // 6, Saturday.
                int want = static_cast<int>(((n + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
                ASSERT_EQ(comDayOfWeek(y, m, d), want) << y << "-" << m << "-" << d;
            }
}

TEST_P(DateTest, Fields) {
    struct Case {
        const char* text;
        int year, month, day;
    } cases[] = {{"20090401", 2009, 4, 1}, {"20090401123456", 2009, 4, 1},
                 {"2009", 2009, 0, 0},     {"200904", 2009, 4, 0},
                 {"2009041", 2009, 4, 1},  {"", 0, 0, 0},
                 {"abcd0x1y", 0, 0, 1},    {nullptr, 0, 0, 0}};
    // Each field is read from its fixed columns up to the first non-digit, and an absent field
    // gives 0. So "abcd0x1y" gives year 0, month 0 and day 1, and "2009041" takes day 1 from its
    // single last digit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(comDateYear(c.text), c.year);
        EXPECT_EQ(comDateMonth(c.text), c.month);
        EXPECT_EQ(comDateDay(c.text), c.day);
    }
    EXPECT_EQ(comTimeHour("1234"), 12);
    EXPECT_EQ(comTimeMinute("1234"), 34);
    EXPECT_EQ(comTimeMinute("12"), 0);
    EXPECT_EQ(comTimeHour(nullptr), 0);
    EXPECT_EQ(comTimeMinute(nullptr), 0);
}

TEST_P(DateTest, Checks) {
    struct DateCase {
        const char* text;
        int ret;
    } dates[] = {{"20080229", 0}, {"20090229", -1},      {"20090431", -1}, {"2009041", -1},
                 {"20000229", 0}, {"19000229", -1},      {"20091301", -1}, {"20090100", -1},
                 {"20091231", 0}, {"20090101235959", 0}, {"", -1},         {nullptr, -1},
                 {"-0010101", -1}};
    // Only a real date passes. Seven digits, a leading minus, February 29 outside leap years and
    // day 0 all fail, while a 14-digit date-time passes on its date part.
    for (const DateCase& c : dates)
        EXPECT_EQ(comCheckDate(c.text), c.ret) << (c.text ? c.text : "(null)");

    // Without a year, February 29 is accepted.
    EXPECT_EQ(comCheckMonthDay("2", "29"), 0);
    EXPECT_EQ(comCheckMonthDay("2", "30"), -1);
    EXPECT_EQ(comCheckMonthDay("11", "31"), -1);
    EXPECT_EQ(comCheckMonthDay("12", "31"), 0);
    EXPECT_EQ(comCheckMonthDay("0", "1"), -1);
    EXPECT_EQ(comCheckMonthDay("1", "0"), -1);
    EXPECT_EQ(comCheckMonthDay(nullptr, "1"), -1);

    struct TimeCase {
        const char* text;
        int ret;
    } times[] = {{"2400", 0},  {"2360", -1},    {"12a0", -1}, {"0000", 0},   {"2359", 0},
                 {"2500", -1}, {"1230\r\n", 0}, {"", -1},     {nullptr, -1}, {"-100", -1}};
    // 2400 passes but minute 60 and hour 25 fail; a trailing CR LF is ignored.
    for (const TimeCase& c : times)
        EXPECT_EQ(comCheckTime(c.text), c.ret) << (c.text ? c.text : "(null)");
    // The caller's text is not trimmed (it is read only).
    const char keep[] = "1230 ";
    EXPECT_EQ(comCheckTime(keep), 0);
    EXPECT_STREQ(keep, "1230 ");
}

TEST_P(DateTest, AddDays) {
    struct Case {
        const char* date;
        int days;
        const char* want;
    } cases[] = {
        {"20090301", -1, "20090228"},
        {"20081231", 1, "20090101"},
        {"20080228", 1, "20080229"},
        {"20240101", 366, "20250101"},
        {"20240401", -2, "20240330"},
        {"20090401123456", 0, "20090401"},  // a date-time serves as a date
        {"20090230", 0, "20090302"},        // out-of-range days carry over
        {"20091301", 0, "20100101"},
        // Both daylight-saving changes in Europe and in North America.
        {"20240330", 1, "20240331"},
        {"20240331", 1, "20240401"},
        {"20241026", 1, "20241027"},
        {"20241027", 1, "20241028"},
        {"20240310", 1, "20240311"},
        {"20240309", 2, "20240311"},
        {"20241103", 1, "20241104"},
        {"20241104", -1, "20241103"},
        {"20241028", -2, "20241026"},
        {"19690101", 1, "19690102"},
        {"", 1, ""},
        {nullptr, 1, ""},
        {"99991231", 1, ""},
    };
    for (const Case& c : cases) {
        // Starting from "junk" shows the output is always replaced. It is emptied for empty or
        // null input and for a result past 99991231.
        std::string out = "junk";
        // Out-of-range fields carry over. 20090230 is 2 days past February 28 and becomes
        // 20090302, and month 13 of 2009 becomes January 2010.
        comDateAddDays(c.date, c.days, out);
        EXPECT_EQ(out, c.want) << (c.date ? c.date : "(null)") << " + " << c.days;
    }
}

TEST_P(DateTest, AddDaysEveryDayOfAYearRoundTrips) {
    std::string d = "20231225";
    for (int i = 0; i < 400; ++i) {
        std::string next;
        comDateAddDays(d.c_str(), 1, next);
        // Each step must differ by exactly one day and step back to the same date, including
        // across the leap day of 2024.
        ASSERT_EQ(comDateDiffDays(d.c_str(), next.c_str()), 1) << d;
        std::string back;
        comDateAddDays(next.c_str(), -1, back);
        ASSERT_EQ(back, d);
        d = next;
    }
    // 400 days from 2023-12-25 are 366 to 2024-12-25, because of 2024-02-29, then 34 more to
    // 2025-01-28.
    EXPECT_EQ(d, "20250128");
}

TEST_P(DateTest, OutputMayBeTheInputString) {
    std::string s = "20240331";
    // s.c_str() points into s, so the function has to finish reading the date before it assigns to
    // the output, which may invalidate that pointer.
    comDateAddDays(s.c_str(), 1, s);
    EXPECT_EQ(s, "20240401");
    s = "20090331";
    comDateAddMonths(s.c_str(), 1, s);
    // April 2009 has 30 days, so March 31 plus one month is clamped to April 30.
    EXPECT_EQ(s, "20090430");
    s = "20090101";
    int wd = -1;
    EXPECT_EQ(comDateAddDaysWeekday(s.c_str(), -1, &s, &wd), 0);
    EXPECT_EQ(s, "20081231");
    EXPECT_EQ(wd, 3);
}

TEST_P(DateTest, AddDaysWeekday) {
    std::string out;
    int wd = -1;
    // The return codes separate the failures: -99 for null, -1 for too short a text, -2 for a
    // non-digit and -3 for an impossible date.
    EXPECT_EQ(comDateAddDaysWeekday(nullptr, 1, &out, &wd), -99);
    EXPECT_EQ(comDateAddDaysWeekday("2009041", 1, &out, &wd), -1);
    EXPECT_EQ(comDateAddDaysWeekday("2009041a", 1, &out, &wd), -2);
    EXPECT_EQ(comDateAddDaysWeekday("20090431", 1, &out, &wd), -3);
    EXPECT_EQ(comDateAddDaysWeekday("20081231", 1, &out, &wd), 0);
    EXPECT_EQ(out, "20090101");
    EXPECT_EQ(wd, 4);
    // A trailing CR LF is ignored; 2024-04-01 was a Monday, so the weekday is 1.
    EXPECT_EQ(comDateAddDaysWeekday("20240331\r\n", 1, &out, &wd), 0);
    EXPECT_EQ(out, "20240401");
    EXPECT_EQ(wd, 1);
    // Either output pointer may be null, and only the other one is filled.
    EXPECT_EQ(comDateAddDaysWeekday("20241103120000", 0, &out, nullptr), 0);
    EXPECT_EQ(out, "20241103");
    EXPECT_EQ(comDateAddDaysWeekday("20241103", 0, nullptr, &wd), 0);
    // 2024-11-03, a Sunday, gives 0.
    EXPECT_EQ(wd, 0);
    // A valid date of a year below 1000 stays an 8-digit date text.
    EXPECT_EQ(comDateAddDaysWeekday("04220131", 1, &out, nullptr), 0);
    EXPECT_EQ(out, "04220201");
}

TEST_P(DateTest, AddMonths) {
    struct Case {
        const char* date;
        int months;
        const char* want;
    } cases[] = {
        {"20090115", -1, "20081215"},  {"20090115", -12, "20080115"}, {"20090115", 0, "20090115"},
        {"20091130", 3, "20100228"},   {"20090331", 1, "20090430"},   {"20080131", 1, "20080229"},
        {"20091215", 1, "20100115"},   {"20091215", 12, "20101215"},  {"20091215", 13, "20110115"},
        {"20090115", -13, "20071215"}, {"20090115", -24, "20070115"}, {"20090131", -11, "20080229"},
    };
    // The day is clamped to the target month's length. 2009-11-30 plus 3 months gives 2010-02-28,
    // and 2009-01-31 minus 11 months gives the leap day 2008-02-29.
    for (const Case& c : cases) {
        std::string out;
        comDateAddMonths(c.date, c.months, out);
        EXPECT_EQ(out, c.want) << c.date << " + " << c.months;
    }
}

TEST_P(DateTest, DiffDaysIsExactAcrossDaylightSavingChanges) {
    struct Case {
        const char* from;
        const char* to;
        int days;
    } cases[] = {
        {"20090301", "20090228", -1},
        {"20090228", "20090301", 1},
        {"20240101", "20241231", 365},
        {"20240101", "20250101", 366},
        // Europe: 2024-03-31 has 23 hours, 2024-10-27 has 25.
        {"20240331", "20240401", 1},
        {"20240401", "20240331", -1},
        {"20240330", "20240401", 2},
        {"20241027", "20241028", 1},
        {"20241028", "20241027", -1},
        {"20241026", "20241028", 2},
        // North America: 2024-03-10 has 23 hours, 2024-11-03 has 25.
        {"20240310", "20240311", 1},
        {"20240311", "20240310", -1},
        {"20241103", "20241104", 1},
        {"20241104", "20241103", -1},
        {"20240301", "20241201", 275},
        {"20241201", "20240301", -275},
        {"20090401123456", "20090402000000", 1},  // time parts are ignored
        {"", "20090101", 0},
        {"20090101", nullptr, 0},
    };
    // The result is a count of calendar days, so a 23- or 25-hour day still counts as 1; an empty
    // or null text gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(comDateDiffDays(c.from, c.to), c.days)
            << (c.from ? c.from : "(null)") << " -> " << (c.to ? c.to : "(null)");
}

TEST_P(DateTest, FromPartsAndRange) {
    struct Case {
        int y, m, d;
        bool first;
        int ret;
        const char* out;
    } cases[] = {
        {2009, 0, 0, true, 0, "20090101"},
        {2009, 0, 0, false, 0, "20091231"},
        {2009, 2, 0, false, 0, "20090228"},
        {2008, 2, 0, false, 0, "20080229"},
        {2009, 2, 0, true, 0, "20090201"},
        {0, 4, 0, true, -13002, ""},
        {0, 0, 5, false, -13002, ""},
        {2009, 0, 15, true, -13002, ""},
        {0, 0, 0, true, 0, ""},
        {2009, 4, 31, true, -13002, ""},
        {2009, 13, 0, false, 0, "20091231"},
        {2009, 4, 32, false, 0, "20090430"},
        {2009, 4, 15, false, 0, "20090415"},
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        // A zero part is open: with first set, 2009-00-00 gives January 1 and 2009-02-00 gives
        // February 1, and otherwise the last day. A day without a month, or a month without a
        // year, is refused with -13002. With first unset, an over-large month or day is clamped to
        // the end, so 2009-13 gives 20091231 and 2009-04-32 gives 20090430. With first set,
        // 2009-04-31 is refused.
        EXPECT_EQ(comDateFromParts(c.y, c.m, c.d, out, c.first), c.ret)
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(out, c.out) << c.y << "-" << c.m << "-" << c.d;
    }

    std::string a, b;
    // The start is taken as a first day and the end as a last day. A start after the end gives
    // -13011, a zero end year leaves the end empty, and a bad part in either end gives -13002.
    EXPECT_EQ(comDateRange(2009, 4, 0, 2009, 3, 0, a, b), -13011);
    EXPECT_EQ(comDateRange(2009, 3, 0, 2009, 4, 0, a, b), 0);
    EXPECT_EQ(a, "20090301");
    EXPECT_EQ(b, "20090430");
    EXPECT_EQ(comDateRange(2009, 0, 0, 0, 0, 0, a, b), 0);  // open end
    EXPECT_EQ(a, "20090101");
    EXPECT_EQ(b, "");
    EXPECT_EQ(comDateRange(0, 3, 0, 2009, 0, 0, a, b), -13002);
    EXPECT_EQ(comDateRange(2009, 0, 0, 0, 3, 0, a, b), -13002);
}

TEST_P(DateTest, DayNumbers) {
    // Day 0 is 1970-01-01, and out-of-range months and days carry over. Month 13 of 2009 is
    // January 2010, and day 0 of March is February 28.
    EXPECT_EQ(comDateDayNumber(1970, 1, 1), 0);
    EXPECT_EQ(comDateDayNumber(1969, 12, 31), -1);
    EXPECT_EQ(comDateDayNumber(2000, 3, 1) - comDateDayNumber(2000, 2, 28), 2);
    EXPECT_EQ(comDateDayNumber(2009, 13, 1), comDateDayNumber(2010, 1, 1));
    EXPECT_EQ(comDateDayNumber(2009, 3, 0), comDateDayNumber(2009, 2, 28));
    EXPECT_EQ(comDateDayNumber(2009, 0, 1), comDateDayNumber(2008, 12, 1));
    EXPECT_EQ(comDateDayNumberOf("20240401"), comDateDayNumber(2024, 4, 1));
    std::string out;
    comDateFromDayNumber(comDateDayNumber(2024, 2, 29), out);
    EXPECT_EQ(out, "20240229");
    comDateFromDayNumber(comDateDayNumber(1, 1, 1), out);
    EXPECT_EQ(out, "00010101");
    // Year 1 still gives an 8-digit text, but a day number in year 0 gives an empty one.
    comDateFromDayNumber(comDateDayNumber(0, 12, 31), out);
    EXPECT_EQ(out, "");
}

// Local date-time differences are real elapsed seconds, so they show the
// daylight-saving change of the zone.
TEST(DateTimeDiffSeconds, CountsTheRealLengthOfTheDay) {
    // Each case sets its own zone because the expected seconds depend on it. In Berlin, 2024-03-31
    // lasts 82800 s and 2024-10-27 lasts 90000 s. 12:00:00 to 12:30:15 is 1815 s, an 8-digit date
    // reads as midnight, and an empty text gives 0.
    struct Case {
        const char* tz;
        const char* from;
        const char* to;
        int64_t secs;
    } cases[] = {
        {"UTC", "20240331000000", "20240401000000", 86400},
        {"Europe/Berlin", "20240331000000", "20240401000000", 82800},
        {"Europe/Berlin", "20241027000000", "20241028000000", 90000},
        {"Europe/Berlin", "20240330120000", "20240330123015", 1815},
        {"America/New_York", "20240310000000", "20240311000000", 82800},
        {"America/New_York", "20241103000000", "20241104000000", 90000},
        {"America/New_York", "20241104000000", "20241103000000", -90000},
        {"UTC", "20240101", "20240102", 86400},
        {"UTC", "", "20240102", 0},
    };
    for (const Case& c : cases) {
        acctest::ScopedTZ tz(c.tz);
        EXPECT_EQ(comDateTimeDiffSeconds(c.from, c.to), c.secs) << c.tz << " " << c.from;
    }
}

// timegm reads the fields as UTC, unlike mktime, so the instant does not depend on the zone a test
// sets afterwards.
time_t UtcTime(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

TEST(DateNow, TodayAndNowComeFromTheEnvClockInLocalTime) {
    acctest::FaultEnv clock;  // only its fixed clock is used
    clock.SetNow(UtcTime(2009, 3, 31, 23, 30, 5));
    // ScopedEnv installs the fixed clock, so comDateToday and comDateTimeNow read its time.
    acctest::ScopedEnv env(&clock);
    struct Case {
        const char* tz;
        const char* today;
        const char* now;
    } cases[] = {
        {"UTC", "20090331", "20090331233005"},
        {"Europe/Berlin", "20090401", "20090401013005"},  // summer time already
        {"America/New_York", "20090331", "20090331193005"},
        {"Asia/Tokyo", "20090401", "20090401083005"},
    };
    // The clock reads 2009-03-31 23:30:05 UTC. Berlin in summer time is 2 hours ahead, giving
    // 01:30:05 the next day; New York is 4 hours behind and Tokyo 9 ahead.
    for (const Case& c : cases) {
        acctest::ScopedTZ tz(c.tz);
        std::string today = "junk", now = "junk";
        comDateToday(today);
        comDateTimeNow(now);
        EXPECT_EQ(today, c.today) << c.tz;
        EXPECT_EQ(now, c.now) << c.tz;
        // A file time reads the same way.
        std::string stamp = "junk";
        comDateTimeOf(UtcTime(2009, 3, 31, 23, 30, 5), stamp);
        EXPECT_EQ(stamp, c.now) << c.tz;
        comDateTimeOf(0, stamp);  // unknown
        EXPECT_EQ(stamp, "") << c.tz;
    }
}

TEST(DateNow, YearsBefore1910AreTakenAsACenturyLater) {
    acctest::FaultEnv clock;  // only its fixed clock is used
    clock.SetNow(UtcTime(1905, 6, 1, 10, 0, 0));
    acctest::ScopedEnv env(&clock);
    acctest::ScopedTZ tz("UTC");
    std::string today, now;
    comDateToday(today);
    comDateTimeNow(now);
    EXPECT_EQ(today, "20050601");
    EXPECT_EQ(now, "20050601100000");
}

}  // namespace
