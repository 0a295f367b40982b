// An open SPK kernel: the file kept open, its catalog, and one SpkSegmentEvaluator per segment,
// read from the file on first use and kept in a bounded least-recently-used cache.
// Epochs are two-part TDB Julian dates; positions in km, velocities in km/day.
//
// Locking: one mutex per handle guards the closed flag, the cache and the shared stream. It is
// held for a whole lookup, file read of a miss included, and never while an evaluator is
// evaluated; no other lock is taken under it. Evaluators handed out own all their data and stay
// valid after eviction or close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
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

// One SPK segment named by the first and last DAF word address of its data and its data type.
struct RouteSpec {
    std::int32_t start_i = 0;
    std::int32_t end_i = 0;
    std::int32_t data_type = 0;

    friend bool operator==(const RouteSpec&, const RouteSpec&) = default;
};

// start_i XOR (end_i * 2) XOR (data_type * 4), each field sign-extended to 64 bits first
// (products taken modulo 2^64).
std::uint64_t route_spec_hash(const RouteSpec& route) noexcept;

struct RouteSpecHash {
    std::size_t operator()(const RouteSpec& route) const noexcept {
        return static_cast<std::size_t>(route_spec_hash(route));
    }
};

// The environment variable that bounds the segment cache, and the bound when it is unset,
// empty or not a plain unsigned decimal number.
inline constexpr const char* kSegmentCacheEnvVar = "TOVRA_NATIVE_SEGMENT_CACHE_MAX";
inline constexpr std::uint64_t kDefaultSegmentCacheLimit = 16;

// The cache bound for the variable's text (null: unset). Parsed like strtoull in base 10 in the
// C locale: leading white space, one optional sign (minus negates modulo 2^64), digits; a value
// past 64 bits saturates. No digit, or anything after the digits, gives the default. 0 turns
// caching off. Pure: reads no environment and no locale.
std::uint64_t parse_segment_cache_limit(const char* text) noexcept;

// One request of a position batch: a segment and a two-part epoch.
struct SegmentPositionRequest {
    RouteSpec route;
    double jd = 0.0;
    double jd2 = 0.0;
};

using Position3 = std::array<double, 3>;
using PositionVelocity = std::pair<Position3, Position3>;

class NativeSpkKernelHandle {
public:
    // Opens the kernel, parses its catalog and checks that it is an SPK kernel (identification
    // "DAF/SPK" or "NAIF/DAF", ND = 2, NI = 6). Throws std::runtime_error "unable to open DAF
    // file", "native SPK handle requires a DAF/SPK ND=2 NI=6 kernel", or the catalog's errors.
    NativeSpkKernelHandle(std::string path, std::uint64_t cache_limit);
    ~NativeSpkKernelHandle();
    NativeSpkKernelHandle(const NativeSpkKernelHandle&) = delete;
    NativeSpkKernelHandle& operator=(const NativeSpkKernelHandle&) = delete;

    // The evaluator of one segment, cached or freshly read. Throws std::runtime_error "native
    // SPK kernel handle is closed" on a closed handle; otherwise the catalog, payload and
    // evaluator errors of the segment pass on, and a failed miss leaves the cache unchanged.
    std::shared_ptr<SpkSegmentEvaluator> segment_evaluator(std::int32_t start_i, std::int32_t end_i,
                                                           std::int32_t data_type);
    std::shared_ptr<SpkSegmentEvaluator> segment_evaluator(const RouteSpec& route) {
        return segment_evaluator(route.start_i, route.end_i, route.data_type);
    }

    // Single evaluations: the lookup under the mutex, the evaluation outside it.
    Position3 segment_position(const RouteSpec& route, double jd, double jd2);
    PositionVelocity segment_position_and_velocity(const RouteSpec& route, double jd, double jd2);

    // Batches, served in order; the first failure stops the batch and nothing is returned.
    std::vector<Position3> batch_segment_positions(const std::vector<SegmentPositionRequest>& requests);
    std::vector<PositionVelocity> batch_segment_position_and_velocity(const std::vector<RouteSpec>& specs,
                                                                      double jd, double jd2);

    // Empties the cache and closes the file; a second call does nothing.
    void close();
    std::uint64_t segment_cache_size();

    // Fixed at construction: no lock needed.
    std::uint64_t segment_cache_limit() const noexcept { return cache_limit_; }
    const DafCatalog& catalog() const noexcept { return catalog_; }
    // The path as given, and the absolute form (without symlink resolution) that type-13
    // segments are reopened with, so that a change of working directory does not matter.
    const std::string& path() const noexcept { return path_; }
    const std::string& absolute_path() const noexcept { return absolute_path_; }

private:
    struct CacheEntry {
        std::shared_ptr<SpkSegmentEvaluator> evaluator;
        std::list<RouteSpec>::iterator position;
    };

    std::shared_ptr<SpkSegmentEvaluator> read_segment(const RouteSpec& route);

    std::string path_;
    std::string absolute_path_;
    KernelFile stream_;
    DafCatalog catalog_;
    std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t cache_limit_;
    std::list<RouteSpec> lru_;  // most recently used first
    std::unordered_map<RouteSpec, CacheEntry, RouteSpecHash> cache_;
};

using SpkKernelHandlePtr = std::shared_ptr<NativeSpkKernelHandle>;

// open_spk_kernel: the handle of a kernel, with the cache bound the caller read.
SpkKernelHandlePtr open_spk_kernel(const std::string& path, std::uint64_t cache_limit);

}  // namespace tovra::native

template <>
struct std::hash<tovra::native::RouteSpec> {
    std::size_t operator()(const tovra::native::RouteSpec& route) const noexcept {
        return tovra::native::RouteSpecHash{}(route);
    }
};
