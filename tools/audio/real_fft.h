// Real transforms of one size in double precision through FFTW, for the measurement and design
// commands (control paths of the tool, one thread). Unnormalised, as FFTW: Inverse(Forward(x)) is
// n times x.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace tarvok {

class RealFft {
 public:
  explicit RealFft(size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t Size() const { return size; }
  // `signal` is zero-padded (or cut) to Size(); returns Size() / 2 + 1 bins.
  std::vector<std::complex<double>> Forward(const std::vector<double>& signal);
  // Size() / 2 + 1 bins in, Size() samples out, not scaled.
  std::vector<double> Inverse(const std::vector<std::complex<double>>& spectrum);

 private:
  size_t size;                   // transform length
  double* real = nullptr;        // FFTW buffer of `size` samples
  void* complex = nullptr;       // FFTW buffer of size / 2 + 1 bins
  void* forwardPlan = nullptr;   // real to complex
  void* inversePlan = nullptr;   // complex to real
};

// The smallest power of two >= n.
size_t PowerOfTwoAtLeast(size_t n);

}  // namespace tarvok
