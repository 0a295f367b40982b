#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_spk_segment_evaluator(module_ref) {}

void register_load_spk_segment_evaluator(module_ref) {}

}  // namespace tovra::native
