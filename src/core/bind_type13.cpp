#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_type13_evaluator(module_ref) {}

void register_lagrange_evaluator_alias(module_ref) {}

void register_spk_type13_record(module_ref) {}

}  // namespace tovra::native
