/*
 * Sets up one pair of FFTW buffers and a plan for each direction; a transform then copies its
 * input in, executes its plan and copies the result out. Both directions use the same buffers, so
 * calls on one object must not overlap.
 */
#include "tools/audio/real_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <new>

namespace tarvok {

RealFft::RealFft(size_t n) : size(n) {
  real = fftw_alloc_real(size);
  fftw_complex* bins = fftw_alloc_complex(size / 2 + 1);
  complex = bins;
  if (real == nullptr || bins == nullptr) {
    fftw_free(real);
    fftw_free(bins);
    throw std::bad_alloc();
  }
  // FFTW_ESTIMATE chooses a plan without timing trial transforms, so construction stays quick.
  forwardPlan = fftw_plan_dft_r2c_1d(static_cast<int>(size), real, bins, FFTW_ESTIMATE);
  inversePlan = fftw_plan_dft_c2r_1d(static_cast<int>(size), bins, real, FFTW_ESTIMATE);
}

RealFft::~RealFft() {
  fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan));
  fftw_destroy_plan(static_cast<fftw_plan>(inversePlan));
  fftw_free(real);
  fftw_free(static_cast<fftw_complex*>(complex));
}

std::vector<std::complex<double>> RealFft::Forward(const std::vector<double>& signal) {
  const size_t used = std::min(signal.size(), size);
  std::copy(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(used), real);
  // The buffer still holds the previous call's data, so the tail behind a short signal is cleared
  // each time.
  std::fill(real + used, real + size, 0.0);
  fftw_execute(static_cast<fftw_plan>(forwardPlan));
  const fftw_complex* bins = static_cast<fftw_complex*>(complex);
  std::vector<std::complex<double>> out(size / 2 + 1);
  for (size_t k = 0; k < out.size(); ++k) out[k] = {bins[k][0], bins[k][1]};
  return out;
}

std::vector<double> RealFft::Inverse(const std::vector<std::complex<double>>& spectrum) {
  fftw_complex* bins = static_cast<fftw_complex*>(complex);
  // Bins missing from a short spectrum count as zero, and surplus ones are ignored.
  for (size_t k = 0; k < size / 2 + 1; ++k) {
    const std::complex<double> value = k < spectrum.size() ? spectrum[k] : 0.0;
    bins[k][0] = value.real();
    bins[k][1] = value.imag();
  }
  fftw_execute(static_cast<fftw_plan>(inversePlan));  // c2r overwrites its input: filled anew each call
  return std::vector<double>(real, real + size);
}

size_t PowerOfTwoAtLeast(size_t n) {
  // Starting at 1 makes n = 0 give 1; 1000 becomes 1024.
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace tarvok
