#include "utils/qmr_time.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace qmr {

namespace {

// One word per Gregorian year 2000 to 2099 (index = year - 2000), made by
// scripts/gen_lunar_table.py from the published Chinese lunisolar calendar:
//   bits 0-4   day of the Gregorian month on which the lunar year begins (Spring Festival)
//   bits 5-6   Gregorian month of that day (1 January, 2 February)
//   bits 7-19  month lengths in order, first month in bit 19 downwards (1 = 30 days, 0 = 29);
//              12 months without a leap month, 13 with one (the leap month in its place)
//   bits 20-23 number of the month followed by the leap month, 0 when none
// BEGIN GENERATED LUNAR TABLE
const uint32_t kLunarTable[100] = {
    0x0C9645, 0x4D4AB8, 0x0D4A4C, 0x0DA541, 0x25AAB6,  // 2000-2004
    0x056A49, 0x7AADBD, 0x025D52, 0x092D47, 0x5C95BA,  // 2005-2009
    0x0A954E, 0x0B4A43, 0x4B5537, 0x0AD54A, 0x955ABF,  // 2010-2014
    0x04BA53, 0x0A5B48, 0x652BBC, 0x052B50, 0x0A9345,  // 2015-2019
    0x474AB9, 0x06AA4C, 0x0AD541, 0x24DAB6, 0x04B64A,  // 2020-2024
    0x6A573D, 0x0A4E51, 0x0D2646, 0x5E933A, 0x0D534D,  // 2025-2029
    0x05AA43, 0x36B537, 0x096D4B, 0xB4AEBF, 0x04AD53,  // 2030-2034
    0x0A4D48, 0x6D25BC, 0x0D254F, 0x0D5244, 0x5DAA38,  // 2035-2039
    0x0B5A4C, 0x056D41, 0x24ADB6, 0x049B4A, 0x7A4BBE,  // 2040-2044
    0x0A4B51, 0x0AA546, 0x5B52BA, 0x06D24E, 0x0ADA42,  // 2045-2049
    0x355B37, 0x09374B, 0x8497C1, 0x049753, 0x064B48,  // 2050-2054
    0x66A53C, 0x0EA54F, 0x06AA44, 0x4AB638, 0x0AAE4C,  // 2055-2059
    0x092E42, 0x3C9735, 0x0C9649, 0x7D4ABD, 0x0D4A51,  // 2060-2064
    0x0DA545, 0x55AABA, 0x056A4E, 0x0A6D43, 0x452EB7,  // 2065-2069
    0x052D4B, 0x8A95BF, 0x0A9553, 0x0B4A47, 0x6B553B,  // 2070-2074
    0x0AD54F, 0x055A45, 0x4A5D38, 0x0A5B4C, 0x052B42,  // 2075-2079
    0x3A93B6, 0x069349, 0x7729BD, 0x06AA51, 0x0AD546,  // 2080-2084
    0x54DABA, 0x04B64E, 0x0A5743, 0x452738, 0x0D164A,  // 2085-2089
    0x8E933E, 0x0D5252, 0x0DAA47, 0x66B53B, 0x056D4F,  // 2090-2094
    0x04AE45, 0x4A4EB9, 0x0A2D4C, 0x0D1541, 0x2D92B5,  // 2095-2099
};
// END GENERATED LUNAR TABLE

constexpr int kFirstYear = 2000;
constexpr int kYears = static_cast<int>(sizeof(kLunarTable) / sizeof(kLunarTable[0]));

// Length of the month whose flag is at `bit` (19 = first month).
int monthLength(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0 ? 30 : 29; }

int64_t nowUs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

uint32_t lunarTableWord(int year) {
    const int i = year - kFirstYear;
    return (i >= 0 && i < kYears) ? kLunarTable[i] : 0;
}

int64_t TimeCounter::getMTime() { return nowUs() / 1000; }

int64_t TimeCounter::getUTime() { return nowUs(); }

std::string TimeStamp::formatTimestamp(int64_t epochUs) {
    int64_t sec = epochUs / 1000000;
    int64_t us = epochUs % 1000000;
    if (us < 0) {
        us += 1000000;
        sec -= 1;
    }
    const time_t t = static_cast<time_t>(sec);
    tm local{};
    localtime_r(&t, &local);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S_", &local);
    std::snprintf(buf + n, sizeof(buf) - n, "%03d", static_cast<int>(us / 1000));
    return buf;
}

std::string TimeStamp::getTimestamp() { return formatTimestamp(nowUs()); }

int TimeStamp::lunarDayOf(int year, int yearDay) {
    const int i = year - kFirstYear;
    if (i < 0 || i >= kYears || yearDay < 0 || yearDay > 365) return 0;
    const uint32_t w = kLunarTable[i];
    const int day = static_cast<int>(w & 0x1Fu);
    const int month = static_cast<int>((w >> 5) & 0x3u);
    const int springFestival = month == 1 ? day - 1 : day + 30;

    if (yearDay >= springFestival) {
        int d = yearDay - springFestival;
        const int months = ((w >> 20) & 0xFu) != 0 ? 13 : 12;
        for (int bit = 19; bit > 19 - months; --bit) {
            const int len = monthLength(w, bit);
            if (d < len) return d + 1;
            d -= len;
        }
        return 0;  // past the lunar year: cannot happen with a consistent table
    }

    if (i == 0) return 0;  // the lunar year before 2000 is not in the table
    const uint32_t prev = kLunarTable[i - 1];
    const int months = ((prev >> 20) & 0xFu) != 0 ? 13 : 12;
    int d = springFestival - yearDay;  // days left up to the Spring Festival
    for (int bit = 19 - (months - 1); bit <= 19; ++bit) {
        const int len = monthLength(prev, bit);
        if (d <= len) return len - d + 1;
        d -= len;
    }
    return 0;
}

int TimeStamp::getLunarDay() {
    const time_t t = static_cast<time_t>(nowUs() / 1000000);
    tm local{};
    localtime_r(&t, &local);
    return lunarDayOf(local.tm_year + 1900, local.tm_yday);
}

}  // namespace qmr
