// Leap-second kernel reader on in-memory text, locale independence, the process-wide state from
// several threads, and a conversion after main has returned.
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "check.hpp"
#include "kernels/calendar.hpp"
#include "kernels/lsk.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

LskState parse(const std::string& text) {
    std::istringstream in(text);
    return parse_naif_lsk(in, "mem.tls");
}

const char* const kStandard =
    "KPL/LSK\n"
    "\\begindata\n"
    "DELTET/DELTA_T_A       =   32.184\n"
    "DELTET/K               =    1.657D-3\n"
    "DELTET/EB              =    1.671D-2\n"
    "DELTET/M               = (  6.239996D0   1.99096871D-7 )\n"
    "DELTET/DELTA_AT        = ( 10,   @1972-JAN-1\n"
    "                           11,   @1972-JUL-1     \r\n"
    "                           37,   @2017-JAN-1 )\n"
    "\\begintext\n";

void parses_the_standard_layout() {
    const LskState s = parse(kStandard);
    CHECK(s.loaded);
    CHECK(s.path == "mem.tls");
    CHECK(same_bits(s.delta_t_a, 32.184));
    CHECK(same_bits(s.k, 1.657e-3));
    CHECK(same_bits(s.eb, 1.671e-2));
    CHECK(same_bits(s.m0, 6.239996));
    CHECK(same_bits(s.m1, 1.99096871e-7));
    CHECK(s.delta_at.size() == 3);
    CHECK(s.delta_at.at(0).first == 2441317.5 && s.delta_at.at(0).second == 10.0);
    CHECK(s.delta_at.at(1).first == julian_day(1972, 7, 1) && s.delta_at.at(1).second == 11.0);
    CHECK(s.delta_at.at(2).first == julian_day(2017, 1, 1) && s.delta_at.at(2).second == 37.0);
}

void row_rules() {
    // A list closed on its own line: the rows after it are plain lines, not rows.
    LskState s = parse("DELTET/DELTA_AT = ( 10, @1972-JAN-1 )\n 11, @1972-JUL-1\n");
    CHECK(s.delta_at.size() == 1);
    // Without "(" the line opens the list; an empty first row and a lone ")" add nothing.
    s = parse("DELTET/DELTA_AT =\n10, @1972-JAN-1\n)\n11, @1972-JUL-1\n");
    CHECK(s.delta_at.size() == 1);
    s = parse("DELTET/DELTA_AT = (\n\t10 , @ 1972 - JAN - 1 \n11, @1972-JUL-1)\n");
    CHECK(s.delta_at.size() == 2 && s.delta_at.at(0).first == 2441317.5);
    // Prefixes count on trimmed lines anywhere, and a longer key counts as its prefix.
    s = parse("  DELTET/KAPPA = 2.5d1\nDELTET/DELTA_AT = ( 10, @1972-JAN-1 )\n");
    CHECK(s.k == 25.0);
    // Values without "=" are the whole line, which does not convert.
    CHECK_THROWS(std::invalid_argument, "stod", parse("DELTET/EB 0.1\nDELTET/DELTA_AT = ( 10, @1972-JAN-1 )\n"));
    // Trailing text after the number is ignored, as std::stod does.
    s = parse("DELTET/DELTA_T_A = 30.5 seconds\nDELTET/DELTA_AT = ( 10, @1972-JAN-1 )\n");
    CHECK(s.delta_t_a == 30.5);
}

void messages() {
    const std::string list = "DELTET/DELTA_AT = ( ";
    CHECK_THROWS(std::runtime_error, "NAIF LSK did not provide any DELTET/DELTA_AT entries: mem.tls",
                 parse("DELTET/K = 1\n"));
    CHECK_THROWS(std::runtime_error, "Malformed DELTET/DELTA_AT row in LSK: 10 @1972-JAN-1",
                 parse(list + "10 @1972-JAN-1 )\n"));
    CHECK_THROWS(std::runtime_error, "Invalid NAIF date token in LSK: 1972-JAN-1", parse(list + "10, 1972-JAN-1 )\n"));
    CHECK_THROWS(std::runtime_error, "Invalid NAIF date token in LSK: @", parse(list + "10, @ )\n"));
    CHECK_THROWS(std::runtime_error, "Unsupported NAIF date token format in LSK: @1972-JAN",
                 parse(list + "10, @1972-JAN )\n"));
    CHECK_THROWS(std::runtime_error, "Unsupported NAIF date token format in LSK: @1972-JAN-1-2",
                 parse(list + "10, @1972-JAN-1-2 )\n"));
    CHECK_THROWS(std::runtime_error, "Unsupported NAIF month token in LSK: Jan", parse(list + "10, @1972-Jan-1 )\n"));
    CHECK_THROWS(std::invalid_argument, "stod", parse(list + "ten, @1972-JAN-1 )\n"));
    CHECK_THROWS(std::runtime_error, "Unsupported NAIF date token format in LSK: @-100-JAN-1",
                 parse(list + "10, @-100-JAN-1 )\n"));
    CHECK_THROWS(std::out_of_range, "stod", parse(list + "1e999, @1972-JAN-1 )\n"));
    CHECK_THROWS(std::invalid_argument, "stoi", parse(list + "10, @Y-JAN-1 )\n"));
    CHECK_THROWS(std::out_of_range, "stoi", parse(list + "10, @1972-JAN-4294967296 )\n"));
}

// A text of up to 1 MiB with lines of up to 4096 bytes (a carriage return counts, the line feed
// does not) is read; one byte more is refused.
void bounds() {
    const std::string row = "DELTET/DELTA_AT = ( 10, @1972-JAN-1 )\n";
    const std::string longest = std::string(4095, 'C') + "\r\n";
    CHECK(parse(row + longest).delta_at.size() == 1);
    CHECK_THROWS(std::runtime_error, "NAIF LSK line 2 is longer than 4096 bytes: mem.tls",
                 parse(row + "C" + longest));
    CHECK_THROWS(std::runtime_error, "NAIF LSK line 1 is longer than 4096 bytes: mem.tls", parse(std::string(4097, ' ')));
    const std::size_t mib = std::size_t(1) << 20;
    std::string largest = row;
    while (largest.size() + longest.size() <= mib) largest += longest;
    largest += std::string(mib - largest.size() - 1, ' ') + "\n";
    CHECK(largest.size() == mib && parse(largest).delta_at.size() == 1);
    CHECK_THROWS(std::runtime_error, "NAIF LSK is larger than 1048576 bytes: mem.tls", parse(largest + "\n"));
}

void mean_anomaly_rules() {
    const std::string rows = "DELTET/DELTA_AT = ( 10, @1972-JAN-1 )\n";
    LskState s = parse("DELTET/M = ( 1.5d0 2.5D-7 9 )\n" + rows);
    CHECK(s.m0 == 1.5 && s.m1 == 2.5e-7);
    // Too few values, an empty or inverted pair of brackets: the missing value fails as
    // std::stod("") does.
    for (const char* line : {"DELTET/M = ( 6.2 )", "DELTET/M = ( )", "DELTET/M = ) 6.2 1.9 (", "DELTET/M = ) ("}) {
        CHECK_THROWS(std::invalid_argument, "stod", parse(std::string(line) + "\n" + rows));
    }
    // No "(": the text from the line's start, whose first token is the key itself.
    CHECK_THROWS(std::invalid_argument, "stod", parse("DELTET/M = 6.2 1.9\n" + rows));
}

void row_values() {
    // Rows take no D exponents: the seconds stop at the D, as std::stod does.
    LskState s = parse("DELTET/DELTA_AT = ( 1D1, @1972-JAN-1 )\n");
    CHECK(s.delta_at.at(0).second == 1.0);
    // The largest 32-bit year and day give a defined Julian day (64-bit intermediates).
    s = parse("DELTET/DELTA_AT = ( 10, @2147483647-DEC-2147483647 )\n");
    CHECK(s.delta_at.at(0).first == julian_day(2147483647, 12, 2147483647));
    CHECK(std::isfinite(s.delta_at.at(0).first) && s.delta_at.at(0).first > 7.8e11);
}

void comma_decimal_locale() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        std::printf("de_DE.UTF-8 is not installed: locale check skipped\n");
        return;
    }
    CHECK(std::stod("32.184") == 32.0);  // the fault this reader avoids
    const LskState s = parse(kStandard);
    CHECK(same_bits(s.delta_t_a, 32.184));
    CHECK(same_bits(s.m1, 1.99096871e-7));
    CHECK_THROWS(std::out_of_range, "stod", parse("DELTET/DELTA_AT = ( 1e999, @1972-JAN-1 )\n"));
    std::setlocale(LC_NUMERIC, "C");
}

// The converter against a direct transcription of the model at a few epochs.
void conversion() {
    const LskState s = parse(kStandard);
    CHECK_THROWS(std::runtime_error, "Native NAIF LSK is not loaded", utc_to_et_seconds_past_j2000(LskState{}, 2451545.0));
    CHECK_THROWS(std::runtime_error, "Native NAIF LSK time admission does not support pre-1972 UTC epochs",
                 utc_to_et_seconds_past_j2000(s, std::nextafter(2441317.5, 0.0)));
    CHECK(std::isnan(utc_to_et_seconds_past_j2000(s, std::nan(""))));
    const double et = utc_to_et_seconds_past_j2000(s, 2451545.0);
    CHECK(std::fabs(et - (11.0 + 32.184)) < 2e-3);  // row 11 s covers 1972-JUL-1 to 2017
    CHECK(std::fabs(utc_to_et_seconds_past_j2000(s, 2457754.5) - ((2457754.5 - 2451545.0) * 86400.0 + 69.184)) < 2e-3);
}

std::filesystem::path write_kernel(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Loads and conversions from several threads: every conversion sees one whole kernel.
void concurrent_load_and_convert() {
    const std::string other = std::string(kStandard).replace(std::string(kStandard).find("32.184"), 6, "40.000");
    const std::string tag = std::to_string(::getpid());
    const auto path_a = write_kernel("tovra_lsk_a_" + tag + ".tls", kStandard);
    const auto path_b = write_kernel("tovra_lsk_b_" + tag + ".tls", other);
    const double jd = 2455000.25;
    const double et_a = utc_to_et_seconds_past_j2000(parse(kStandard), jd);
    const double et_b = utc_to_et_seconds_past_j2000(parse(other), jd);
    CHECK(et_a != et_b);

    load_naif_lsk(path_a.string());
    std::atomic<int> mixed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t < 2) {
                    load_naif_lsk(((i + t) % 2 ? path_b : path_a).string());
                } else {
                    const double et = jd_utc_to_et_seconds_past_j2000(jd);
                    if (!same_bits(et, et_a) && !same_bits(et, et_b)) ++mixed;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    CHECK(mixed.load() == 0);

    // A failed load leaves the loaded state alone.
    load_naif_lsk(path_a.string());
    const auto broken = write_kernel("tovra_lsk_c_" + tag + ".tls", "DELTET/DELTA_T_A = 1\n");
    CHECK_THROWS(std::runtime_error, "NAIF LSK did not provide any DELTET/DELTA_AT entries: " + broken.string(),
                 load_naif_lsk(broken.string()));
    CHECK_THROWS(std::runtime_error, "Could not open NAIF LSK: /nonexistent/x.tls", load_naif_lsk("/nonexistent/x.tls"));
    CHECK(same_bits(jd_utc_to_et_seconds_past_j2000(jd), et_a));
    std::filesystem::remove(path_a);
    std::filesystem::remove(path_b);
    std::filesystem::remove(broken);
}

// Constructed before the process-wide state is first used, so destroyed after any ordinary
// static made later: a conversion here must still find the state alive.
struct ConvertsAtExit {
    double expected = 0.0;
    ~ConvertsAtExit() {
        if (expected != 0.0 && !same_bits(jd_utc_to_et_seconds_past_j2000(2455000.25), expected)) {
            std::fprintf(stderr, "conversion after main gave a different result\n");
            std::_Exit(1);
        }
    }
};
ConvertsAtExit converts_at_exit;

}  // namespace

int main() {
    parses_the_standard_layout();
    row_rules();
    messages();
    bounds();
    mean_anomaly_rules();
    row_values();
    comma_decimal_locale();
    conversion();
    concurrent_load_and_convert();
    converts_at_exit.expected = jd_utc_to_et_seconds_past_j2000(2455000.25);
    return tovra_test::finish("test_lsk");
}
