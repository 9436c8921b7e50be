#pragma once

// Double-precision discrete Fourier transforms for the analysis, without scaling in either
// direction. Forward transforms use the negative exponent, inverse ones the positive.
// Plans are made once per length and shape and shared by all callers; transforms may run
// on several threads at once.

#include <complex>
#include <cstddef>
#include <new>

namespace phasewell::fft
{

// Heap array aligned for the SIMD transforms. Contents are uninitialised after allocation.
template <typename T>
class AlignedBuffer
{
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t count) { allocate(count); }
    ~AlignedBuffer() { release(); }

    AlignedBuffer(AlignedBuffer&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept
    {
        if (this != &other)
        {
            release();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }

private:
    void allocate(std::size_t count);
    void release() noexcept;

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Raw aligned storage; throws std::bad_alloc when memory runs out.
void* allocateAligned(std::size_t bytes);
void freeAligned(void* memory) noexcept;

template <typename T>
void AlignedBuffer<T>::allocate(std::size_t count)
{
    if (count == 0)
        return;
    if (count > static_cast<std::size_t>(-1) / sizeof(T))
        throw std::bad_alloc();
    data_ = static_cast<T*>(allocateAligned(count * sizeof(T)));
    size_ = count;
}

template <typename T>
void AlignedBuffer<T>::release() noexcept
{
    freeAligned(data_);
    data_ = nullptr;
    size_ = 0;
}

using ComplexBuffer = AlignedBuffer<std::complex<double>>;
using RealBuffer = AlignedBuffer<double>;

// Forward transform of n real samples into the n/2 + 1 non-negative-frequency bins.
// `input` may be the same memory as `output` (then it holds 2 * (n/2 + 1) doubles).
void forwardReal(std::size_t n, double* input, std::complex<double>* output);

// Inverse transform of a Hermitian spectrum given by its n/2 + 1 non-negative bins into n
// real samples. Overwrites `input`.
void inverseReal(std::size_t n, std::complex<double>* input, double* output);

// In-place complex transform of n points; forward unless `inverse`. Fewer than two points
// are left unchanged.
void transformComplex(std::size_t n, std::complex<double>* data, bool inverse);

// In-place inverse complex transforms of `count` consecutive arrays of n points each
// (array b starts at data + b * n). Fewer than two points are left unchanged.
void inverseComplexBatch(std::size_t n, std::size_t count, std::complex<double>* data);

// The same out of place: `input` and `output` hold `count` arrays of n points each and do not
// overlap; `input` is left unchanged.
void inverseComplexBatch(std::size_t n, std::size_t count, const std::complex<double>* input,
                         std::complex<double>* output);

} // namespace phasewell::fft
