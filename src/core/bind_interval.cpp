#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_vallicor_chebyshev_enclosure(module_ref) {}

}  // namespace tovra::native
