#!/usr/bin/env python3
"""Generates the lunar table of depends/algo_base/src/utils/qmr_time.cpp (Gregorian years 2000 to 2099).

Run once by hand when the table must be made again (the build never runs it):

    apt-get install python3-lunardate
    /usr/bin/python3 scripts/gen_lunar_table.py --update depends/algo_base/src/utils/qmr_time.cpp

Without --update it prints the table. Bits of a word:
  0-4   day of the Gregorian month of the Spring Festival
  5-6   Gregorian month of that day (1 or 2)
  7-19  month lengths, first month in bit 19 downwards (1 = 30 days, 0 = 29), the leap month in its
        place; 12 bits without a leap month, 13 with one
  20-23 number of the month followed by the leap month, 0 when none
"""
import sys

from lunardate import LunarDate

FIRST, LAST = 2000, 2099
BEGIN = "// BEGIN GENERATED LUNAR TABLE"
END = "// END GENERATED LUNAR TABLE"


def month_length(year, month, leap=False):
    try:
        LunarDate(year, month, 30, leap).toSolarDate()
        return 30
    except ValueError:
        return 29


def leap_month(year):
    for m in range(1, 13):
        try:
            LunarDate(year, m, 1, True).toSolarDate()
            return m
        except ValueError:
            pass
    return 0


def word(year):
    sf = LunarDate(year, 1, 1).toSolarDate()
    assert sf.month in (1, 2)
    leap = leap_month(year)
    lengths = []
    for m in range(1, 13):
        lengths.append(month_length(year, m))
        if m == leap:
            lengths.append(month_length(year, m, True))
    w = sf.day | (sf.month << 5) | (leap << 20)
    for i, n in enumerate(lengths):
        if n == 30:
            w |= 1 << (19 - i)
    return w


def table_text():
    words = [word(y) for y in range(FIRST, LAST + 1)]
    lines = [BEGIN, "const uint32_t kLunarTable[%d] = {" % len(words)]
    for i in range(0, len(words), 5):
        row = ", ".join("0x%06X" % w for w in words[i:i + 5])
        lines.append("    %s,  // %d-%d" % (row, FIRST + i, FIRST + i + 4))
    lines.append("};")
    lines.append(END)
    return "\n".join(lines) + "\n"


def main():
    text = table_text()
    if len(sys.argv) == 3 and sys.argv[1] == "--update":
        path = sys.argv[2]
        with open(path) as f:
            src = f.read()
        b = src.index(BEGIN)
        e = src.index(END) + len(END) + 1
        with open(path, "w") as f:
            f.write(src[:b] + text + src[e:])
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
