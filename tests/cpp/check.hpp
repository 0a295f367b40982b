// Minimal assertion helpers for the core's C++ tests: each test file is one executable that
// returns non-zero when any check failed, so ctest reports it.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace tovra_test {

// A function-local static inside an inline function, so every translation unit of one test
// executable counts into the same integer.
inline int& failures() {
    static int count = 0;
    return count;
}

inline void report(bool ok, const char* expr, const char* file, int line) {
    if (!ok) {
        ++failures();
        std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, expr);
    }
}

// Compares bit patterns, so a NaN matches a NaN with identical bits. +0.0 and -0.0 have different
// bits and are equal only through the second clause.
inline bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof(double)) == 0 || (a == 0.0 && b == 0.0);
}

template <class Exception, class F>
bool throws_with(F&& f, const std::string& message) {
    try {
        f();
    } catch (const Exception& e) {
        // Passes only when an Exception carries exactly this message. Any other std::exception or
        // a normal return fails, and an exception not derived from std::exception propagates.
        if (message == e.what()) return true;
        std::fprintf(stderr, "  unexpected message: %s\n", e.what());
        return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "  unexpected exception: %s\n", e.what());
        return false;
    }
    return false;
}

// The returned value serves as main's exit status.
inline int finish(const char* name) {
    if (failures() == 0) {
        std::printf("%s: all checks passed\n", name);
        return 0;
    }
    std::printf("%s: %d checks failed\n", name, failures());
    return 1;
}

}  // namespace tovra_test

// #expr prints the checked text as written.
#define CHECK(expr) ::tovra_test::report(static_cast<bool>(expr), #expr, __FILE__, __LINE__)
#define CHECK_THROWS(type, message, stmt) \
    ::tovra_test::report(::tovra_test::throws_with<type>([&] { stmt; }, message), #stmt, __FILE__, __LINE__)
