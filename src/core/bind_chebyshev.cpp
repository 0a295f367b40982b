#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_chebyshev_evaluator(module_ref) {}

void register_runtime_avx2_available(module_ref) {}

}  // namespace tovra::native
