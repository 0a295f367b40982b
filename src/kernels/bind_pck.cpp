#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_native_pck_kernel_handle(module_ref) {}

void register_open_pck_kernel(module_ref) {}

}  // namespace tovra::native
