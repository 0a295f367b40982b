#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_read_daf_catalog(module_ref) {}

}  // namespace tovra::native
