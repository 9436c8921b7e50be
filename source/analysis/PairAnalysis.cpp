#include "analysis/PairAnalysis.h"

#include "analysis/Fft.h"
#include "analysis/SampleLoops.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

namespace phasewell
{
namespace
{

using Samples = std::span<const float>;
using Complex = std::complex<double>;

constexpr std::size_t decimationFactor = 8;
constexpr double lowestBandHz = 40.0;
constexpr double highestBandHz = 12000.0;
constexpr double minimumCoherence = 0.2;
constexpr double maximumBinWeight = 50.0;
constexpr double penaltyDistanceSeconds = 0.01;
constexpr double fullDistancePenalty = 0.3;
constexpr double weakestUsableCorrelation = 1e-9;

struct LagCorrelation
{
    std::size_t overlap = 0;
    double correlation = 0.0;
};

// Sums over samples are taken in double over short blocks, vectorised, and the block sums
// are added in long double: as accurate as a plain extended-precision sum over a whole
// capture, at a fraction of the cost.
//
// Non-finite samples read as 0, yet masking every sample costs about as much as the sums
// themselves. Over one block, sums of finite floats, of their deviations and of the squares
// of those stay far from the double range, so a block is first summed as it is; only when a
// sum comes out non-finite does the block hold a non-finite sample, and it is summed again
// with masking. Either way the result is that of the masked sum.
constexpr std::size_t blockLength = 2048;

// The sample as it is, or with non-finite values read as 0.
template <bool masked>
PHASEWELL_INLINE_IN_CLONES float sampleValue(float sample) noexcept
{
    if constexpr (masked)
        return finiteOrZero(sample);
    else
        return sample;
}

// One value for each of the two buffers.
struct BufferPair
{
    double reference = 0.0;
    double lane = 0.0;
};

template <bool masked>
PHASEWELL_INLINE_IN_CLONES BufferPair sumsOf(const float* reference, const float* lane, std::size_t count) noexcept
{
    double ref = 0.0, lan = 0.0;
#pragma omp simd reduction(+ : ref, lan)
    for (std::size_t i = 0; i < count; ++i)
    {
        ref += static_cast<double>(sampleValue<masked>(reference[i]));
        lan += static_cast<double>(sampleValue<masked>(lane[i]));
    }
    return {ref, lan};
}

PHASEWELL_VECTOR_CLONES BufferPair plainBlockSums(const float* reference, const float* lane, std::size_t count) noexcept
{
    return sumsOf<false>(reference, lane, count);
}

PHASEWELL_VECTOR_CLONES BufferPair maskedBlockSums(const float* reference, const float* lane, std::size_t count) noexcept
{
    return sumsOf<true>(reference, lane, count);
}

BufferPair blockSums(const float* reference, const float* lane, std::size_t count) noexcept
{
    const BufferPair sums = plainBlockSums(reference, lane, count);
    if (std::isfinite(sums.reference) && std::isfinite(sums.lane))
        return sums;
    return maskedBlockSums(reference, lane, count);
}

// Sums of the deviations dr, dl of the samples from fixed centres, of dr·dl, dr² and dl².
struct DeviationSums
{
    double reference = 0.0;
    double lane = 0.0;
    double cross = 0.0;
    double referencePower = 0.0;
    double lanePower = 0.0;
};

template <bool masked>
PHASEWELL_INLINE_IN_CLONES DeviationSums deviationSumsOf(const float* reference, const float* lane, std::size_t count,
                                                         BufferPair centre) noexcept
{
    double sr = 0.0, sl = 0.0, c = 0.0, pr = 0.0, pl = 0.0;
#pragma omp simd reduction(+ : sr, sl, c, pr, pl)
    for (std::size_t i = 0; i < count; ++i)
    {
        const double dr = static_cast<double>(sampleValue<masked>(reference[i])) - centre.reference;
        const double dl = static_cast<double>(sampleValue<masked>(lane[i])) - centre.lane;
        sr += dr;
        sl += dl;
        c += dr * dl;
        pr += dr * dr;
        pl += dl * dl;
    }
    return {sr, sl, c, pr, pl};
}

PHASEWELL_VECTOR_CLONES DeviationSums plainDeviationBlockSums(const float* reference, const float* lane,
                                                              std::size_t count, BufferPair centre) noexcept
{
    return deviationSumsOf<false>(reference, lane, count, centre);
}

PHASEWELL_VECTOR_CLONES DeviationSums maskedDeviationBlockSums(const float* reference, const float* lane,
                                                               std::size_t count, BufferPair centre) noexcept
{
    return deviationSumsOf<true>(reference, lane, count, centre);
}

// The powers are sums of squares: they come out finite exactly when every sample was.
DeviationSums deviationBlockSums(const float* reference, const float* lane, std::size_t count,
                                 BufferPair centre) noexcept
{
    const DeviationSums sums = plainDeviationBlockSums(reference, lane, count, centre);
    if (std::isfinite(sums.referencePower) && std::isfinite(sums.lanePower))
        return sums;
    return maskedDeviationBlockSums(reference, lane, count, centre);
}

// Pearson correlation of two equally long runs of samples, clamped to [-1, 1]; 0 when
// either run has no variance.
//
// One pass over the samples: for deviations dr, dl from any fixed centres,
// Σ(r - mean r)(l - mean l) = Σdr·dl - Σdr·Σdl / n, and likewise for the powers. The centres
// are the means of the first block, which cannot lie further from the true means than
// sqrt(n / blockLength) standard deviations; so even at worst the correction costs only
// log2(n / blockLength) bits of the double block sums (about 10 for 30 s at 96 kHz), and on
// audio, whose first block sits close to the mean, nothing measurable. A constant run
// deviates by exactly 0 and so still reads as having no variance.
double pearson(const float* reference, const float* lane, std::size_t count) noexcept
{
    const std::size_t firstBlock = std::min(blockLength, count);
    const BufferPair firstSums = blockSums(reference, lane, firstBlock);
    const BufferPair centre{firstSums.reference / static_cast<double>(firstBlock),
                            firstSums.lane / static_cast<double>(firstBlock)};

    long double sr = 0.0L, sl = 0.0L, cross = 0.0L, refPower = 0.0L, lanePower = 0.0L;
    for (std::size_t start = 0; start < count; start += blockLength)
    {
        const auto sums = deviationBlockSums(reference + start, lane + start, std::min(blockLength, count - start), centre);
        sr += sums.reference;
        sl += sums.lane;
        cross += sums.cross;
        refPower += sums.referencePower;
        lanePower += sums.lanePower;
    }
    const auto n = static_cast<long double>(count);
    cross -= sr * sl / n;
    refPower -= sr * sr / n;
    lanePower -= sl * sl / n;
    if (!(refPower > 0.0L) || !(lanePower > 0.0L))
        return 0.0;
    const auto r = static_cast<double>(cross / std::sqrt(refPower * lanePower));
    return std::clamp(r, -1.0, 1.0);
}

std::uint64_t magnitude(std::int64_t value) noexcept
{
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Correlation of lane[i + lag] with reference[i] over every i where both exist; nothing
// (0, 0) when that overlap is empty or shorter than minOverlap.
LagCorrelation correlationAt(Samples reference, Samples lane, std::int64_t lag, std::size_t minOverlap) noexcept
{
    const std::uint64_t referenceOffset = lag < 0 ? magnitude(lag) : 0;
    const std::uint64_t laneOffset = lag > 0 ? magnitude(lag) : 0;
    if (referenceOffset >= reference.size() || laneOffset >= lane.size())
        return {};

    const std::size_t count = std::min(lane.size() - laneOffset, reference.size() - referenceOffset);
    if (count == 0 || count < minOverlap)
        return {};
    return {count, pearson(reference.data() + referenceOffset, lane.data() + laneOffset, count)};
}

std::vector<float> boxDecimate(Samples input, std::size_t factor)
{
    if (factor == 0)
        return {};
    std::vector<float> output(input.size() / factor);
    const long double scale = 1.0L / static_cast<long double>(factor);
    for (std::size_t i = 0; i < output.size(); ++i)
    {
        long double sum = 0.0L;
        for (std::size_t k = 0; k < factor; ++k)
            sum += finiteOrZero(input[i * factor + k]);
        output[i] = static_cast<float>(scale * sum);
    }
    return output;
}

// Sub-sample offset of a peak at b from its neighbours a and c (already sign-corrected so
// the peak is positive), by a parabola through the three points.
double parabolicOffset(double a, double b, double c) noexcept
{
    const double d = a - 2.0 * b + c;
    if (std::abs(d) < 1e-12)
        return 0.0;
    return std::clamp(0.5 * (a - c) / d, -1.0, 1.0);
}

struct SearchGeometry
{
    std::size_t n = 0;          // samples measured: the shorter buffer
    std::size_t minOverlap = 0; // g
    std::size_t radius = 0;     // L
    std::size_t fftLength = 0;  // N
    std::size_t hop = 0;        // H
};

SearchGeometry geometryFor(std::size_t referenceLength, std::size_t laneLength, double sampleRate, std::size_t maxLag)
{
    SearchGeometry geometry;
    const std::size_t n = std::min(referenceLength, laneLength);
    geometry.n = n;

    const std::size_t oneSecond = sampleRate >= static_cast<double>(n) ? n : static_cast<std::size_t>(sampleRate);
    geometry.minOverlap = std::min({oneSecond, n, n - std::min(n - 1, maxLag)});
    geometry.radius = std::min(n / 4, maxLag);

    std::size_t fftLength = 8192;
    while (fftLength < std::min<std::size_t>(4 * geometry.radius, 32768))
        fftLength *= 2;
    while (fftLength > std::max<std::size_t>(n / 2, 4096))
        fftLength /= 2;
    geometry.fftLength = fftLength;
    geometry.hop = fftLength / 2;
    return geometry;
}

double valueAtLag(const fft::RealBuffer& correlation, std::int64_t lag)
{
    const auto n = static_cast<std::int64_t>(correlation.size());
    return correlation[static_cast<std::size_t>(lag < 0 ? lag + n : lag)];
}

// Periodic Hann window of length n, w[k] = 0.5 - 0.5·cos(2πk/n). Made once for each length
// (the search uses only four) and kept for the life of the process, shared by all threads;
// never destroyed, like the transform plans, so no analysis running at shutdown loses it.
const fft::RealBuffer& hannWindow(std::size_t n)
{
    struct Windows
    {
        std::mutex mutex;
        std::map<std::size_t, fft::RealBuffer> byLength;
    };
    static auto* windows = new Windows();

    const std::lock_guard lock(windows->mutex);
    const auto [entry, made] = windows->byLength.try_emplace(n, n);
    fft::RealBuffer& window = entry->second;
    if (made)
    {
        // Symmetric about n/2, so half of it is computed.
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
            if (k > 0)
                window[n - k] = window[k];
        }
    }
    return window;
}

// Windows the same stretch of both buffers in one pass, which reads the window once.
PHASEWELL_VECTOR_CLONES void applyWindow(const float* reference, const float* lane, const double* window,
                                         double* referenceOut, double* laneOut, std::size_t n) noexcept
{
#pragma omp simd
    for (std::size_t k = 0; k < n; ++k)
    {
        referenceOut[k] = static_cast<double>(finiteOrZero(reference[k])) * window[k];
        laneOut[k] = static_cast<double>(finiteOrZero(lane[k])) * window[k];
    }
}

// Cross-spectrum and power spectra summed over frames, one array per part.
struct AveragedSpectra
{
    explicit AveragedSpectra(std::size_t bins) : crossReal(bins), crossImag(bins), referencePower(bins), lanePower(bins) {}

    std::vector<double> crossReal;
    std::vector<double> crossImag;
    std::vector<double> referencePower;
    std::vector<double> lanePower;
};

// Adds one frame pair's conj(X)·Y, |X|² and |Y|² over bins first..last. Spelled out rather
// than with std::complex operators, which guard every product against infinities and take
// |z| through hypot.
PHASEWELL_VECTOR_CLONES void accumulateSpectra(const Complex* referenceSpectrum, const Complex* laneSpectrum,
                                               std::size_t first, std::size_t last, AveragedSpectra& sums) noexcept
{
    const auto* x = reinterpret_cast<const double*>(referenceSpectrum);
    const auto* y = reinterpret_cast<const double*>(laneSpectrum);
    double* crossReal = sums.crossReal.data();
    double* crossImag = sums.crossImag.data();
    double* referencePower = sums.referencePower.data();
    double* lanePower = sums.lanePower.data();
#pragma omp simd
    for (std::size_t k = first; k <= last; ++k)
    {
        const double xr = x[2 * k], xi = x[2 * k + 1];
        const double yr = y[2 * k], yi = y[2 * k + 1];
        crossReal[k] += xr * yr + xi * yi;
        crossImag[k] += xr * yi - xi * yr;
        referencePower[k] += xr * xr + xi * xi;
        lanePower[k] += yr * yr + yi * yi;
    }
}

// Band-limited, coherence-weighted cross-correlation averaged over half-overlapping Hann
// frames. Returns false when no bin in the band is coherent enough to trust.
bool spectralSearch(Samples reference, Samples lane, double sampleRate, const SearchGeometry& geometry, PairAnalysis& result)
{
    const std::size_t N = geometry.fftLength;
    const std::size_t bins = N / 2 + 1;
    const double binWidth = sampleRate / static_cast<double>(N);
    const double lowBin = std::ceil(lowestBandHz / binWidth);
    const double highBin = std::min(static_cast<double>(N / 2 - 1),
                                    std::floor(std::min(0.45 * sampleRate, highestBandHz) / binWidth));
    if (highBin < lowBin)
        return false;
    const auto kLo = static_cast<std::size_t>(lowBin);
    const auto kHi = static_cast<std::size_t>(highBin);

    const fft::RealBuffer& window = hannWindow(N);
    fft::ComplexBuffer referenceSpectrum(bins);
    fft::ComplexBuffer laneSpectrum(bins);
    AveragedSpectra spectra(bins);

    // Each frame is windowed into its spectrum's own memory and transformed in place.
    auto* referenceFrame = reinterpret_cast<double*>(referenceSpectrum.data());
    auto* laneFrame = reinterpret_cast<double*>(laneSpectrum.data());
    for (std::size_t start = 0; start + N <= geometry.n; start += geometry.hop)
    {
        applyWindow(reference.data() + start, lane.data() + start, window.data(), referenceFrame, laneFrame, N);
        fft::forwardReal(N, referenceFrame, referenceSpectrum.data());
        fft::forwardReal(N, laneFrame, laneSpectrum.data());
        accumulateSpectra(referenceSpectrum.data(), laneSpectrum.data(), kLo, kHi, spectra);
    }

    // Coherence weighting: every trusted bin keeps only its phase, weighted by how coherent
    // it is, so loud but unrelated bands cannot pull the peak.
    fft::ComplexBuffer weighted(bins);
    std::fill(weighted.begin(), weighted.end(), Complex{});
    double total = 0.0;
    for (std::size_t k = kLo; k <= kHi; ++k)
    {
        const double crossReal = spectra.crossReal[k];
        const double crossImag = spectra.crossImag[k];
        const double squaredMagnitude = crossReal * crossReal + crossImag * crossImag;
        const double m = std::sqrt(squaredMagnitude);
        const double powers = spectra.referencePower[k] * spectra.lanePower[k];
        if (!(m > 0.0) || !(powers > 0.0))
            continue;
        const double coherence = std::min(squaredMagnitude / powers, 1.0);
        if (coherence < minimumCoherence)
            continue;
        const double weight = std::min(coherence / (1.0 - coherence + 0.001), maximumBinWeight);
        const double phaseScale = weight / m;
        weighted[k] = Complex(phaseScale * crossReal, phaseScale * crossImag);
        total += weight;
    }
    if (!(total > 0.0))
        return false;

    // The weighted spectrum is Hermitian, so its inverse transform is the real correlation.
    // Only the lags within the search radius are read, and scaled as they are.
    fft::RealBuffer correlation(N);
    fft::inverseReal(N, weighted.data(), correlation.data());
    const double scale = 1.0 / (2.0 * total);
    const auto r = [&](std::int64_t x) { return valueAtLag(correlation, x) * scale; };

    const auto L = static_cast<std::int64_t>(geometry.radius);
    const double penaltyDistance = penaltyDistanceSeconds * sampleRate;
    const auto score = [&](std::int64_t x) {
        const double distance = std::min(static_cast<double>(magnitude(x)) / penaltyDistance, 1.0);
        return std::abs(r(x)) * (1.0 - fullDistancePenalty * distance);
    };

    std::int64_t best = 0;
    double bestScore = score(0);
    for (std::int64_t x = -L; x <= L; ++x)
    {
        const double s = score(x);
        if (s > bestScore)
        {
            bestScore = s;
            best = x;
        }
    }

    const double peak = r(best);
    double offset = 0.0;
    if (-L < best && best < L)
    {
        const double sign = peak >= 0.0 ? 1.0 : -1.0;
        offset = parabolicOffset(sign * r(best - 1), sign * peak, sign * r(best + 1));
    }

    result.lag = static_cast<double>(best) + offset;
    result.peak = std::clamp(peak, -1.0, 1.0);
    result.strength = std::abs(result.peak);
    const auto measured = correlationAt(reference, lane, std::llround(result.lag), geometry.minOverlap);
    result.overlap = measured.overlap;
    result.correlation = measured.correlation;
    result.valid = true;
    return true;
}

// Coarse search on 8:1 box-decimated signals, then a full-rate search around the coarse
// winner. Used for short buffers and when no spectral bin is coherent.
PairAnalysis timeDomainSearch(Samples reference, Samples lane, std::size_t maxLag, const SearchGeometry& geometry)
{
    const auto decimatedReference = boxDecimate(reference, decimationFactor);
    const auto decimatedLane = boxDecimate(lane, decimationFactor);
    const Samples coarseReference(decimatedReference);
    const Samples coarseLane(decimatedLane);
    const std::size_t coarseOverlap = (geometry.minOverlap + decimationFactor - 1) / decimationFactor;

    LagCorrelation best = correlationAt(coarseReference, coarseLane, 0, coarseOverlap);
    std::int64_t bestCoarseLag = 0;

    // Lags whose overlap is shorter than coarseOverlap yield nothing and can never win,
    // so the scan covers only the lags that can.
    const auto coarseRadius = static_cast<std::int64_t>(std::min<std::uint64_t>(
        maxLag / decimationFactor, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const auto reach = [&](std::size_t length) {
        return length >= coarseOverlap ? static_cast<std::int64_t>(length - coarseOverlap) : std::int64_t{-1};
    };
    const std::int64_t firstLag = -std::min(coarseRadius, reach(coarseReference.size()));
    const std::int64_t lastLag = std::min(coarseRadius, reach(coarseLane.size()));
    for (std::int64_t lag = firstLag; lag <= lastLag; ++lag)
    {
        const auto candidate = correlationAt(coarseReference, coarseLane, lag, coarseOverlap);
        if (std::abs(candidate.correlation) > std::abs(best.correlation))
        {
            best = candidate;
            bestCoarseLag = lag;
        }
    }
    if (best.overlap < coarseOverlap)
        return {};

    const auto fullRadius = static_cast<std::int64_t>(
        std::min<std::uint64_t>(maxLag, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const std::int64_t centre = bestCoarseLag * static_cast<std::int64_t>(decimationFactor);
    const std::int64_t lo = std::max(centre - static_cast<std::int64_t>(decimationFactor), -fullRadius);
    const std::int64_t hi = std::min(centre + static_cast<std::int64_t>(decimationFactor), fullRadius);

    LagCorrelation fine = correlationAt(reference, lane, lo, geometry.minOverlap);
    std::int64_t bestLag = lo;
    for (std::int64_t lag = lo; lag <= hi; ++lag)
    {
        const auto candidate = correlationAt(reference, lane, lag, geometry.minOverlap);
        if (std::abs(candidate.correlation) > std::abs(fine.correlation))
        {
            fine = candidate;
            bestLag = lag;
        }
    }
    if (fine.overlap < geometry.minOverlap || std::abs(fine.correlation) < weakestUsableCorrelation)
        return {};

    double offset = 0.0;
    const auto L = static_cast<std::int64_t>(geometry.radius);
    if (-L < bestLag && bestLag < L)
    {
        const double sign = fine.correlation >= 0.0 ? 1.0 : -1.0;
        const double before = correlationAt(reference, lane, bestLag - 1, geometry.minOverlap).correlation;
        const double after = correlationAt(reference, lane, bestLag + 1, geometry.minOverlap).correlation;
        offset = parabolicOffset(sign * before, sign * fine.correlation, sign * after);
    }

    PairAnalysis result;
    result.valid = true;
    result.lag = static_cast<double>(bestLag) + offset;
    result.correlation = fine.correlation;
    result.strength = std::abs(fine.correlation);
    result.overlap = fine.overlap;
    result.peak = fine.correlation;
    return result;
}

} // namespace

PairAnalysis analyzePair(std::span<const float> reference, std::span<const float> lane, double sampleRate, std::size_t maxLag)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || reference.empty() || lane.empty())
        return {};

    const SearchGeometry geometry = geometryFor(reference.size(), lane.size(), sampleRate, maxLag);
    if (geometry.minOverlap == 0)
        return {};

    const bool spectralApplies = geometry.n >= 2 * geometry.fftLength && geometry.radius < geometry.fftLength / 2;
    if (spectralApplies)
    {
        PairAnalysis result;
        if (spectralSearch(reference, lane, sampleRate, geometry, result))
            return result;
    }
    return timeDomainSearch(reference, lane, maxLag, geometry);
}

} // namespace phasewell
