#pragma once

// Synthetic signals that behave like recorded audio, for the analysis tests.

#include "analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace phasewell::testsignals
{

// White noise in [-1, 1).
// Scales `x` so that its largest magnitude is `gain`; silence stays silent.
inline void scaleToPeak(std::vector<float>& x, float gain)
{
    double peak = 0.0;
    for (auto s : x)
        peak = std::max(peak, std::abs(static_cast<double>(s)));
    if (peak > 0.0)
        for (auto& s : x)
            s = static_cast<float>(s * gain / peak);
}

inline std::vector<float> whiteNoise(std::size_t length, std::uint32_t seed, float gain = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(length);
    for (auto& s : out)
        s = gain * dist(rng);
    return out;
}

// Band-limited noise: white noise through a one-pole high-pass at lowHz and a one-pole
// low-pass at highHz, both applied twice; normalised to a peak of `gain`.
inline std::vector<float> bandNoise(std::size_t length, double sampleRate, double lowHz, double highHz,
                                    std::uint32_t seed, float gain = 0.5f)
{
    auto x = whiteNoise(length, seed, 1.0f);
    const double hp = std::exp(-2.0 * std::numbers::pi * lowHz / sampleRate);
    const double lp = std::exp(-2.0 * std::numbers::pi * highHz / sampleRate);
    for (int stage = 0; stage < 2; ++stage)
    {
        double lpState = 0.0, hpState = 0.0, prevIn = 0.0;
        for (auto& s : x)
        {
            const double in = s;
            hpState = hp * (hpState + in - prevIn);
            prevIn = in;
            lpState = (1.0 - lp) * hpState + lp * lpState;
            s = static_cast<float>(lpState);
        }
    }
    scaleToPeak(x, gain);
    return x;
}

// A drum-like track: decaying noise bursts with a low "body" tone, at irregular intervals.
inline std::vector<float> drumHits(std::size_t length, double sampleRate, std::uint32_t seed, float gain = 0.8f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> out(length, 0.0f);
    std::size_t pos = static_cast<std::size_t>(0.01 * sampleRate);
    while (pos < length)
    {
        const double amp = 0.4 + 0.6 * unit(rng);
        const double decay = std::exp(-1.0 / ((0.03 + 0.15 * unit(rng)) * sampleRate));
        const double body = 60.0 + 140.0 * unit(rng);
        double env = amp;
        const auto hitLength = static_cast<std::size_t>(0.4 * sampleRate);
        for (std::size_t i = 0; i < hitLength && pos + i < length; ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            const double noise = 2.0 * unit(rng) - 1.0;
            const double tone = std::sin(2.0 * std::numbers::pi * body * t);
            out[pos + i] += static_cast<float>(env * (0.6 * noise + 0.8 * tone));
            env *= decay;
        }
        pos += static_cast<std::size_t>((0.12 + 0.35 * unit(rng)) * sampleRate);
    }
    scaleToPeak(out, gain);
    return out;
}

// `source` delayed by `delay` whole samples (positive: later), scaled by `gain`; the
// length is kept, the start filled with zeros (or the end cut for negative delays).
inline std::vector<float> delayed(const std::vector<float>& source, std::ptrdiff_t delay, float gain = 1.0f)
{
    std::vector<float> out(source.size(), 0.0f);
    const auto n = static_cast<std::ptrdiff_t>(source.size());
    for (std::ptrdiff_t i = 0; i < n; ++i)
    {
        const auto from = i - delay;
        if (from >= 0 && from < n)
            out[static_cast<std::size_t>(i)] = gain * source[static_cast<std::size_t>(from)];
    }
    return out;
}

// Adds independent noise at `gain` (a second microphone's own room and bleed).
inline void addNoise(std::vector<float>& target, std::uint32_t seed, float gain)
{
    const auto noise = whiteNoise(target.size(), seed, gain);
    for (std::size_t i = 0; i < target.size(); ++i)
        target[i] += noise[i];
}

// Noise with a flat spectrum exactly between lowHz and highHz (random phases, nothing
// outside the band), RMS `rms`. A non-zero `delaySamples` (any fraction) gives the same noise
// moved later by that much; the delay is circular over the next power of two above length.
inline std::vector<float> exactBandNoise(std::size_t length, double sampleRate, double lowHz, double highHz,
                                         std::uint32_t seed, double delaySamples = 0.0, float rms = 0.2f)
{
    std::size_t m = 1;
    while (m < length)
        m *= 2;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    fft::ComplexBuffer spectrum(m / 2 + 1);
    std::fill(spectrum.begin(), spectrum.end(), std::complex<double>{});
    std::size_t bins = 0;
    for (std::size_t k = 1; k < m / 2; ++k)
    {
        const double f = static_cast<double>(k) * sampleRate / static_cast<double>(m);
        const double p = phase(rng);
        if (f < lowHz || f > highHz)
            continue;
        const double shift = -2.0 * std::numbers::pi * static_cast<double>(k) * delaySamples / static_cast<double>(m);
        spectrum[k] = std::polar(1.0, p + shift);
        ++bins;
    }
    fft::RealBuffer samples(m);
    fft::inverseReal(m, spectrum.data(), samples.data());
    const double scale = bins > 0 ? rms / std::sqrt(2.0 * static_cast<double>(bins)) : 0.0;
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float>(samples[i] * scale);
    return out;
}

// a[i] + b[i] * gainB.
inline std::vector<float> mix(const std::vector<float>& a, const std::vector<float>& b, float gainB = 1.0f)
{
    std::vector<float> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] + gainB * b[i];
    return out;
}

inline std::vector<float> inverted(std::vector<float> source)
{
    for (auto& s : source)
        s = -s;
    return source;
}

} // namespace phasewell::testsignals
