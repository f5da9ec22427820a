// Wall-clock time in milliseconds and microseconds, the file-name time stamp and the day of the
// Chinese lunar month.
#ifndef QMR_UTILS_QMR_TIME_H
#define QMR_UTILS_QMR_TIME_H

#include <cstdint>
#include <string>

#include "utils/qmr_export.h"

namespace qmr {

class QMR_EXPORT TimeCounter {
public:
    // Milliseconds of the system (wall) clock since the epoch (microseconds / 1000, truncated).
    static int64_t getMTime();
    // Microseconds of the same clock.
    static int64_t getUTime();
};

class QMR_EXPORT TimeStamp {
public:
    // Current local time as YYYYMMDDhhmmss_mmm, for example 20250224165319_042.
    static std::string getTimestamp();
    // The same format for a given instant (microseconds since the epoch), in local time.
    static std::string formatTimestamp(int64_t epochUs);

    // Day of the lunar month (1 to 30) of today's local date; 0 outside the years 2000 to 2099.
    static int getLunarDay();
    // Day of the lunar month of a Gregorian date given as its year and 0-based day of the year;
    // 0 outside the table (the days of 2000 before its Spring Festival included).
    static int lunarDayOf(int year, int yearDay);
};

// Word of the lunar table for a Gregorian year 2000 to 2099 (see qmr_time.cpp for the bit layout),
// 0 for any other year.
uint32_t lunarTableWord(int year);

}  // namespace qmr

#endif
