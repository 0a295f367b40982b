// Three-series Clenshaw kernels on 256-bit vectors (lanes 0-2 hold the series, lane 3 zero) and
// the processor-feature query that selects them. Only these functions carry the AVX2 target
// attribute (no FMA: every product is rounded before it is added), so the same object code runs
// on every x86-64 processor and the callers choose at run time.
//
// Vector order of the recurrence: b = ((2x·b1) − b2) + c_k, value ((x·b1) − b2) + c_0; with
// derivatives d = (b1 + b1) + ((2x·d1) − d2), derivative b1 + ((x·d1) − d2).
#include "core/chebyshev.hpp"

#if defined(TOVRA_HAVE_AVX2_KERNELS)

#include <cpuid.h>
#include <immintrin.h>

namespace tovra::native {

namespace {

// XCR0 through XGETBV (encoded directly so that no xsave target is needed).
std::uint64_t read_xcr0() {
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

bool detect_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    // The OS must save both the SSE (bit 1) and the upper YMM (bit 2) state.
    if ((read_xcr0() & 0x6u) != 0x6u) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

struct Descending {
    static std::size_t index(std::size_t n, std::size_t k) { return n - 1 - k; }
};
struct Ascending {
    static std::size_t index(std::size_t, std::size_t k) { return k; }
};

// Coefficient k of the three series in lanes 0-2, lane 3 zero.
__attribute__((target("avx2"))) inline __m256d load3(const double* c, std::size_t stride,
                                                     std::size_t i) {
    return _mm256_set_pd(0.0, c[i + 2 * stride], c[i + stride], c[i]);
}

__attribute__((target("avx2"))) inline void store3(__m256d v, double* out) {
    const __m128d low = _mm256_castpd256_pd128(v);
    _mm_storeu_pd(out, low);
    _mm_store_sd(out + 2, _mm256_extractf128_pd(v, 1));
}

template <class Storage>
__attribute__((target("avx2"))) inline void values3(const double* c, std::size_t n,
                                                    double* values, std::size_t stride, double x) {
    if (n == 0) return;
    const __m256d vx = _mm256_set1_pd(x);
    const __m256d tx = _mm256_add_pd(vx, vx);
    __m256d b1 = _mm256_setzero_pd();
    __m256d b2 = _mm256_setzero_pd();
    std::size_t k = n - 1;
    if ((k & 1u) != 0) {
        const __m256d b = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tx, b1), b2),
                                        load3(c, stride, Storage::index(n, k)));
        b2 = b1;
        b1 = b;
        --k;
    }
    for (; k >= 2; k -= 2) {
        b2 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tx, b1), b2),
                           load3(c, stride, Storage::index(n, k)));
        b1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tx, b2), b1),
                           load3(c, stride, Storage::index(n, k - 1)));
    }
    const __m256d v = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(vx, b1), b2),
                                    load3(c, stride, Storage::index(n, 0)));
    store3(v, values);
}

template <class Storage>
__attribute__((target("avx2"))) inline void values_derivatives3(const double* c, std::size_t n,
                                                                double* values,
                                                                double* derivatives,
                                                                std::size_t stride, double x) {
    if (n == 0) return;
    const __m256d vx = _mm256_set1_pd(x);
    const __m256d tx = _mm256_add_pd(vx, vx);
    __m256d b1 = _mm256_setzero_pd();
    __m256d b2 = _mm256_setzero_pd();
    __m256d d1 = _mm256_setzero_pd();
    __m256d d2 = _mm256_setzero_pd();
    std::size_t k = n - 1;
    if ((k & 1u) != 0) {
        const __m256d d = _mm256_add_pd(_mm256_add_pd(b1, b1),
                                        _mm256_sub_pd(_mm256_mul_pd(tx, d1), d2));
        const __m256d b = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tx, b1), b2),
                                        load3(c, stride, Storage::index(n, k)));
        d2 = d1;
        d1 = d;
        b2 = b1;
        b1 = b;
        --k;
    }
    for (; k >= 2; k -= 2) {
        d2 = _mm256_add_pd(_mm256_add_pd(b1, b1), _mm256_sub_pd(_mm256_mul_pd(tx, d1), d2));
        b2 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tx, b1), b2),
                           load3(c, stride, Storage::index(n, k)));
        d1 = _mm256_add_pd(_mm256_add_pd(b2, b2), _mm256_sub_pd(_mm256_mul_pd(tx, d2), d1));
        b1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tx, b2), b1),
                           load3(c, stride, Storage::index(n, k - 1)));
    }
    const __m256d v = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(vx, b1), b2),
                                    load3(c, stride, Storage::index(n, 0)));
    const __m256d dv = _mm256_add_pd(b1, _mm256_sub_pd(_mm256_mul_pd(vx, d1), d2));
    store3(v, values);
    store3(dv, derivatives);
}

}  // namespace

bool runtime_avx2_available() {
    static const bool present = detect_avx2();
    return present;
}

__attribute__((target("avx2"))) void chebyshev_values3_descending_avx2(
    const double* coefficients, std::size_t n, double* values, std::size_t stride, double x) {
    values3<Descending>(coefficients, n, values, stride, x);
}

__attribute__((target("avx2"))) void chebyshev_values3_ascending_avx2(
    const double* coefficients, std::size_t n, double* values, std::size_t stride, double x) {
    values3<Ascending>(coefficients, n, values, stride, x);
}

__attribute__((target("avx2"))) void chebyshev_values_derivatives3_descending_avx2(
    const double* coefficients, std::size_t n, double* values, double* derivatives,
    std::size_t stride, double x) {
    if (derivatives == nullptr)
        values3<Descending>(coefficients, n, values, stride, x);
    else
        values_derivatives3<Descending>(coefficients, n, values, derivatives, stride, x);
}

__attribute__((target("avx2"))) void chebyshev_values_derivatives3_ascending_avx2(
    const double* coefficients, std::size_t n, double* values, double* derivatives,
    std::size_t stride, double x) {
    if (derivatives == nullptr)
        values3<Ascending>(coefficients, n, values, stride, x);
    else
        values_derivatives3<Ascending>(coefficients, n, values, derivatives, stride, x);
}

}  // namespace tovra::native

#endif
