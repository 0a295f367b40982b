#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

void register_tt_to_tdb_evaluator(module_ref) {}

void register_julian_day(module_ref) {}

void register_calendar_from_jd(module_ref) {}

void register_load_naif_lsk(module_ref) {}

void register_jd_utc_to_et_seconds_past_j2000(module_ref) {}

}  // namespace tovra::native
