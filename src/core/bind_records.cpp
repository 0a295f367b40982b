#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_horner(module_ref) {}

void register_lagrange_interpolate(module_ref) {}

void register_spk_chebyshev_record(module_ref) {}

void register_spk_chebyshev_record_with_derivative(module_ref) {}

void register_spk_chebyshev_series_record(module_ref) {}

void register_spk_chebyshev_series_record_with_derivative(module_ref) {}

void register_spk_chebyshev_series_bulk_evaluate(module_ref) {}

}  // namespace tovra::native
