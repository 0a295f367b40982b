// Calendar dates and Julian days on the proleptic Gregorian calendar (no switch to the Julian
// calendar in 1582), by the classical floor formulas. Years are astronomical (year 0 is 1 BC);
// a Julian day counts days from noon, so 0h of a date has a fractional part of .5.
#pragma once

#include <cstdint>

namespace tovra::native {

struct CalendarDate {
    std::int32_t year;
    std::int32_t month;
    std::int32_t day;
    double hour;  // hours past 0h of the day, 24 times the fraction of the day
};

// Julian day of `hour` hours past 0h of the given date. Integer steps run in 64 bits, so any
// 32-bit year, month or day gives a defined (if far-fetched) result.
double julian_day(std::int32_t year, std::int32_t month, std::int32_t day, double hour = 0.0);

// The date and hour of a Julian day. Throws std::invalid_argument
// "calendar_from_jd: jd must be finite" for NaN or an infinity, and
// "calendar_from_jd: jd is out of range" when |jd| >= 2^52 or the year leaves the 32-bit range.
CalendarDate calendar_from_jd(double jd);

}  // namespace tovra::native
