#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_native_spk_kernel_handle(module_ref) {}

void register_open_spk_kernel(module_ref) {}

}  // namespace tovra::native
