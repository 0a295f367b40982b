// WideDouble: a double's 53-bit significand with an int exponent of its own, for computations
// whose intermediate numbers may leave the range of a double although their results do not.
//
// A value is m * 2^e with m = 0 or 1 <= |m| < 2 (or m not finite, then e = 0). Each operation
// forms its significand with one double operation on the significands, rounded to nearest, so
// wherever the double operation on the same values has a normal (or exact) result the two agree
// bit for bit; nothing overflows or underflows until `to_double`, which rounds once. The signs
// of zeros follow the double rules. Not a full number type: +, -, *, /, sqrt, fabs, isfinite
// and the comparisons, which is what a numerical kernel written for double needs.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

namespace tovra::native {

class WideDouble {
public:
    WideDouble() = default;
    // Exact; implicit so that a kernel's double constants and inputs mix in.
    WideDouble(double v) {
        if (field(v) != 0) {
            *this = normalised(v, 0);
        } else if (v != 0.0) {  // subnormal: frexp gives m in [0.5, 1)
            int e = 0;
            m_ = 2.0 * std::frexp(v, &e);
            e_ = e - 1;
        } else {
            m_ = v;
        }
    }

    // The nearest double (a subnormal, a zero or an infinity where the value is outside the
    // normal range), rounded once.
    double to_double() const { return std::ldexp(m_, e_); }

    friend WideDouble operator-(WideDouble a) { return raw(-a.m_, a.e_); }

    friend WideDouble operator+(WideDouble a, WideDouble b) {
        if (a.m_ == 0.0 || b.m_ == 0.0 || !std::isfinite(a.m_) || !std::isfinite(b.m_))
            return a.m_ == 0.0 && b.m_ != 0.0 ? b : b.m_ == 0.0 && a.m_ != 0.0 ? a : raw(a.m_ + b.m_, 0);
        // Beyond 60 binary places the smaller term is below half an ulp of the larger, which is
        // then the rounded sum; within them the smaller significand is scaled exactly.
        const int d = a.e_ - b.e_;
        if (d > 60) return a;
        if (d < -60) return b;
        return d >= 0 ? normalised(a.m_ + b.m_ * power_of_two(-d), a.e_)
                      : normalised(a.m_ * power_of_two(d) + b.m_, b.e_);
    }
    friend WideDouble operator-(WideDouble a, WideDouble b) { return a + -b; }
    friend WideDouble operator*(WideDouble a, WideDouble b) { return normalised(a.m_ * b.m_, a.e_ + b.e_); }
    friend WideDouble operator/(WideDouble a, WideDouble b) { return normalised(a.m_ / b.m_, a.e_ - b.e_); }

    friend WideDouble sqrt(WideDouble a) {
        if (!(a.m_ > 0.0) || !std::isfinite(a.m_)) return raw(std::sqrt(a.m_), 0);
        // An even exponent halves exactly; the significand then lies in [1, 4).
        const int odd = a.e_ & 1;
        return normalised(std::sqrt(odd ? 2.0 * a.m_ : a.m_), (a.e_ - odd) / 2);
    }
    friend WideDouble fabs(WideDouble a) { return raw(std::fabs(a.m_), a.e_); }
    friend bool isfinite(WideDouble a) { return std::isfinite(a.m_); }

    // Between finite values the rounded difference has the sign of the exact one, and is zero
    // only when that is; an infinity or a NaN compares by its significand alone.
    friend bool operator<(WideDouble a, WideDouble b) { return compare(a, b, std::less<>{}); }
    friend bool operator>(WideDouble a, WideDouble b) { return compare(a, b, std::greater<>{}); }
    friend bool operator<=(WideDouble a, WideDouble b) { return compare(a, b, std::less_equal<>{}); }
    friend bool operator>=(WideDouble a, WideDouble b) { return compare(a, b, std::greater_equal<>{}); }
    friend bool operator==(WideDouble a, WideDouble b) { return compare(a, b, std::equal_to<>{}); }

private:
    static WideDouble raw(double m, int e) {
        WideDouble w;
        w.m_ = m;
        w.e_ = e;
        return w;
    }

    template <class Compare>
    static bool compare(WideDouble a, WideDouble b, Compare holds) {
        return std::isfinite(a.m_) && std::isfinite(b.m_) ? holds((a - b).m_, 0.0) : holds(a.m_, b.m_);
    }

    static int field(double v) { return static_cast<int>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7ff); }

    // 2^k for -1022 <= k <= 1023.
    static double power_of_two(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

    // v * 2^e for v zero, not finite or normal (every significand operation gives one of these).
    static WideDouble normalised(double v, int e) {
        const int f = field(v);
        if (f == 0 || f == 0x7ff) return raw(v, 0);
        const std::uint64_t bits = (std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{0x7ff} << 52)) |
                                   (std::uint64_t{1023} << 52);
        return raw(std::bit_cast<double>(bits), e + f - 1023);
    }

    double m_ = 0.0;
    int e_ = 0;
};

}  // namespace tovra::native
