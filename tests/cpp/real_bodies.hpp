// Segment evaluators of the DE430 excerpt in tests/data by (target, center), and the geocentric
// Sun and the barycentric Earth built from them with the module's own combinators, read at TT.
#pragma once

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

    std::shared_ptr<SpkSegmentEvaluator> segment(std::int32_t target, std::int32_t center) {
        for (const DafSegmentDescriptor& d : handle_->catalog().summaries)
            if (d.target == target && d.center == center) return handle_->segment_evaluator(d.start_i, d.end_i, d.data_type);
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

inline SunAndEarth sun_and_earth(Kernel& kernel) {
    const EvaluatorPtr earth_tdb = std::make_shared<SumEvaluator>(kernel.segment(3, 0), kernel.segment(399, 3));
    const EvaluatorPtr sun_tdb = std::make_shared<RelativeEvaluator>(kernel.segment(10, 0), earth_tdb);
    return {std::make_shared<TtToTdbEvaluator>(earth_tdb), std::make_shared<TtToTdbEvaluator>(sun_tdb)};
}

}  // namespace tovra_test
