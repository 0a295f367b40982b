#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_vec3(module_ref) {}

void register_mat3(module_ref) {}

}  // namespace tovra::native
