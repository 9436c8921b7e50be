#pragma once

// Small helpers for the analysis's loops over samples and bins.

#include <bit>
#include <cstdint>

// Functions marked PHASEWELL_VECTOR_CLONES are compiled twice, for the baseline instruction
// set and for AVX2, and the faster one is picked once when the library loads (GCC on x86-64
// Linux; elsewhere, and in sanitizer builds, they compile as usual). The two versions differ
// only in how far their sums are split across vector lanes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) \
    && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    #define PHASEWELL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
    #define PHASEWELL_VECTOR_CLONES
#endif

// Functions marked PHASEWELL_FMA_CLONES are compiled for the baseline instruction set and for
// x86-64-v3 (AVX2 with fused multiply-add), picked the same way. Fused products round once
// instead of twice, so the two versions also differ in the last bits of each product.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) \
    && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    #define PHASEWELL_FMA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
    #define PHASEWELL_FMA_CLONES
#endif

// Marks a helper that must be compiled into each of its callers: called from a function
// marked PHASEWELL_VECTOR_CLONES, it is then built for that clone's instruction set rather
// than once for the baseline.
#if defined(__GNUC__)
    #define PHASEWELL_INLINE_IN_CLONES [[gnu::always_inline]] inline
#else
    #define PHASEWELL_INLINE_IN_CLONES inline
#endif

namespace phasewell
{

// Infinities and NaNs (all-ones exponent) read as 0. Masking the bits rather than branching
// on std::isfinite lets loops over samples vectorise.
inline float finiteOrZero(float sample) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(sample);
    const std::uint32_t keep = (bits & 0x7f800000u) == 0x7f800000u ? 0u : ~0u;
    return std::bit_cast<float>(bits & keep);
}

} // namespace phasewell
