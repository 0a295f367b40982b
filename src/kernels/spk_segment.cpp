// SpkSegmentEvaluator: one SPK segment in memory, evaluated at a two-part TDB Julian date.
//
// Types 2 and 3 pick the record from the two parts separately: the day count and the fraction
// are turned into seconds and reduced by the record length apart, and only the remainders are
// added, so a large Julian day does not cost the offset its precision near record boundaries.
// Positions are km, velocities km/day (type-3 velocities are stored in km/s). The split
// operations allocate nothing for types 2 and 3; type 13 interpolates at the single date
// jd + jd2 in its Hermite window.
#include "kernels/spk_segment.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "core/chebyshev.hpp"
#include "core/hermite13.hpp"
#include "kernels/byteorder.hpp"

namespace tovra::native {

namespace {

constexpr double kJ2000Jd = 2451545.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr std::int64_t kMaxRecordSelection = 256;
// Coefficient arrays below this size mostly stay in the caches, where a prefetch buys nothing.
constexpr std::size_t kPrefetchMinBytes = std::size_t{1} << 20;
constexpr std::uintptr_t kCacheLine = 64;

[[noreturn]] void invalid(const char* message) { throw std::invalid_argument(message); }

bool coverage_ok(double start_jd, double end_jd) {
    return std::isfinite(start_jd) && std::isfinite(end_jd) && start_jd <= end_jd;
}

}  // namespace

SpkSegmentEvaluator::SpkSegmentEvaluator(std::int32_t data_type, bool ascending_coefficients,
                                         std::uint64_t record_count, std::uint64_t component_count,
                                         std::uint64_t coefficient_count, double start_jd, double end_jd,
                                         double init, double intlen, CoefficientVector coefficients)
    : data_type_(data_type),
      ascending_coefficients_(ascending_coefficients),
      start_jd_(start_jd),
      end_jd_(end_jd),
      init_(init),
      intlen_(intlen),
      record_count_(record_count),
      component_count_(component_count),
      coefficient_count_(coefficient_count),
      coefficients_(std::move(coefficients)) {
    if (!coverage_ok(start_jd_, end_jd_) || (data_type_ != 2 && data_type_ != 3)) {
        invalid("SpkSegmentEvaluator: invalid descriptor metadata");
    }
    validate_chebyshev_payload(record_count_, component_count_, coefficient_count_, coefficients_.data(),
                               coefficients_.size(), "SpkSegmentEvaluator", init_, intlen_);
    // Type 2 reads three series of every record and type 3 six; fewer would read past a record.
    if (component_count_ < (data_type_ == 2 ? 3u : 6u)) {
        invalid("SpkSegmentEvaluator: invalid descriptor metadata");
    }
    prefetch_ = coefficients_.size() * sizeof(double) >= kPrefetchMinBytes;
    inverse_intlen_ = 1.0 / intlen_;
}

SpkSegmentEvaluator::SpkSegmentEvaluator(std::vector<double> epochs_jd, std::vector<double> states,
                                         std::uint64_t window_size, double start_jd, double end_jd)
    : data_type_(13),
      ascending_coefficients_(false),
      start_jd_(start_jd),
      end_jd_(end_jd),
      epochs_jd_(std::move(epochs_jd)),
      states_(std::move(states)),
      window_size_(window_size) {
    if (!coverage_ok(start_jd_, end_jd_)) invalid("SpkSegmentEvaluator: invalid type-13 descriptor coverage");
    validate_type13_inputs(epochs_jd_, states_, window_size_, "SpkSegmentEvaluator");
}

namespace {

struct RecordArgument {
    std::uint64_t record;
    double x;
};

// Record index and normalised argument of jd + jd2, the two parts reduced apart. The record
// count itself is accepted (the end of coverage rounding onto the end of the last record): the
// last record is then used with the offset moved one interval on.
RecordArgument locate_record(double jd, double jd2, double init, double intlen, std::uint64_t record_count) {
    const double a = (jd - kJ2000Jd) * kSecondsPerDay - init;
    const double b = jd2 * kSecondsPerDay;
    const double qa = std::floor(a / intlen);
    const double qb = std::floor(b / intlen);
    const double ra = a - intlen * qa;
    const double rb = b - intlen * qb;
    const double s = rb + ra;
    const double qs = std::floor(s / intlen);
    std::int64_t k = 0;
    if (!byteorder::truncate_to_i64((qb + qa) + qs, k) || k < 0 ||
        static_cast<std::uint64_t>(k) > record_count) {
        invalid("SPK evaluator record index is outside descriptor payload");
    }
    double offset = s - qs * intlen;
    auto record = static_cast<std::uint64_t>(k);
    if (record == record_count) {
        record = record_count - 1;
        offset += intlen;
    }
    return {record, 2.0 * (offset / intlen) - 1.0};
}

}  // namespace

double SpkSegmentEvaluator::covered_epoch(double jd, double jd2) const {
    const double t = jd + jd2;
    if (!std::isfinite(t) || t < start_jd_ || t > end_jd_) {
        invalid("SPK evaluator epoch is outside descriptor coverage");
    }
    return t;
}

void SpkSegmentEvaluator::evaluate_state_split(double jd, double jd2, double* position, double* velocity) const {
    const double t = covered_epoch(jd, jd2);
    if (data_type_ == 13) {
        double out[6];
        hermite_type13_state(epochs_jd_.data(), states_.data(), epochs_jd_.size(), window_size_, out, t);
        for (int i = 0; i < 3; ++i) {
            position[i] = out[i];
            velocity[i] = out[i + 3];
        }
        return;
    }
    const RecordArgument at = locate_record(jd, jd2, init_, intlen_, record_count_);
    const std::size_t n = coefficient_count_;
    const double* record = coefficients_.data() + at.record * component_count_ * n;
    if (data_type_ == 2) {
        double derivatives[3];
        if (ascending_coefficients_) {
            chebyshev_values_derivatives_ascending(record, n, 3, position, derivatives, n, at.x);
        } else {
            chebyshev_values_derivatives_descending(record, n, 3, position, derivatives, n, at.x);
        }
        const double scale = (2.0 * kSecondsPerDay) / intlen_;
        for (int i = 0; i < 3; ++i) velocity[i] = derivatives[i] * scale;
        return;
    }
    double values[6];
    if (ascending_coefficients_) {
        chebyshev_values_ascending(record, n, 6, values, n, at.x);
    } else {
        chebyshev_values_descending(record, n, 6, values, n, at.x);
    }
    for (int i = 0; i < 3; ++i) {
        position[i] = values[i];
        velocity[i] = values[i + 3] * kSecondsPerDay;
    }
}

void SpkSegmentEvaluator::evaluate_position_split(double jd, double jd2, double* position) const {
    const double t = covered_epoch(jd, jd2);
    if (data_type_ == 13) {
        double out[6];
        hermite_type13_state(epochs_jd_.data(), states_.data(), epochs_jd_.size(), window_size_, out, t);
        for (int i = 0; i < 3; ++i) position[i] = out[i];
        return;
    }
    const RecordArgument at = locate_record(jd, jd2, init_, intlen_, record_count_);
    const std::size_t n = coefficient_count_;
    const std::size_t series = data_type_ == 2 ? 3 : 6;
    const double* record = coefficients_.data() + at.record * component_count_ * n;
    double values[6];
    if (ascending_coefficients_) {
        chebyshev_values_ascending(record, n, series, values, n, at.x);
    } else {
        chebyshev_values_descending(record, n, series, values, n, at.x);
    }
    for (int i = 0; i < 3; ++i) position[i] = values[i];
}

void SpkSegmentEvaluator::prefetch_record(double jd, double jd2) const noexcept {
    if (!prefetch_) return;
    // One multiplication instead of the exact reduction: a wrong neighbour costs only a miss.
    const double x = ((jd - kJ2000Jd) * kSecondsPerDay - init_ + jd2 * kSecondsPerDay) * inverse_intlen_;
    if (!(x >= 0.0 && x < static_cast<double>(record_count_))) return;
    const double* record = coefficients_.data() + static_cast<std::uint64_t>(x) * component_count_ * coefficient_count_;
    const auto end = reinterpret_cast<std::uintptr_t>(record + component_count_ * coefficient_count_);
    for (auto line = reinterpret_cast<std::uintptr_t>(record) & ~(kCacheLine - 1); line < end; line += kCacheLine) {
        __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 3);
    }
}

void SpkSegmentEvaluator::evaluate_batch(const double* epochs, std::uint64_t n, State6* out) {
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i + kRecordPrefetchDistance < n) prefetch_record(epochs[i + kRecordPrefetchDistance], 0.0);
        evaluate(epochs[i], out[i]);
    }
}

std::optional<MotionBound> SpkSegmentEvaluator::motion_bound(double t0, double t1) const {
    if (data_type_ == 13 || !(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1) || t0 < start_jd_ ||
        t1 > end_jd_)
        return std::nullopt;
    // Seconds past the first record as locate_record forms them for a one-part date; an end
    // past the records (where the last one would be extrapolated) gives nothing.
    const double a0 = (t0 - kJ2000Jd) * kSecondsPerDay - init_;
    const double a1 = (t1 - kJ2000Jd) * kSecondsPerDay - init_;
    const double end = static_cast<double>(record_count_) * intlen_;
    const double excess = chebyshev_argument_excess(
        kSecondsPerDay * std::fmax(std::fabs(t0 - kJ2000Jd), std::fabs(t1 - kJ2000Jd)) + std::fabs(init_) + end,
        intlen_);
    if (!(a0 >= -0.25 * excess * intlen_) || !(a1 <= end + 0.25 * excess * intlen_)) return std::nullopt;
    const double last_index = static_cast<double>(record_count_ - 1);
    // One record either side: the record picked from rounded remainders may be a neighbour.
    const double first = std::fmin(last_index, std::fmax(0.0, std::floor(a0 / intlen_) - 1.0));
    const double last = std::fmin(last_index, std::fmax(0.0, std::floor(a1 / intlen_) + 1.0));
    const ChebyshevRecords records{coefficients_.data(), ascending_coefficients_,
                                   static_cast<std::size_t>(component_count_),
                                   static_cast<std::size_t>(coefficient_count_)};
    const bool chebyshev_velocity = data_type_ == 3;
    return chebyshev_records_motion_bound(
        records, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last), 3,
        2.0 * kSecondsPerDay / intlen_, excess, chebyshev_velocity ? RecordVelocity::stored : RecordVelocity::derivative,
        chebyshev_velocity ? kSecondsPerDay : (2.0 * kSecondsPerDay) / intlen_);
}

void SpkSegmentEvaluator::compute_state(double epoch, State6& out) {
    evaluate_state_split(epoch, 0.0, out.data(), out.data() + 3);
}

std::tuple<double, double, std::uint64_t, std::uint64_t, std::uint64_t> SpkSegmentEvaluator::chebyshev_metadata()
    const {
    if (data_type_ != 2 && data_type_ != 3) invalid("Chebyshev metadata requires an SPK type 2 or 3 segment");
    return {init_, intlen_, record_count_, component_count_, coefficient_count_};
}

std::vector<double> SpkSegmentEvaluator::chebyshev_records(std::int64_t first, std::int64_t count) const {
    if ((data_type_ != 2 && data_type_ != 3) || first < 0 || count < 1 || count > kMaxRecordSelection ||
        static_cast<std::uint64_t>(first) >= record_count_ ||
        record_count_ - static_cast<std::uint64_t>(first) < static_cast<std::uint64_t>(count)) {
        invalid("invalid bounded Chebyshev record selection");
    }
    const std::uint64_t n = coefficient_count_;
    const std::uint64_t per_record = component_count_ * n;
    std::vector<double> out(static_cast<std::uint64_t>(count) * per_record);
    const double* source = coefficients_.data() + static_cast<std::uint64_t>(first) * per_record;
    for (std::uint64_t series = 0; series < static_cast<std::uint64_t>(count) * component_count_; ++series) {
        const double* in = source + series * n;
        double* target = out.data() + series * n;
        for (std::uint64_t k = 0; k < n; ++k) target[k] = ascending_coefficients_ ? in[k] : in[n - 1 - k];
    }
    return out;
}

}  // namespace tovra::native
