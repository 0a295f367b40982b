// Reading one SPK segment's data into memory: Chebyshev records of types 2 and 3 (also binary
// PCK type 2), and states and epochs of type 13. Addresses are DAF word addresses (from 1);
// the byte order is the caller's. Every size read from the file is checked against the bytes
// the file actually has before anything is allocated.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/large_pages.hpp"

namespace tovra::native {

struct ChebyshevSegmentPayload {
    double init = 0.0;    // ephemeris seconds past J2000
    double intlen = 0.0;  // seconds
    std::int32_t rsize = 0;
    std::int32_t record_count = 0;
    std::int32_t component_count = 0;
    std::int32_t coefficient_count = 0;
    // record by record, component by component; lowest degree first, or highest first when
    // the reader was asked to reverse
    CoefficientVector coefficients;
};

struct Type13SegmentPayload {
    std::int32_t state_count = 0;
    std::int64_t window_size = 0;
    std::vector<double> states;     // 6·N, component-major, km and km/s as stored
    std::vector<double> epochs_jd;  // N Julian days (TDB)
};

void read_spk_chebyshev_payload(ChebyshevSegmentPayload& out, std::istream& in, std::int32_t start_i,
                                std::int32_t end_i, bool little_endian, std::int32_t data_type,
                                bool reverse);

// Opens the file, reads with reversal (highest degree first) and closes it.
ChebyshevSegmentPayload read_spk_chebyshev_payload_file(const std::string& path, std::int32_t start_i,
                                                        std::int32_t end_i, bool little_endian,
                                                        std::int32_t data_type);

// Stream form of the type-13 reader (the file form opens, calls it and closes).
Type13SegmentPayload read_spk_type13_payload(std::istream& in, std::int32_t start_i, std::int32_t end_i,
                                             bool little_endian);

Type13SegmentPayload read_spk_type13_payload_file(const std::string& path, std::int32_t start_i,
                                                  std::int32_t end_i, bool little_endian);

}  // namespace tovra::native
