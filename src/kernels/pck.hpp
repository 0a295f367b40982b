// Binary PCK orientation kernels (DAF/PCK, ND = 2, NI = 5, type 2 against J2000).
//
// A segment gives three Euler angles (radians) of a body-fixed frame class as Chebyshev series
// in TDB. The handle keeps the kernel open, validates every summary when it is opened, and
// reads each segment once into an `SpkSegmentEvaluator` of type 2 whose three position
// components are the angles (coefficients in file order, lowest degree first). Epochs are TDB
// Julian dates; descriptor coverage is in TDB seconds past J2000.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernels/daf.hpp"
#include "kernels/kernel_file.hpp"
#include "kernels/spk_segment.hpp"

namespace tovra::native {

// The frame class of the Earth's high-precision orientation, taken when the caller names none.
inline constexpr std::int32_t default_pck_frame_class_id = 31008;

// One binary PCK summary, in catalog order.
struct PckSegmentDescriptor {
    std::string name;       // raw bytes, blanks trimmed
    double start_et = 0.0;  // TDB seconds past J2000
    double end_et = 0.0;
    std::int32_t frame_class_id = 0;   // summary integer 0
    std::int32_t reference_frame = 0;  // summary integer 1: the inertial frame, 1 = J2000
    std::int32_t data_type = 0;        // summary integer 2
    std::int32_t start_address = 0;    // first DAF word address of the data (from 1)
    std::int32_t end_address = 0;      // last DAF word address of the data
};

// Parses the catalog of a binary stream into `catalog` and runs every check made when a kernel
// is opened; returns the validated descriptors in catalog order. Throws std::runtime_error (or
// the catalog reader's errors) on a file that is not a usable type-2 PCK against J2000.
std::vector<PckSegmentDescriptor> load_pck_segments(std::istream& in, DafCatalog& catalog);

class NativePckKernelHandle {
public:
    using Angles = std::array<double, 3>;
    using Matrix = std::array<std::array<double, 3>, 3>;

    // Opens and validates the kernel; on failure nothing is kept and the file is closed.
    explicit NativePckKernelHandle(std::string path);

    NativePckKernelHandle(const NativePckKernelHandle&) = delete;
    NativePckKernelHandle& operator=(const NativePckKernelHandle&) = delete;

    // Fixed after construction: read without the mutex, also after `close`.
    const std::string& path() const { return path_; }
    const DafCatalog& catalog() const { return catalog_; }
    const std::vector<PckSegmentDescriptor>& segments() const { return segments_; }

    // (earliest start, latest end) over the frame class's segments, TDB Julian days.
    std::pair<double, double> coverage(std::int32_t frame_class_id) const;

    // Angles (a0, a1, a2) in radians at a TDB Julian date, from the last segment in catalog
    // order of the frame class that covers it.
    Angles euler_angles(double jd_tdb, std::int32_t frame_class_id);

    // M = R3(a2) · R1(a1) · R3(a0): rotates J2000 vectors into the body-fixed frame.
    Matrix rotation_matrix(double jd_tdb, std::int32_t frame_class_id);

    void close();
    std::size_t segment_cache_size();

    // The cache key of a segment: start address in the high word, end address in the low one.
    static std::uint64_t cache_key(std::int32_t start_address, std::int32_t end_address) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(start_address)) << 32) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(end_address));
    }

private:
    std::shared_ptr<const SpkSegmentEvaluator> segment_evaluator(const PckSegmentDescriptor& segment);

    std::string path_;
    KernelFile stream_;
    DafCatalog catalog_;
    std::vector<PckSegmentDescriptor> segments_;
    std::mutex mutex_;  // guards closed_, cache_ and every use of stream_
    bool closed_ = false;
    // No bound and no eviction: a PCK holds few segments, each read once.
    std::unordered_map<std::uint64_t, std::shared_ptr<const SpkSegmentEvaluator>> cache_;
};

std::shared_ptr<NativePckKernelHandle> open_pck_kernel(const std::string& path);

// R3(a2) · R1(a1) · R3(a0) from three angles in radians.
NativePckKernelHandle::Matrix pck_rotation_from_euler(const NativePckKernelHandle::Angles& angles);

}  // namespace tovra::native
