#include "kernels/calendar.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tovra::native {

namespace {

using i64 = std::int64_t;

// Floor of a double as a 64-bit integer; callers keep |x| well below 2^62.
i64 floor_i64(double x) { return static_cast<i64>(std::floor(x)); }

// Integer division rounded toward minus infinity.
i64 floor_div(i64 n, i64 d) {
    i64 q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
    return q;
}

}  // namespace

double julian_day(std::int32_t year, std::int32_t month, std::int32_t day, double hour) {
    i64 m = month;
    i64 y = year;
    if (month < 3) {
        m += 12;
        y -= 1;
    }
    const i64 a = floor_div(y, 100);
    const i64 b = floor_i64(static_cast<double>(a) * 0.25) + (2 - a);
    // Every integer here stays far below 2^53, so the sum is exact before the half day and the
    // hour are added in double precision.
    const i64 days = b + (day + (floor_i64(365.25 * static_cast<double>(y + 4716)) +
                                 floor_i64(30.6001 * static_cast<double>(m + 1))));
    return (static_cast<double>(days) - 1524.5) + hour / 24.0;
}

CalendarDate calendar_from_jd(double jd) {
    if (!std::isfinite(jd)) throw std::invalid_argument("calendar_from_jd: jd must be finite");
    // 2^52: beyond it a double holds no fraction of a day, and the year (about jd / 365) would
    // not fit 32 bits anyway.
    constexpr double limit = 4503599627370496.0;
    if (std::fabs(jd) >= limit) throw std::invalid_argument("calendar_from_jd: jd is out of range");

    const double t = jd + 0.5;
    const double z_floor = std::floor(t);
    const i64 z = static_cast<i64>(z_floor);
    const double f = t - z_floor;

    const i64 alpha = floor_i64((static_cast<double>(z) - 1867216.25) / 36524.25);
    const i64 a = z + 1 + alpha - floor_i64(static_cast<double>(alpha) * 0.25);
    const i64 b = a + 1524;
    const i64 c = floor_i64((static_cast<double>(b) - 122.1) / 365.25);
    const i64 d = floor_i64(365.25 * static_cast<double>(c));
    const i64 e = floor_i64(static_cast<double>(b - d) / 30.6001);

    const i64 day = (b - d) - floor_i64(30.6001 * static_cast<double>(e));
    const i64 month = e < 14 ? e - 1 : e - 13;
    const i64 year = month >= 3 ? c - 4716 : c - 4715;
    if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("calendar_from_jd: jd is out of range");
    }
    return CalendarDate{static_cast<std::int32_t>(year), static_cast<std::int32_t>(month),
                        static_cast<std::int32_t>(day), 24.0 * f};
}

}  // namespace tovra::native
