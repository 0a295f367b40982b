// The shipped IERS 2000_R06 nutation tables for the native benchmarks (run from the checkout).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frames/nutation.hpp"

namespace tovra::native {

inline constexpr const char* kIersLongitudeTable = "tovra_tables/iers2010/tab5.3a.txt";
inline constexpr const char* kIersObliquityTable = "tovra_tables/iers2010/tab5.3b.txt";
inline constexpr std::uint64_t kIersLongitudeJ0Count = 1320;
inline constexpr std::uint64_t kIersObliquityJ0Count = 1037;

// Rows of one shipped table: lines of 17 numbers (index, sin, cos, 14 multipliers).
inline std::vector<NutationTermRow> read_iers_table(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open %s (run from the checkout)\n", path);
        std::exit(2);
    }
    std::vector<NutationTermRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long index;
        NutationTermRow row;
        if (!(fields >> index >> row.sin_coefficient >> row.cos_coefficient)) continue;
        int count = 0;
        while (count < 14 && fields >> row.multipliers[count]) ++count;
        if (count != 14) continue;
        row.argument_count = 14;
        rows.push_back(row);
    }
    return rows;
}

// Registers both tables as the process's series.
inline void publish_iers_tables() {
    publish_nutation_series(read_iers_table(kIersLongitudeTable), read_iers_table(kIersObliquityTable),
                            kIersLongitudeJ0Count, kIersObliquityJ0Count);
}

}  // namespace tovra::native
