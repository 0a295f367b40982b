// NAIF DAF container: file record, summary-record chain and names, in either byte order.
// Records are 1024 bytes; addresses count 8-byte words from 1. Untrusted input: every count
// and offset read from the file is checked before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "kernels/kernel_file.hpp"

namespace tovra::native {

struct DafSegmentDescriptor {
    std::string name;  // raw bytes, blanks trimmed at both ends
    std::vector<double> doubles;
    std::vector<std::int32_t> integers;
    // Filled only for the SPK summary format (ND = 2, NI = 6); zero otherwise.
    double start_et = 0.0;  // ephemeris seconds past J2000
    double end_et = 0.0;
    std::int32_t target = 0;
    std::int32_t center = 0;
    std::int32_t frame = 0;
    std::int32_t data_type = 0;
    std::int32_t start_i = 0;
    std::int32_t end_i = 0;
};

struct DafCatalog {
    std::string locidw;
    std::string locfmt;
    std::uint32_t nd = 0;
    std::uint32_t ni = 0;
    std::uint32_t fward = 0;
    std::uint32_t bward = 0;
    std::uint32_t free = 0;
    bool little_endian = true;
    std::vector<DafSegmentDescriptor> summaries;
};

using DafRecord = std::array<char, 1024>;

// Reads record `record` (counted from 1). Never clears the stream's error state.
void read_daf_record(DafRecord& buffer, std::istream& in, std::uint32_t record);

// Parses the file record and the summary chain of a binary stream.
void parse_daf_catalog(DafCatalog& out, std::istream& in);

// Opens a kernel for binary reading; throws "unable to open DAF file" when it cannot, saying
// what the path names when that is not a regular file.
void open_daf_file(KernelFile& file, const std::string& path);

// Opens, parses and closes the file.
DafCatalog read_daf_catalog_file(const std::string& path);

// Coverage, as TDB Julian days, of the first descriptor with these addresses and data type.
std::pair<double, double> find_descriptor_coverage(const std::vector<DafSegmentDescriptor>& descriptors,
                                                   std::int32_t start_i, std::int32_t end_i,
                                                   std::int32_t data_type);

}  // namespace tovra::native
