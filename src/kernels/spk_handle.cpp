// NativeSpkKernelHandle: open SPK kernel with a bounded least-recently-used segment cache.
// Type-2 and type-3 payloads are read from the one stream kept open since construction. Every
// read seeks to its own offsets, so each miss starts from a cleared stream: a damaged segment
// fails with its own error and leaves the other segments readable. Type-13 payloads are read
// through a stream of their own, opened on the absolute path fixed at construction.
#include "kernels/spk_handle.hpp"

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "kernels/spk_payload.hpp"

namespace tovra::native {

std::uint64_t route_spec_hash(const RouteSpec& route) noexcept {
    // Sign-extend to 64 bits, then multiply in unsigned arithmetic (wraps modulo 2^64).
    const auto widen = [](std::int32_t v) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    };
    return widen(route.start_i) ^ (widen(route.end_i) * 2u) ^ (widen(route.data_type) * 4u);
}

namespace {

// White space of the C locale, as strtoull skips it.
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::uint64_t parse_segment_cache_limit(const char* text) noexcept {
    if (text == nullptr || *text == '\0') return kDefaultSegmentCacheLimit;
    const char* p = text;
    while (is_c_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool overflow = false;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (max - digit) / 10u) {
            overflow = true;
        } else {
            value = value * 10u + digit;
        }
        ++p;
    }
    if (p == digits || *p != '\0') return kDefaultSegmentCacheLimit;
    if (overflow) return max;  // saturates whatever the sign, as strtoull does
    return negative ? (0u - value) : value;
}

NativeSpkKernelHandle::NativeSpkKernelHandle(std::string path, std::uint64_t cache_limit)
    : path_(std::move(path)), cache_limit_(cache_limit) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path_), ec);
    absolute_path_ = ec ? path_ : absolute.string();
    cache_.max_load_factor(1.0f);

    open_daf_file(stream_, path_);
    parse_daf_catalog(catalog_, stream_);
    const bool spk_word = catalog_.locidw == "DAF/SPK" || catalog_.locidw == "NAIF/DAF";
    if (!spk_word || catalog_.nd != 2 || catalog_.ni != 6) {
        throw std::runtime_error("native SPK handle requires a DAF/SPK ND=2 NI=6 kernel");
    }
}

NativeSpkKernelHandle::~NativeSpkKernelHandle() = default;

std::shared_ptr<SpkSegmentEvaluator> NativeSpkKernelHandle::read_segment(const RouteSpec& route) {
    const auto [start_jd, end_jd] =
        find_descriptor_coverage(catalog_.summaries, route.start_i, route.end_i, route.data_type);
    if (route.data_type == 13) {
        Type13SegmentPayload payload = read_spk_type13_payload_file(absolute_path_, route.start_i, route.end_i,
                                                                    catalog_.little_endian);
        return std::make_shared<SpkSegmentEvaluator>(std::move(payload.epochs_jd), std::move(payload.states),
                                                     static_cast<std::uint64_t>(payload.window_size),
                                                     start_jd, end_jd);
    }
    ChebyshevSegmentPayload payload;
    stream_.clear();  // a failed earlier read must not fail this one
    read_spk_chebyshev_payload(payload, stream_, route.start_i, route.end_i, catalog_.little_endian,
                               route.data_type, /*reverse=*/false);
    return std::make_shared<SpkSegmentEvaluator>(
        route.data_type, /*ascending_coefficients=*/true, static_cast<std::uint64_t>(payload.record_count),
        static_cast<std::uint64_t>(payload.component_count),
        static_cast<std::uint64_t>(payload.coefficient_count), start_jd, end_jd, payload.init, payload.intlen,
        std::move(payload.coefficients));
}

std::shared_ptr<SpkSegmentEvaluator> NativeSpkKernelHandle::segment_evaluator(std::int32_t start_i,
                                                                               std::int32_t end_i,
                                                                               std::int32_t data_type) {
    const RouteSpec route{start_i, end_i, data_type};
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) throw std::runtime_error("native SPK kernel handle is closed");
    if (auto hit = cache_.find(route); hit != cache_.end()) {
        lru_.splice(lru_.begin(), lru_, hit->second.position);
        return hit->second.evaluator;
    }
    std::shared_ptr<SpkSegmentEvaluator> evaluator = read_segment(route);
    if (cache_limit_ == 0) return evaluator;
    lru_.push_front(route);
    try {
        cache_.emplace(route, CacheEntry{evaluator, lru_.begin()});
    } catch (...) {
        lru_.pop_front();
        throw;
    }
    // The new entry is at the front, so it is never the one evicted.
    while (cache_.size() > cache_limit_) {
        cache_.erase(lru_.back());
        lru_.pop_back();
    }
    return evaluator;
}

Position3 NativeSpkKernelHandle::segment_position(const RouteSpec& route, double jd, double jd2) {
    const std::shared_ptr<SpkSegmentEvaluator> evaluator = segment_evaluator(route);
    Position3 position{};
    evaluator->evaluate_position_split(jd, jd2, position.data());
    return position;
}

PositionVelocity NativeSpkKernelHandle::segment_position_and_velocity(const RouteSpec& route, double jd,
                                                                      double jd2) {
    const std::shared_ptr<SpkSegmentEvaluator> evaluator = segment_evaluator(route);
    PositionVelocity state{};
    evaluator->evaluate_state_split(jd, jd2, state.first.data(), state.second.data());
    return state;
}

std::vector<Position3> NativeSpkKernelHandle::batch_segment_positions(
    const std::vector<SegmentPositionRequest>& requests) {
    std::vector<Position3> positions(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const SegmentPositionRequest& request = requests[i];
        const std::shared_ptr<SpkSegmentEvaluator> evaluator = segment_evaluator(request.route);
        // Only a later request on the same segment is prefetched: any other would need a
        // lookup of its own, out of order.
        if (i + kRecordPrefetchDistance < requests.size()) {
            const SegmentPositionRequest& ahead = requests[i + kRecordPrefetchDistance];
            if (ahead.route == request.route) evaluator->prefetch_record(ahead.jd, ahead.jd2);
        }
        evaluator->evaluate_position_split(request.jd, request.jd2, positions[i].data());
    }
    return positions;
}

std::vector<PositionVelocity> NativeSpkKernelHandle::batch_segment_position_and_velocity(
    const std::vector<RouteSpec>& specs, double jd, double jd2) {
    std::vector<PositionVelocity> states(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const std::shared_ptr<SpkSegmentEvaluator> evaluator = segment_evaluator(specs[i]);
        evaluator->evaluate_state_split(jd, jd2, states[i].first.data(), states[i].second.data());
    }
    return states;
}

void NativeSpkKernelHandle::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    cache_.clear();
    lru_.clear();
    stream_.close();
    closed_ = true;
}

std::uint64_t NativeSpkKernelHandle::segment_cache_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

SpkKernelHandlePtr open_spk_kernel(const std::string& path, std::uint64_t cache_limit) {
    return std::make_shared<NativeSpkKernelHandle>(path, cache_limit);
}

}  // namespace tovra::native
