/*
 * Checks the transforms in phasewell::fft against a small reference written out below. Each random
 * signal comes from a fixed seed, is copied for the library call, and is then run through both;
 * the largest error over the compared bins must stay under a limit that grows with the transform
 * size. Complex, real forward and real inverse calls are covered, the real forward one with three
 * memory layouts. The last test repeats the comparison from several threads at once.
 */
#include "analysis/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{

using Complex = std::complex<double>;
using phasewell::fft::ComplexBuffer;
using phasewell::fft::RealBuffer;

// Textbook iterative radix-2 decimation-in-time transform: bit-reversal permutation, then
// stages of length 2, 4, ..., n with twiddles advanced by multiplication; no scaling.
void literalRadix2(std::vector<Complex>& data, bool inverse)
{
    const std::size_t n = data.size();
    if (n < 2)
        return;
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        // j holds i with its bits reversed and is counted up from the top bit: set bits are
        // cleared until a clear one is found, which is then set. For n = 8, j runs 4, 2, 6, 1, 5,
        // 3, 7.
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair comes up twice, for n = 8 as (1, 4) and (4, 1). Swapping only when i < j keeps
        // the second visit from undoing the first.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(len);
        const Complex step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += len)
        {
            Complex w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                // Both inputs are copied out first, because the two writes below go back to the
                // same slots.
                const Complex even = data[start + k];
                const Complex odd = data[start + k + len / 2] * w;
                data[start + k] = even + odd;
                data[start + k + len / 2] = even - odd;
                w *= step;
            }
        }
    }
}

std::vector<Complex> randomComplex(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist;
    std::vector<Complex> out(n);
    for (auto& v : out)
        v = {dist(rng), dist(rng)};
    return out;
}

// Outputs of unit-variance inputs have a magnitude near sqrt(n); the literal reference's
// twiddles, advanced by repeated multiplication, drift by up to about n * eps. A wrong sign,
// scale or ordering shows up as errors of order sqrt(n), far above this.
double tolerance(std::size_t n)
{
    // For n = 1024 the limit is about 3.3e-10, for n = 262144 about 1.3e-6, where the outputs
    // themselves are near 512.
    const auto size = static_cast<double>(n);
    return 1e-14 * size * std::sqrt(size) + 1e-12;
}

TEST(Fft, ComplexTransformsMatchLiteralRadix2)
{
    for (const std::size_t n : {2u, 8u, 1024u, 16384u, 262144u})
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "n=" << n << " inverse=" << inverse);
            auto expected = randomComplex(n, static_cast<std::uint32_t>(n));
            ComplexBuffer actual(n);
            // The copy has to come before literalRadix2, which overwrites expected with its
            // result.
            std::copy(expected.begin(), expected.end(), actual.begin());

            literalRadix2(expected, inverse);
            phasewell::fft::transformComplex(n, actual.data(), inverse);

            double worst = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                worst = std::max(worst, std::abs(actual[k] - expected[k]));
            EXPECT_LT(worst, tolerance(n));
        }
}

TEST(Fft, TransformOfFewerThanTwoPointsIsIdentity)
{
    ComplexBuffer one(1);
    one[0] = {3.0, -2.0};
    phasewell::fft::transformComplex(1, one.data(), false);
    EXPECT_EQ(one[0], Complex(3.0, -2.0));
}

// Real transforms out of place, in place and on memory that is not SIMD-aligned.
TEST(Fft, RealForwardMatchesComplexTransformOfRealSignal)
{
    for (const std::size_t n : {64u, 16384u})
    {
        std::vector<Complex> expected = randomComplex(n, 7);
        for (auto& v : expected)
            v = {v.real(), 0.0};
        std::vector<Complex> input = expected;
        literalRadix2(expected, false);

        const auto check = [&](const Complex* spectrum, const char* what) {
            double worst = 0.0;
            // The spectrum of a real signal is conjugate symmetric, so bins 0 to n / 2 hold it in
            // full: 33 bins for n = 64.
            for (std::size_t k = 0; k <= n / 2; ++k)
                worst = std::max(worst, std::abs(spectrum[k] - expected[k]));
            EXPECT_LT(worst, tolerance(n)) << what << " n=" << n;
        };

        RealBuffer samples(n);
        ComplexBuffer spectrum(n / 2 + 1);
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = input[i].real();
        phasewell::fft::forwardReal(n, samples.data(), spectrum.data());
        check(spectrum.data(), "out of place");

        ComplexBuffer inPlace(n / 2 + 1);
        // n / 2 + 1 complex values span n + 2 doubles, so the n samples fit in the spectrum's own
        // memory: 64 samples in 66 doubles.
        auto* inPlaceSamples = reinterpret_cast<double*>(inPlace.data());
        for (std::size_t i = 0; i < n; ++i)
            inPlaceSamples[i] = input[i].real();
        phasewell::fft::forwardReal(n, inPlaceSamples, inPlace.data());
        check(inPlace.data(), "in place");

        std::vector<double> unalignedStore(n + 1);
        std::vector<Complex> unalignedSpectrum(n / 2 + 2);
        // Starting one double into the store moves the samples 8 bytes off its start; the store
        // has n + 1 elements so that the last sample still fits.
        double* unaligned = unalignedStore.data() + 1;
        for (std::size_t i = 0; i < n; ++i)
            unaligned[i] = input[i].real();
        phasewell::fft::forwardReal(n, unaligned, unalignedSpectrum.data());
        check(unalignedSpectrum.data(), "unaligned");
    }
}

TEST(Fft, RealInverseIsUnscaledPositiveExponentTransform)
{
    const std::size_t n = 4096;
    auto half = randomComplex(n / 2 + 1, 11);
    // Bins 0 and n / 2 are their own mirror images, so they must be real for the output to be
    // real.
    half[0] = {half[0].real(), 0.0};
    half[n / 2] = {half[n / 2].real(), 0.0};

    std::vector<Complex> full(n);
    for (std::size_t k = 0; k <= n / 2; ++k)
        full[k] = half[k];
    // Bin k is mirrored to n - k, here 1 to 4095 up to 2047 to 2049. Bins 0 and 2048 have no
    // partner and are left out.
    for (std::size_t k = 1; k < n / 2; ++k)
        full[n - k] = std::conj(half[k]);
    literalRadix2(full, true);

    ComplexBuffer spectrum(n / 2 + 1);
    std::copy(half.begin(), half.end(), spectrum.begin());
    RealBuffer samples(n);
    phasewell::fft::inverseReal(n, spectrum.data(), samples.data());

    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        worst = std::max(worst, std::abs(samples[i] - full[i].real()));
        // A vanishing imaginary part confirms that the mirrored spectrum really describes a real
        // signal.
        EXPECT_NEAR(full[i].imag(), 0.0, tolerance(n));
    }
    EXPECT_LT(worst, tolerance(n));
}

// Plans are made lazily; threads asking for new sizes at the same time must all get
// working transforms.
TEST(Fft, ConcurrentFirstUseOfManySizesIsSafe)
{
    const std::vector<std::size_t> sizes = {32, 128, 512, 2048, 8192, 32768};
    std::vector<std::thread> threads;
    // Starting at 1.0 makes a slot that was not written fail the check below. The vector keeps its
    // size while the threads run, and each thread writes only its own element.
    std::vector<double> worst(sizes.size() * 2, 1.0);
    for (std::size_t t = 0; t < worst.size(); ++t)
        threads.emplace_back([&, t] {
            // Twelve threads: the first six take the sizes as listed, the other six four times
            // those, 128 to 131072. Five sizes, 128 to 32768, are thus requested by two threads
            // each.
            const std::size_t n = sizes[t % sizes.size()] * (t < sizes.size() ? 1 : 4);
            auto expected = randomComplex(n, static_cast<std::uint32_t>(t));
            ComplexBuffer actual(n);
            std::copy(expected.begin(), expected.end(), actual.begin());
            literalRadix2(expected, false);
            phasewell::fft::transformComplex(n, actual.data(), false);
            double w = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                w = std::max(w, std::abs(actual[k] - expected[k]) / tolerance(n));
            worst[t] = w;
        });
    for (auto& thread : threads)
        thread.join();
    // The errors are read only after the joins, so no thread is still writing. They were divided
    // by the tolerance of their size, which lets one limit of 1.0 serve for all.
    for (const double w : worst)
        EXPECT_LT(w, 1.0);
}

} // namespace
