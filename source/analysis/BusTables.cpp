#include "analysis/BusTables.h"

#include "analysis/Fft.h"
#include "analysis/SampleLoops.h"

#include <complex>
#include <cstddef>

namespace phasewell
{
namespace
{

using Complex = std::complex<double>;
using Table = std::vector<double>;

constexpr double lowBandLowHz = 30.0;
constexpr double lowBandHighHz = 400.0;
constexpr double midBandLowHz = 400.0;
constexpr double midBandHighHz = 4000.0;
// The kept part of the spectrum reaches at least half of this (the tables' own Nyquist).
constexpr double keptSpectrumHz = 12000.0;
constexpr std::size_t smallestKeptLength = 1024;
constexpr std::size_t paddingSamples = 64;
constexpr std::uint64_t extraRadius = 4;
// Guards the transform sizes: far beyond any capture (several hours of audio).
constexpr double largestForwardLength = 1073741824.0; // 2^30

double toThe8th(double x) noexcept
{
    const double x2 = x * x;
    const double x4 = x2 * x2;
    return x4 * x4;
}

// Eighth-order band-pass weight, 0 at DC.
double bandWeight(double f, double lowHz, double highHz) noexcept
{
    if (!(f > 0.0))
        return 0.0;
    return 1.0 / (1.0 + toThe8th(lowHz / f)) * (1.0 / (1.0 + toThe8th(f / highHz)));
}

struct TableGeometry
{
    std::size_t laneLength = 0;
    std::size_t forwardLength = 0; // N
    std::size_t keptLength = 0;    // g
    std::uint64_t radius = 0;      // R
    double rate = 0.0;             // g / N
};

bool geometryFor(std::span<const std::span<const float>> lanes, double sampleRate, double maxDelayMs, TableGeometry& geometry)
{
    if (lanes.size() < 2 || !std::isfinite(sampleRate) || !(sampleRate > 0.0))
        return false;

    const std::size_t length = lanes.front().size();
    if (length == 0 || static_cast<double>(length) < std::trunc(0.5 * sampleRate))
        return false;
    for (const auto& lane : lanes)
        if (lane.size() != length)
            return false;

    const double delayMs = maxDelayMs > 0.0 ? maxDelayMs : 0.0;
    const double maxDelaySamples = delayMs * sampleRate * 0.001;
    const double required = static_cast<double>(length) + 2.0 * std::ceil(maxDelaySamples) + static_cast<double>(paddingSamples);
    if (!(required <= largestForwardLength))
        return false;

    const auto minimumLength = static_cast<std::size_t>(required);
    std::size_t forwardLength = 1;
    while (forwardLength < minimumLength)
        forwardLength *= 2;

    std::size_t keptLength = forwardLength;
    while (keptLength > smallestKeptLength
           && static_cast<double>(keptLength / 2) * sampleRate / static_cast<double>(forwardLength) >= keptSpectrumHz)
        keptLength /= 2;

    geometry.laneLength = length;
    geometry.forwardLength = forwardLength;
    geometry.keptLength = keptLength;
    geometry.rate = static_cast<double>(keptLength) / static_cast<double>(forwardLength);
    geometry.radius = static_cast<std::uint64_t>(std::ceil(2.0 * maxDelaySamples * geometry.rate)) + extraRadius;
    return true;
}

PHASEWELL_VECTOR_CLONES void copySamples(const float* samples, double* out, std::size_t n) noexcept
{
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<double>(finiteOrZero(samples[i]));
}

// Z[k] = wL·C[k] + i·wM·C[k] and Z[g − k] = conj(wL·C[k]) + i·conj(wM·C[k]) for k = 1..g/2 − 1,
// with C = conj(Xi)·Xj; Z[0] and Z[g/2] are 0.
PHASEWELL_VECTOR_CLONES void packBands(const Complex* xi, const Complex* xj, const double* lowWeights,
                                       const double* midWeights, std::size_t g, Complex* z) noexcept
{
    const auto* a = reinterpret_cast<const double*>(xi);
    const auto* b = reinterpret_cast<const double*>(xj);
    auto* out = reinterpret_cast<double*>(z);
    const std::size_t half = g / 2;
    out[0] = out[1] = 0.0;
    out[2 * half] = out[2 * half + 1] = 0.0;
#pragma omp simd
    for (std::size_t k = 1; k < half; ++k)
    {
        const double cr = a[2 * k] * b[2 * k] + a[2 * k + 1] * b[2 * k + 1];
        const double ci = a[2 * k] * b[2 * k + 1] - a[2 * k + 1] * b[2 * k];
        const double wl = lowWeights[k];
        const double wm = midWeights[k];
        out[2 * k] = wl * cr - wm * ci;
        out[2 * k + 1] = wl * ci + wm * cr;
        out[2 * (g - k)] = wl * cr + wm * ci;
        out[2 * (g - k) + 1] = wm * cr - wl * ci;
    }
}

// Bins 0 .. g/2 - 1 of the zero-padded lane's forward transform.
std::vector<Complex> keptSpectrum(std::span<const float> lane, const TableGeometry& geometry, fft::ComplexBuffer& work)
{
    const std::size_t N = geometry.forwardLength;
    auto* samples = reinterpret_cast<double*>(work.data());
    copySamples(lane.data(), samples, lane.size());
    std::fill(samples + lane.size(), samples + 2 * work.size(), 0.0);

    fft::forwardReal(N, samples, work.data());
    return {work.data(), work.data() + geometry.keptLength / 2};
}

} // namespace

BusTables measureBusTables(std::span<const std::span<const float>> lanes, double sampleRate, const BusSolverSettings& settings)
{
    TableGeometry geometry;
    if (!geometryFor(lanes, sampleRate, settings.maxDelayMs, geometry))
        return {};

    const std::size_t laneCount = lanes.size();
    const std::size_t g = geometry.keptLength;
    const std::size_t halfKept = g / 2;
    const std::uint64_t R = geometry.radius;
    const std::size_t tableLength = static_cast<std::size_t>(2 * R + 1);

    std::vector<std::vector<Complex>> spectra;
    spectra.reserve(laneCount);
    {
        fft::ComplexBuffer work(geometry.forwardLength / 2 + 1);
        for (const auto& lane : lanes)
            spectra.push_back(keptSpectrum(lane, geometry, work));
    }

    std::vector<double> lowWeights(halfKept), midWeights(halfKept);
    for (std::size_t k = 0; k < halfKept; ++k)
    {
        const double f = static_cast<double>(k) * sampleRate / static_cast<double>(geometry.forwardLength);
        lowWeights[k] = bandWeight(f, lowBandLowHz, lowBandHighHz);
        midWeights[k] = bandWeight(f, midBandLowHz, midBandHighHz);
    }

    BusTables tables;
    tables.laneCount = laneCount;
    tables.radius = R;
    tables.rate = geometry.rate;
    tables.sampleRate = sampleRate;
    tables.maxDelayMs = settings.maxDelayMs;
    tables.samples = static_cast<double>(geometry.laneLength);
    tables.lowTables.assign(laneCount * laneCount, Table(tableLength, 0.0));
    tables.midTables.assign(laneCount * laneCount, Table(tableLength, 0.0));

    // Both bands go through one inverse transform per pair: each band's weighted
    // cross-spectrum is Hermitian, so one comes back as the real part, the other as the
    // imaginary part.
    fft::ComplexBuffer packed(g);
    // The unscaled inverse of N-point spectra carries a factor N; dividing it out with the
    // lane length makes every value a per-sample correlation, so tables measured over
    // captures of different lengths (and so different N) can be blended.
    const double norm = 1.0 / (static_cast<double>(geometry.forwardLength) * static_cast<double>(geometry.laneLength));
    const std::uint64_t shift = g - R % g;
    for (std::size_t i = 0; i < laneCount; ++i)
    {
        for (std::size_t j = i; j < laneCount; ++j)
        {
            Complex* z = packed.data();
            packBands(spectra[i].data(), spectra[j].data(), lowWeights.data(), midWeights.data(), g, z);
            fft::transformComplex(g, z, true);

            Table& low = tables.lowTables[i * laneCount + j];
            Table& mid = tables.midTables[i * laneCount + j];
            Table& lowReversed = tables.lowTables[j * laneCount + i];
            Table& midReversed = tables.midTables[j * laneCount + i];
            for (std::size_t k = 0; k < tableLength; ++k)
            {
                const Complex value = z[(k + shift) % g];
                const double lowValue = value.real() * norm;
                const double midValue = value.imag() * norm;
                low[k] = lowValue;
                mid[k] = midValue;
                lowReversed[tableLength - 1 - k] = lowValue;
                midReversed[tableLength - 1 - k] = midValue;
            }
        }
    }
    return tables;
}

bool BusTables::merge(const BusTables& measurement)
{
    const bool compatible = laneCount >= 2 && samples > 0.0 && measurement.laneCount == laneCount
                            && measurement.samples > 0.0 && measurement.radius == radius
                            && std::abs(rate - measurement.rate) < 1e-12
                            && std::abs(sampleRate - measurement.sampleRate) < 0.5
                            && std::abs(maxDelayMs - measurement.maxDelayMs) < 1e-9
                            && lowTables.size() == measurement.lowTables.size()
                            && midTables.size() == measurement.midTables.size();
    if (!compatible)
        return false;

    // Every table is checked before any is blended, so a refusal leaves these tables whole.
    const auto sameShape = [](const std::vector<Table>& mine, const std::vector<Table>& theirs) {
        for (std::size_t t = 0; t < mine.size(); ++t)
            if (mine[t].size() != theirs[t].size())
                return false;
        return true;
    };
    if (!sameShape(lowTables, measurement.lowTables) || !sameShape(midTables, measurement.midTables))
        return false;

    const double total = samples + measurement.samples;
    const double keep = samples / total;
    const double take = measurement.samples / total;
    const auto blend = [&](std::vector<Table>& mine, const std::vector<Table>& theirs) {
        for (std::size_t t = 0; t < mine.size(); ++t)
            for (std::size_t k = 0; k < mine[t].size(); ++k)
                mine[t][k] = keep * mine[t][k] + take * theirs[t][k];
    };
    blend(lowTables, measurement.lowTables);
    blend(midTables, measurement.midTables);
    samples = total;
    return true;
}

} // namespace phasewell
