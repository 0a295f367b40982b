#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_ievaluator(module_ref) {}

void register_relative_evaluator(module_ref) {}

void register_sum_evaluator(module_ref) {}

void register_negate_evaluator(module_ref) {}

}  // namespace tovra::native
