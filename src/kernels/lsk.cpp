#include "kernels/lsk.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "core/caller_text.hpp"
#include "kernels/calendar.hpp"
#include "kernels/kernel_file.hpp"

namespace tovra::native {

namespace {

// ---- Locale-independent number conversion -------------------------------------------------
// std::stod and std::stoi follow LC_NUMERIC: under a comma-decimal locale "32.184" reads as 32
// and every converted epoch would silently shift by 0.184 s. These keep their semantics
// (leading white space, longest numeric prefix, same exception types and messages) but always
// read in the C locale.

locale_t c_numeric_locale() {
    // Made once and never freed: the conversions may run until the process ends.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) throw std::runtime_error("C locale is unavailable");
    return locale;
}

// Restores errno on every exit, as the standard conversions do.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) { errno = 0; }
    ~ErrnoGuard() {
        if (errno == 0) errno = saved_;
    }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int saved_;
};

double parse_double(const std::string& text) {
    const locale_t locale = c_numeric_locale();
    const char* begin = text.c_str();
    char* end = nullptr;
    ErrnoGuard guard;
    const double value = strtod_l(begin, &end, locale);
    if (end == begin) throw std::invalid_argument("stod");
    if (errno == ERANGE) throw std::out_of_range("stod");
    return value;
}

int parse_int(const std::string& text) {
    const locale_t locale = c_numeric_locale();
    const char* begin = text.c_str();
    char* end = nullptr;
    ErrnoGuard guard;
    const long value = strtol_l(begin, &end, 10, locale);
    if (end == begin) throw std::invalid_argument("stoi");
    if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        throw std::out_of_range("stoi");
    }
    return static_cast<int>(value);
}

// ---- Text helpers ----------------------------------------------------------------------------

constexpr std::string_view kTrimmed = " \t\n\r";
constexpr std::string_view kTokenSeparators = " \t\n\v\f\r";

std::string trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kTrimmed);
    return std::string(text.substr(first, last - first + 1));
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Fortran writes exponents with D (1.657D-3).
std::string fortran_exponents(std::string text) {
    for (char& c : text) {
        if (c == 'D' || c == 'd') c = 'E';
    }
    return text;
}

// The first `limit` white-space separated tokens of `text`.
std::vector<std::string_view> split_tokens(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (tokens.size() < limit) {
        const std::size_t first = text.find_first_not_of(kTokenSeparators, pos);
        if (first == std::string_view::npos) break;
        std::size_t last = text.find_first_of(kTokenSeparators, first);
        if (last == std::string_view::npos) last = text.size();
        tokens.push_back(text.substr(first, last - first));
        pos = last;
    }
    return tokens;
}

// ---- Kernel assignments ----------------------------------------------------------------------

// "KEY = value": the value after the first '=', or the whole line without one.
double scalar_value(const std::string& line) {
    const std::size_t eq = line.find('=');
    const std::string_view value = eq == std::string::npos ? std::string_view(line)
                                                           : std::string_view(line).substr(eq + 1);
    return parse_double(fortran_exponents(trim(value)));
}

// "DELTET/M = ( M0 M1 )". A missing value reads as the empty text, so a short list fails as
// std::stod("") does instead of reading past the tokens.
void mean_anomaly_values(const std::string& line, LskState& state) {
    const std::string_view view(line);
    const std::size_t open = view.find('(');
    const std::size_t close = view.find(')');
    const std::size_t begin = open == std::string_view::npos ? 0 : open + 1;
    const std::size_t end = close == std::string_view::npos ? view.size() : close;
    const std::string_view inside = end > begin ? view.substr(begin, end - begin) : std::string_view();
    const std::vector<std::string_view> tokens = split_tokens(inside, 2);
    const auto value = [&](std::size_t i) {
        return parse_double(fortran_exponents(i < tokens.size() ? std::string(tokens[i]) : std::string()));
    };
    const double m0 = value(0);
    const double m1 = value(1);
    state.m0 = m0;
    state.m1 = m1;
}

int month_number(const std::string& token) {
    static constexpr std::string_view names[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int i = 0; i < 12; ++i) {
        if (token == names[i]) return i + 1;
    }
    throw std::runtime_error("Unsupported NAIF month token in LSK: " + caller_text(token));
}

// One DELTA_AT row: "<seconds>, @<year>-<MON>-<day>".
void parse_delta_at_row(std::string_view text, LskState& state) {
    const std::string row = trim(text);
    if (row.empty()) return;
    const std::size_t comma = row.find(',');
    if (comma == std::string::npos) throw std::runtime_error("Malformed DELTET/DELTA_AT row in LSK: " + caller_text(row));
    const double seconds = parse_double(trim(std::string_view(row).substr(0, comma)));

    const std::string token = trim(std::string_view(row).substr(comma + 1));
    if (token.size() < 2 || token[0] != '@') throw std::runtime_error("Invalid NAIF date token in LSK: " + caller_text(token));

    std::vector<std::string> parts;
    const std::string_view date = std::string_view(token).substr(1);
    std::size_t pos = 0;
    while (true) {
        const std::size_t dash = date.find('-', pos);
        parts.push_back(trim(date.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos)));
        if (dash == std::string_view::npos) break;
        if (parts.size() > 3) break;  // already too many; no need to split the rest
        pos = dash + 1;
    }
    if (parts.size() != 3) throw std::runtime_error("Unsupported NAIF date token format in LSK: " + caller_text(token));

    const int year = parse_int(parts[0]);
    const int month = month_number(parts[1]);
    const int day = parse_int(parts[2]);
    state.delta_at.emplace_back(julian_day(year, month, day, 0.0), seconds);
}

// ---- Bounded reading ---------------------------------------------------------------------------
// A real leap-second kernel is about 5 KB with lines under 100 bytes. The parse holds the
// interpreter lock, so a regular file that is huge, or has no line feed at all, must not be held
// whole in memory or read on for long: far beyond any real kernel, the text is refused.

constexpr std::size_t kMaxKernelBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxLineBytes = 4096;

// The lines of a text as std::getline gives them (split at line feeds, which are dropped), held
// to the bounds above.
class BoundedLines {
public:
    BoundedLines(std::istream& in, const std::string& path) : in_(in), path_(path) {}

    // The next line into `line`; false at the end of the text.
    bool next(std::string& line) {
        line.clear();
        const std::istream::sentry sentry(in_, true);
        if (!sentry) return false;
        std::streambuf& text = *in_.rdbuf();
        ++number_;
        bool any = false;
        while (true) {
            const std::char_traits<char>::int_type c = text.sbumpc();
            if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
                in_.setstate(std::ios_base::eofbit);
                return any;
            }
            any = true;
            if (++consumed_ > kMaxKernelBytes) {
                throw std::runtime_error("NAIF LSK is larger than " + std::to_string(kMaxKernelBytes) +
                                         " bytes: " + caller_text(path_));
            }
            if (c == '\n') return true;
            if (line.size() == kMaxLineBytes) {
                throw std::runtime_error("NAIF LSK line " + std::to_string(number_) + " is longer than " +
                                         std::to_string(kMaxLineBytes) + " bytes: " + caller_text(path_));
            }
            line.push_back(std::char_traits<char>::to_char_type(c));
        }
    }

private:
    std::istream& in_;
    const std::string& path_;
    std::size_t consumed_ = 0;
    std::size_t number_ = 0;
};

// ---- Process-wide state ----------------------------------------------------------------------

struct SharedLsk {
    std::mutex mutex;
    LskState state;
};

SharedLsk& shared_lsk() {
    // Deliberately never destroyed: a conversion from an interpreter thread or an atexit
    // handler during shutdown must not find a destroyed mutex or state.
    static SharedLsk* const instance = new SharedLsk();
    return *instance;
}

}  // namespace

LskState parse_naif_lsk(std::istream& in, const std::string& path) {
    LskState state;
    state.path = path;
    bool in_list = false;
    BoundedLines lines(in, path);
    std::string raw;
    while (lines.next(raw)) {
        const std::string line = trim(raw);
        if (line.empty()) continue;
        if (in_list) {
            const std::size_t close = line.find(')');
            if (close != std::string::npos) {
                parse_delta_at_row(std::string_view(line).substr(0, close), state);
                in_list = false;
            } else {
                parse_delta_at_row(line, state);
            }
            continue;
        }
        if (starts_with(line, "DELTET/DELTA_T_A")) {
            state.delta_t_a = scalar_value(line);
        } else if (starts_with(line, "DELTET/K")) {
            state.k = scalar_value(line);
        } else if (starts_with(line, "DELTET/EB")) {
            state.eb = scalar_value(line);
        } else if (starts_with(line, "DELTET/M")) {
            mean_anomaly_values(line, state);
        } else if (starts_with(line, "DELTET/DELTA_AT")) {
            const std::size_t open = line.find('(');
            if (open == std::string::npos) {
                in_list = true;
                continue;
            }
            const std::string_view rest = std::string_view(line).substr(open + 1);
            const std::size_t close = rest.find(')');
            if (close != std::string_view::npos) {
                parse_delta_at_row(rest.substr(0, close), state);
            } else {
                parse_delta_at_row(rest, state);
                in_list = true;
            }
        }
    }
    if (state.delta_at.empty()) {
        throw std::runtime_error("NAIF LSK did not provide any DELTET/DELTA_AT entries: " + caller_text(path));
    }
    state.loaded = true;
    return state;
}

void load_naif_lsk(const std::string& path) {
    KernelFile file;
    const KernelFileOpening opening = open_kernel_file(file, path);
    if (!opening.opened) {
        throw std::runtime_error("Could not open NAIF LSK: " + caller_text(path) + opening.reason());
    }
    LskState fresh = parse_naif_lsk(file, path);
    file.close();
    SharedLsk& shared = shared_lsk();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        std::swap(shared.state, fresh);
    }
    // `fresh` now holds the previous state, released here outside the lock.
}

double utc_to_et_seconds_past_j2000(const LskState& state, double jd_utc) {
    if (!state.loaded || state.delta_at.empty()) throw std::runtime_error("Native NAIF LSK is not loaded");
    const auto& rows = state.delta_at;
    if (jd_utc < rows.front().first) {
        throw std::runtime_error("Native NAIF LSK time admission does not support pre-1972 UTC epochs");
    }
    std::size_t i = 0;
    while (i + 1 < rows.size() && rows[i + 1].first <= jd_utc) ++i;
    const double leap = rows[i].second;

    const double u = (jd_utc - 2451545.0) * 86400.0;
    const double s = leap + state.delta_t_a;
    double m = ((u + state.delta_t_a) + leap) * state.m1 + state.m0;
    double e = m + state.eb * std::sin(m);
    for (int pass = 0; pass < 5; ++pass) {
        m = ((state.k * std::sin(e) + s) + u) * state.m1 + state.m0;
        e = m + state.eb * std::sin(m);
    }
    return (state.k * std::sin(e) + s) + u;
}

double jd_utc_to_et_seconds_past_j2000(double jd_utc) {
    SharedLsk& shared = shared_lsk();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return utc_to_et_seconds_past_j2000(shared.state, jd_utc);
}

}  // namespace tovra::native
