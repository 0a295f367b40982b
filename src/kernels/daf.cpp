// NAIF DAF container reader: file record, forward summary chain and name records.
//
// The file is untrusted. Control words are doubles; each is checked for being finite, whole and
// in range before it becomes a count or a record number. The chain is followed forwards only;
// a chain that comes back to a record it has already visited is refused at that record, and a
// long acyclic chain is capped, so a crafted file can neither loop nor make the catalog grow
// without the file itself growing.
#include "kernels/daf.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "kernels/byteorder.hpp"

namespace tovra::native {

namespace {

constexpr std::uint64_t kRecordBytes = 1024;
// Bytes of a summary record left for summaries after NEXT, PREV and NSUM.
constexpr std::uint64_t kSummaryArea = 1000;
constexpr std::uint64_t kMaxSummaryRecords = 1000000;
constexpr double kJ2000Jd = 2451545.0;
constexpr double kSecondsPerDay = 86400.0;

std::string trim_blanks(const char* first, const char* last, bool leading) {
    if (leading) {
        while (first != last && *first == ' ') ++first;
    }
    while (last != first && *(last - 1) == ' ') --last;
    return std::string(first, last);
}

// A control word that must be a whole number in [0, limit]; -0.0 counts as zero.
bool whole_in_range(double v, double limit) {
    return std::isfinite(v) && v >= 0.0 && v <= limit && v == std::floor(v);
}

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

void read_daf_record(DafRecord& buffer, std::istream& in, std::uint32_t record) {
    buffer.fill(0);
    // (record - 1) wraps in 32 bits, so record 0 addresses the last possible record.
    const std::uint64_t offset = static_cast<std::uint64_t>(record - 1u) * kRecordBytes;
    if (in.fail()) fail("failed to seek DAF record");
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (in.fail()) fail("failed to seek DAF record");
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() != static_cast<std::streamsize>(buffer.size())) fail("failed to read full DAF record");
}

void parse_daf_catalog(DafCatalog& out, std::istream& in) {
    DafCatalog catalog;
    DafRecord file_record;
    read_daf_record(file_record, in, 1);

    catalog.locidw = trim_blanks(file_record.data(), file_record.data() + 8, false);
    if (catalog.locidw == "NAIF/DAF") {
        // The old identification has no format marker: ND is 2 in every such kernel.
        static constexpr char little[4] = {2, 0, 0, 0};
        static constexpr char big[4] = {0, 0, 0, 2};
        if (std::memcmp(file_record.data() + 8, little, 4) == 0) {
            catalog.little_endian = true;
        } else if (std::memcmp(file_record.data() + 8, big, 4) == 0) {
            catalog.little_endian = false;
        } else {
            fail("unable to determine endianness for NAIF/DAF file");
        }
        catalog.locfmt = catalog.little_endian ? "LTL-IEEE" : "BIG-IEEE";
    } else {
        if (catalog.locidw.size() < 4 || catalog.locidw.compare(0, 4, "DAF/") != 0) {
            fail("file is not a recognized DAF kernel");
        }
        const std::string marker(file_record.data() + 88, 8);
        if (marker == "LTL-IEEE") {
            catalog.little_endian = true;
        } else if (marker == "BIG-IEEE") {
            catalog.little_endian = false;
        } else {
            fail("unsupported DAF format marker");
        }
        catalog.locfmt = marker;
    }

    const bool le = catalog.little_endian;
    const char* fr = file_record.data();
    catalog.nd = byteorder::load_u32(fr + 8, le);
    catalog.ni = byteorder::load_u32(fr + 12, le);
    catalog.fward = byteorder::load_u32(fr + 76, le);
    catalog.bward = byteorder::load_u32(fr + 80, le);
    catalog.free = byteorder::load_u32(fr + 84, le);

    if (catalog.nd == 0 || catalog.ni == 0) {
        fail("DAF summary format must contain double and integer components");
    }
    const std::uint64_t nd = catalog.nd;
    const std::uint64_t ni = catalog.ni;
    const std::uint64_t summary_bytes = 8 * nd + 4 * ni + ((ni % 2 != 0) ? 4 : 0);
    if (summary_bytes > kSummaryArea) fail("DAF summary format does not fit in a summary record");
    const double max_nsum = static_cast<double>(kSummaryArea / summary_bytes);
    const bool spk_format = nd == 2 && ni == 6;

    std::unordered_set<std::uint32_t> visited;
    DafRecord summary_record;
    DafRecord name_record;
    std::uint32_t record = catalog.fward;
    while (record != 0) {
        if (visited.size() >= kMaxSummaryRecords || !visited.insert(record).second) {
            fail("DAF summary record chain is cyclic or unbounded");
        }
        read_daf_record(summary_record, in, record);
        read_daf_record(name_record, in, record + 1u);

        const double next = byteorder::load_f64(summary_record.data(), le);
        const double nsum = byteorder::load_f64(summary_record.data() + 16, le);
        if (!whole_in_range(next, 4294967295.0) || !whole_in_range(nsum, max_nsum)) {
            fail("invalid DAF summary record control values");
        }

        const auto count = static_cast<std::uint64_t>(nsum);
        for (std::uint64_t i = 0; i < count; ++i) {
            const char* summary = summary_record.data() + 24 + i * summary_bytes;
            const char* name = name_record.data() + i * summary_bytes;
            DafSegmentDescriptor d;
            d.name = trim_blanks(name, name + summary_bytes, true);
            d.doubles.resize(nd);
            for (std::uint64_t k = 0; k < nd; ++k) d.doubles[k] = byteorder::load_f64(summary + 8 * k, le);
            d.integers.resize(ni);
            for (std::uint64_t k = 0; k < ni; ++k) {
                d.integers[k] = byteorder::load_i32(summary + 8 * nd + 4 * k, le);
            }
            if (spk_format) {
                d.start_et = d.doubles[0];
                d.end_et = d.doubles[1];
                d.target = d.integers[0];
                d.center = d.integers[1];
                d.frame = d.integers[2];
                d.data_type = d.integers[3];
                d.start_i = d.integers[4];
                d.end_i = d.integers[5];
            }
            catalog.summaries.push_back(std::move(d));
        }
        record = static_cast<std::uint32_t>(next);
    }
    out = std::move(catalog);
}

void open_daf_file(KernelFile& file, const std::string& path) {
    const KernelFileOpening opening = open_kernel_file(file, path);
    if (!opening.opened) throw std::runtime_error("unable to open DAF file" + opening.reason());
}

DafCatalog read_daf_catalog_file(const std::string& path) {
    KernelFile in;
    open_daf_file(in, path);
    DafCatalog catalog;
    parse_daf_catalog(catalog, in);
    return catalog;
}

std::pair<double, double> find_descriptor_coverage(const std::vector<DafSegmentDescriptor>& descriptors,
                                                   std::int32_t start_i, std::int32_t end_i,
                                                   std::int32_t data_type) {
    for (const DafSegmentDescriptor& d : descriptors) {
        if (d.start_i != start_i || d.end_i != end_i || d.data_type != data_type) continue;
        const double start_jd = d.start_et / kSecondsPerDay + kJ2000Jd;
        const double end_jd = d.end_et / kSecondsPerDay + kJ2000Jd;
        if (!std::isfinite(start_jd) || !std::isfinite(end_jd) || start_jd > end_jd) {
            throw std::invalid_argument("SPK descriptor coverage is invalid");
        }
        return {start_jd, end_jd};
    }
    throw std::invalid_argument("SPK segment payload has no matching descriptor coverage");
}

}  // namespace tovra::native
