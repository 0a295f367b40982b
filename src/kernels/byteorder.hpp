// Loading 32-bit integers and IEEE doubles stored in a kernel file's byte order, and turning
// doubles read from an untrusted file into integers without undefined behaviour.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tovra::native::byteorder {

inline std::uint32_t load_u32(const char* bytes, bool little_endian) {
    std::uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    if (little_endian != (std::endian::native == std::endian::little)) v = __builtin_bswap32(v);
    return v;
}

inline std::int32_t load_i32(const char* bytes, bool little_endian) {
    return static_cast<std::int32_t>(load_u32(bytes, little_endian));
}

inline double load_f64(const char* bytes, bool little_endian) {
    std::uint64_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    if (little_endian != (std::endian::native == std::endian::little)) bits = __builtin_bswap64(bits);
    return std::bit_cast<double>(bits);
}

// Truncation toward zero; NaN, infinities and values whose truncation lies outside the 32-bit
// range become the most negative 32-bit integer, which every sizing check then refuses.
inline std::int32_t truncate_to_i32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Truncation toward zero into `out`; false for NaN, infinities and values outside the
// signed 64-bit range (2^63 itself is outside).
inline bool truncate_to_i64(double v, std::int64_t& out) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

}  // namespace tovra::native::byteorder
