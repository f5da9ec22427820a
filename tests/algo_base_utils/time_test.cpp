// Clock readings, the file-name time stamp and the lunar day, checked against published calendar
// facts and against a day count written here.
#include <ctime>
#include <string>

#include "utils/qmr_time.h"
#include "utils_test_support.h"

namespace {

// Days since 1970-01-01 of a Gregorian date (civil-from-days inverse).
long daysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int yearDay(int y, int m, int d) { return static_cast<int>(daysFromCivil(y, m, d) - daysFromCivil(y, 1, 1)); }

int lunarDay(int y, int m, int d) { return qmr::TimeStamp::lunarDayOf(y, yearDay(y, m, d)); }

// Gregorian date of a year's Spring Festival, read from its table word.
long springFestivalDays(int year) {
    const uint32_t w = qmr::lunarTableWord(year);
    return daysFromCivil(year, static_cast<int>((w >> 5) & 3u), static_cast<int>(w & 0x1Fu));
}

int lunarYearLength(uint32_t w) {
    const int months = ((w >> 20) & 0xFu) != 0 ? 13 : 12;
    int n = 0;
    for (int i = 0; i < months; ++i) n += ((w >> (19 - i)) & 1u) != 0 ? 30 : 29;
    return n;
}

TEST(TimeCounter, MillisecondsFollowMicroseconds) {
    const int64_t u0 = qmr::TimeCounter::getUTime();
    const int64_t m = qmr::TimeCounter::getMTime();
    const int64_t u1 = qmr::TimeCounter::getUTime();
    EXPECT_LE(u0 / 1000, m);
    EXPECT_LE(m, u1 / 1000);
    EXPECT_GT(u0, int64_t{1600000000} * 1000000);  // a plausible wall clock
}

TEST(TimeStamp, FormatOfAKnownLocalTime) {
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    const int64_t us = static_cast<int64_t>(std::mktime(&t)) * 1000000 + 4999;
    EXPECT_EQ(qmr::TimeStamp::formatTimestamp(us), "20250303090507_004");
    EXPECT_EQ(qmr::TimeStamp::formatTimestamp(us + 995001), "20250303090508_000");
}

TEST(TimeStamp, CurrentStampHasTheFormatAndLiesBetweenTwoReadings) {
    const std::string before = qmr::TimeStamp::formatTimestamp(qmr::TimeCounter::getUTime());
    const std::string now = qmr::TimeStamp::getTimestamp();
    const std::string after = qmr::TimeStamp::formatTimestamp(qmr::TimeCounter::getUTime());
    EXPECT_TRUE(utest::matchesDigits(now, "##############_###")) << now;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// Spring Festival dates and leap months of the published calendar.
TEST(LunarTable, SpringFestivalsAndLeapMonthsMatchThePublishedCalendar) {
    struct Year {
        int year, month, day, leapAfter;
    };
    const Year years[] = {
        {2000, 2, 5, 0},   {2001, 1, 24, 4},  {2002, 2, 12, 0}, {2003, 2, 1, 0},   {2004, 1, 22, 2},
        {2005, 2, 9, 0},   {2006, 1, 29, 7},  {2007, 2, 18, 0}, {2008, 2, 7, 0},   {2009, 1, 26, 5},
        {2010, 2, 14, 0},  {2011, 2, 3, 0},   {2012, 1, 23, 4}, {2013, 2, 10, 0},  {2014, 1, 31, 9},
        {2015, 2, 19, 0},  {2016, 2, 8, 0},   {2017, 1, 28, 6}, {2018, 2, 16, 0},  {2019, 2, 5, 0},
        {2020, 1, 25, 4},  {2021, 2, 12, 0},  {2022, 2, 1, 0},  {2023, 1, 22, 2},  {2024, 2, 10, 0},
        {2025, 1, 29, 6},  {2026, 2, 17, 0},  {2027, 2, 6, 0},  {2028, 1, 26, 5},  {2029, 2, 13, 0},
        {2030, 2, 3, 0},   {2031, 1, 23, 3},  {2033, 1, 31, 11}, {2099, 1, 21, 2},
    };
    for (const auto& y : years) {
        const uint32_t w = qmr::lunarTableWord(y.year);
        EXPECT_EQ(static_cast<int>(w & 0x1Fu), y.day) << y.year;
        EXPECT_EQ(static_cast<int>((w >> 5) & 3u), y.month) << y.year;
        EXPECT_EQ(static_cast<int>((w >> 20) & 0xFu), y.leapAfter) << y.year;
        EXPECT_EQ(w >> 24, 0u) << y.year;
        EXPECT_EQ(lunarDay(y.year, y.month, y.day), 1) << y.year;
    }
    EXPECT_EQ(qmr::lunarTableWord(1999), 0u);
    EXPECT_EQ(qmr::lunarTableWord(2100), 0u);
}

// Each lunar year's months add up to the gap to the next Spring Festival; unused bits are clear.
TEST(LunarTable, YearLengthsMatchTheGapsBetweenSpringFestivals) {
    for (int y = 2000; y < 2099; ++y) {
        const uint32_t w = qmr::lunarTableWord(y);
        EXPECT_EQ(lunarYearLength(w), springFestivalDays(y + 1) - springFestivalDays(y)) << y;
        if (((w >> 20) & 0xFu) == 0) {
            EXPECT_EQ(w & 0x80u, 0u) << y;  // no 13th month flag
        }
    }
    const int last = lunarYearLength(qmr::lunarTableWord(2099));
    EXPECT_TRUE(last >= 383 && last <= 385) << last;  // a leap year
}

// Festivals fixed on lunar dates, on their published Gregorian dates.
TEST(LunarDay, KnownDates) {
    struct Case {
        int y, m, d, lunar;
    };
    const Case cases[] = {
        {2000, 2, 5, 1},    // Spring Festival
        {2000, 2, 4, 0},    // before the first year of the table
        {2001, 1, 24, 1},   // Spring Festival
        {2001, 1, 23, 29},  // last day of a 29-day twelfth month
        {2024, 2, 24, 15},  // Lantern Festival
        {2023, 6, 22, 5},   // Dragon Boat Festival
        {2024, 6, 10, 5},
        {2025, 5, 31, 5},
        {2025, 5, 5, 8},    // Buddha's Birthday: the fourth month begins on 28 April 2025
        {2025, 4, 27, 30},  // so the third month has 30 days
        {2023, 9, 29, 15},  // Mid-Autumn Festival
        {2024, 9, 17, 15},
        {2025, 10, 6, 15},
        {2024, 10, 11, 9},  // Double Ninth
        {2100, 1, 1, 0},
        {2100, 6, 1, 0},
        {1999, 12, 31, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lunarDay(c.y, c.m, c.d), c.lunar) << c.y << "-" << c.m << "-" << c.d;
    }
}

// Walking every day from the first Spring Festival of the table: the day rises by one, or restarts at
// 1 after day 29 or 30; a lunar year has 12 or 13 restarts.
TEST(LunarDay, DaysRunContinuouslyThroughTheTable) {
    int prev = lunarDay(2000, 2, 5);
    ASSERT_EQ(prev, 1);
    int monthsInYear = 1;
    int lunarYear = 2000;
    int y = 2000;
    int yd = yearDay(2000, 2, 5);
    for (long day = daysFromCivil(2000, 2, 6); day <= daysFromCivil(2099, 12, 31); ++day) {
        if (++yd == daysFromCivil(y + 1, 1, 1) - daysFromCivil(y, 1, 1)) {
            ++y;
            yd = 0;
        }
        const int cur = qmr::TimeStamp::lunarDayOf(y, yd);
        const bool newYear = lunarYear < 2099 && day == springFestivalDays(lunarYear + 1);
        if (newYear) {
            ASSERT_EQ(cur, 1) << "Spring Festival of " << lunarYear + 1;
            ASSERT_EQ(monthsInYear, ((qmr::lunarTableWord(lunarYear) >> 20) & 0xFu) != 0 ? 13 : 12) << lunarYear;
            ++lunarYear;
            monthsInYear = 0;
        }
        if (cur == 1) {
            ASSERT_TRUE(prev == 29 || prev == 30) << "day " << day << " prev " << prev;
            ++monthsInYear;
        } else {
            ASSERT_EQ(cur, prev + 1) << "day " << day;
        }
        prev = cur;
    }
}

TEST(LunarDay, TodayAgreesWithTheDateForm) {
    const time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const int expect = qmr::TimeStamp::lunarDayOf(local.tm_year + 1900, local.tm_yday);
    const int today = qmr::TimeStamp::getLunarDay();
    // A midnight between the two readings may move the day by one.
    EXPECT_TRUE(today == expect || today == 1 || today == expect + 1) << today << " " << expect;
    EXPECT_GE(today, 1);
    EXPECT_LE(today, 30);
}

}  // namespace
