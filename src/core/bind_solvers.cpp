#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_brent_root(module_ref) {}

void register_brent_minimize(module_ref) {}

void register_newton_safe(module_ref) {}

void register_find_roots(module_ref) {}

void register_find_extrema(module_ref) {}

void register_solve_light_time(module_ref) {}

}  // namespace tovra::native
