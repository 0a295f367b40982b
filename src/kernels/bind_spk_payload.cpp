#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_read_spk_chebyshev_segment_payload(module_ref) {}

void register_read_spk_type13_segment_payload(module_ref) {}

}  // namespace tovra::native
