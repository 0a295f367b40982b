// Binary PCK handle: open-time validation, segment search, cached type-2 evaluators and the
// Euler-angle rotation. Angles in radians; epochs TDB Julian dates; coverage TDB seconds.
#include "kernels/pck.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "kernels/spk_payload.hpp"

namespace tovra::native {

namespace {

// The TDB Julian date of J2000, the origin of descriptor epochs: et_to_jd(0) gives 2451545.0, and
// et_to_jd(86400) gives 2451546.0.
constexpr double j2000_jd = 2451545.0;        // TDB Julian date of J2000
constexpr double seconds_per_day = 86400.0;   // SI seconds per day
// Checked against every summary in load_pck_segments and passed as the evaluator type, so the
// angles are read with the type-2 record layout.
constexpr std::int32_t pck_chebyshev_type = 2;
constexpr std::int32_t j2000_frame = 1;

double et_to_jd(double et) { return et / seconds_per_day + j2000_jd; }

// Summary doubles map by position to coverage and integers to class, frame, type and addresses; a
// summary with other counts is rejected before any field is read.
PckSegmentDescriptor to_pck_descriptor(const DafSegmentDescriptor& summary) {
    if (summary.doubles.size() != 2 || summary.integers.size() != 5) {
        throw std::runtime_error("PCK summary requires ND=2 and NI=5");
    }
    PckSegmentDescriptor out;
    out.name = summary.name;
    out.start_et = summary.doubles[0];
    out.end_et = summary.doubles[1];
    out.frame_class_id = summary.integers[0];
    out.reference_frame = summary.integers[1];
    out.data_type = summary.integers[2];
    out.start_address = summary.integers[3];
    out.end_address = summary.integers[4];
    // Written so that a NaN fails every comparison into the error.
    const bool coverage_ok =
        std::isfinite(out.start_et) && std::isfinite(out.end_et) && !(out.end_et < out.start_et);
    // Addresses count from 1, so 0 or less is rejected; a one-word span (end equal to start) and
    // zero-length coverage pass.
    if (!coverage_ok || out.start_address <= 0 || out.end_address < out.start_address) {
        throw std::runtime_error("PCK descriptor metadata is invalid");
    }
    return out;
}

}  // namespace

// Every summary is converted, and so has its metadata checked, before any type or frame check
// runs; an empty catalog fails only after the identification word and sizes match.
std::vector<PckSegmentDescriptor> load_pck_segments(std::istream& in, DafCatalog& catalog) {
    parse_daf_catalog(catalog, in);
    if (catalog.locidw != "DAF/PCK" || catalog.nd != 2 || catalog.ni != 5) {
        throw std::runtime_error("PCK catalog requires a DAF/PCK ND=2 NI=5 kernel");
    }
    std::vector<PckSegmentDescriptor> segments;
    segments.reserve(catalog.summaries.size());
    for (const DafSegmentDescriptor& summary : catalog.summaries) {
        segments.push_back(to_pck_descriptor(summary));
    }
    if (segments.empty()) {
        throw std::runtime_error("PCK kernel contains no segments");
    }
    for (const PckSegmentDescriptor& segment : segments) {
        if (segment.data_type != pck_chebyshev_type) {
            throw std::runtime_error("only PCK type 2 segments are supported");
        }
        if (segment.reference_frame != j2000_frame) {
            throw std::runtime_error("PCK segment inertial frame must be J2000 (frame 1)");
        }
    }
    return segments;
}

NativePckKernelHandle::NativePckKernelHandle(std::string path) : path_(std::move(path)) {
    open_daf_file(stream_, path_);
    segments_ = load_pck_segments(stream_, catalog_);
}

// Takes the minimum start and maximum end over matching segments without checking that they touch:
// segments [0, 100] and [200, 300] seconds give (2451545.0, 2451545.0 + 300/86400), gap included.
std::pair<double, double> NativePckKernelHandle::coverage(std::int32_t frame_class_id) const {
    bool found = false;
    double start_et = std::numeric_limits<double>::infinity();
    double end_et = -std::numeric_limits<double>::infinity();
    for (const PckSegmentDescriptor& segment : segments_) {
        if (segment.frame_class_id != frame_class_id) continue;
        found = true;
        if (segment.start_et < start_et) start_et = segment.start_et;
        if (segment.end_et > end_et) end_et = segment.end_et;
    }
    if (!found) {
        throw std::invalid_argument("PCK frame class ID is not present in the kernel");
    }
    return {et_to_jd(start_et), et_to_jd(end_et)};
}

// The cache key uses only the address pair, which is enough because load_pck_segments admits type
// 2 alone; the mutex is held through the file read of a miss.
std::shared_ptr<const SpkSegmentEvaluator> NativePckKernelHandle::segment_evaluator(
    const PckSegmentDescriptor& segment) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        throw std::runtime_error("native PCK kernel handle is closed");
    }
    const std::uint64_t key = cache_key(segment.start_address, segment.end_address);
    if (auto hit = cache_.find(key); hit != cache_.end()) {
        return hit->second;
    }
    ChebyshevSegmentPayload payload;
    stream_.clear();  // each read seeks to its own offsets; an earlier failure must not fail it
    read_spk_chebyshev_payload(payload, stream_, segment.start_address, segment.end_address,
                               catalog_.little_endian, segment.data_type, /*reverse=*/false);
    // Type 2 gives three components, the three Euler angles, with coefficients kept in file order,
    // lowest degree first.
    auto evaluator = std::make_shared<const SpkSegmentEvaluator>(
        pck_chebyshev_type, /*ascending_coefficients=*/true,
        static_cast<std::uint64_t>(payload.record_count), static_cast<std::uint64_t>(payload.component_count),
        static_cast<std::uint64_t>(payload.coefficient_count), et_to_jd(segment.start_et),
        et_to_jd(segment.end_et), payload.init, payload.intlen, std::move(payload.coefficients));
    // Stored only after the read and construction succeed, so a failed miss leaves the cache
    // unchanged and is retried on the next call.
    cache_.emplace(key, evaluator);
    return evaluator;
}

NativePckKernelHandle::Angles NativePckKernelHandle::euler_angles(double jd_tdb, std::int32_t frame_class_id) {
    if (!std::isfinite(jd_tdb)) {
        throw std::invalid_argument("PCK evaluation epoch must be finite JD TDB");
    }
    // The descriptors never change after opening, so the search needs no lock; a later segment
    // overrides an earlier one, as in the toolkit's own lookup.
    const double et = (jd_tdb - j2000_jd) * seconds_per_day;
    const PckSegmentDescriptor* chosen = nullptr;
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
        if (it->frame_class_id == frame_class_id && it->start_et <= et && et <= it->end_et) {
            chosen = &*it;
            break;
        }
    }
    if (chosen == nullptr) {
        throw std::out_of_range("PCK epoch is outside descriptor coverage");
    }
    // The lock is taken and released inside segment_evaluator, so the evaluation below runs
    // without it.
    const std::shared_ptr<const SpkSegmentEvaluator> evaluator = segment_evaluator(*chosen);
    Angles angles{};
    // The second epoch part is zero, so the whole Julian date travels in the first.
    evaluator->evaluate_position_split(jd_tdb, 0.0, angles.data());
    // Non-finite angles are caught here so that no rotation matrix is ever built from them.
    for (double angle : angles) {
        if (!std::isfinite(angle)) {
            throw std::runtime_error("PCK type 2 evaluation produced non-finite Euler angles");
        }
    }
    return angles;
}

NativePckKernelHandle::Matrix pck_rotation_from_euler(const NativePckKernelHandle::Angles& angles) {
    using Matrix = NativePckKernelHandle::Matrix;
    // A coordinate rotation about z: for t = pi/2 the vector (1, 0, 0) becomes (0, -1, 0).
    const auto r3 = [](double t) {
        const double c = std::cos(t);
        const double s = std::sin(t);
        return Matrix{{{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}}};
    };
    const auto r1 = [](double t) {
        const double c = std::cos(t);
        const double s = std::sin(t);
        return Matrix{{{1.0, 0.0, 0.0}, {0.0, c, s}, {0.0, -s, c}}};
    };
    const auto multiply = [](const Matrix& a, const Matrix& b) {
        Matrix out{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
            }
        }
        return out;
    };
    // The rightmost factor acts first on a J2000 vector, so a0 is applied before a1 and then a2.
    return multiply(r3(angles[2]), multiply(r1(angles[1]), r3(angles[0])));
}

NativePckKernelHandle::Matrix NativePckKernelHandle::rotation_matrix(double jd_tdb, std::int32_t frame_class_id) {
    return pck_rotation_from_euler(euler_angles(jd_tdb, frame_class_id));
}

// Evaluators already returned stay alive in their callers' shared pointers; after closing, segment
// lookups throw, while coverage and the descriptors stay readable.
void NativePckKernelHandle::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    cache_.clear();
    stream_.close();
    closed_ = true;
}

std::size_t NativePckKernelHandle::segment_cache_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

// Construction errors from opening or validating the kernel pass to the caller, and no handle is
// returned.
std::shared_ptr<NativePckKernelHandle> open_pck_kernel(const std::string& path) {
    return std::make_shared<NativePckKernelHandle>(path);
}

}  // namespace tovra::native
