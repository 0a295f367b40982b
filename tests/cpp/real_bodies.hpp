// Segment evaluators of the DE430 excerpt in tests/data by (target, center), and the geocentric
// Sun and the barycentric Earth built from them with the module's own combinators, read at TT.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/evaluator.hpp"
#include "kernels/spk_handle.hpp"
#include "kernels/tdb.hpp"

namespace tovra_test {

using namespace tovra::native;

inline constexpr const char* kDe430 = "tests/data/de430-2015-03-02.bsp";

class Kernel {
public:
    explicit Kernel(const std::string& path) : handle_(open_spk_kernel(path, 64)) {}

    // The first segment of the pair whose coverage holds `et` (seconds past J2000), if any given.
    std::shared_ptr<SpkSegmentEvaluator> segment(std::int32_t target, std::int32_t center, double et = NAN) {
        for (const DafSegmentDescriptor& d : handle_->catalog().summaries)
            if (d.target == target && d.center == center && !(et < d.start_et) && !(et > d.end_et))
                return handle_->segment_evaluator(d.start_i, d.end_i, d.data_type);
        throw std::runtime_error("no such segment in the test kernel");
    }
    const DafCatalog& catalog() const { return handle_->catalog(); }
    std::shared_ptr<SpkSegmentEvaluator> segment(const DafSegmentDescriptor& d) {
        return handle_->segment_evaluator(d.start_i, d.end_i, d.data_type);
    }

private:
    SpkKernelHandlePtr handle_;
};

// The Earth relative to the barycentre and the Sun relative to the Earth, both at TT epochs.
struct SunAndEarth {
    EvaluatorPtr earth;
    EvaluatorPtr sun;
};

// From the segments that hold the TDB Julian date `jd` (the first of each pair when NaN).
inline SunAndEarth sun_and_earth(Kernel& kernel, double jd = NAN) {
    const double et = (jd - 2451545.0) * 86400.0;
    const EvaluatorPtr earth_tdb =
        std::make_shared<SumEvaluator>(kernel.segment(3, 0, et), kernel.segment(399, 3, et));
    const EvaluatorPtr sun_tdb = std::make_shared<RelativeEvaluator>(kernel.segment(10, 0, et), earth_tdb);
    return {std::make_shared<TtToTdbEvaluator>(earth_tdb), std::make_shared<TtToTdbEvaluator>(sun_tdb)};
}

}  // namespace tovra_test
