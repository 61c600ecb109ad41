// Test helper of the Windows stage: writes the test signals both builds render, and compares two
// renders sample by sample.
//   render_check signal OUT RATE CHANNELS SECONDS   a 32-bit float WAV: a sweep and noise per channel
//   render_check response OUT RATE                   one channel of 1024 taps: a decaying noise burst
//   render_check compare A B TOLERANCE               exit 0 when every sample differs by <= TOLERANCE
//   render_check scale IN OUT FACTOR                 IN times FACTOR, as 32-bit float
//   render_check endpoints                           the active render endpoints' GUIDs, as listed by
//                                                    the system's device enumerator
#include <objbase.h>
// The enumerator's identifiers defined here: this helper links nothing else that has them.
#include <initguid.h>
#include <mmdeviceapi.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

// The same numbers on every build and run.
struct Noise {
  uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

bool WriteFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "render_check: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
  sf_close(file);
  return ok;
}

int Signal(const std::string& path, int rate, int channels, double seconds) {
  const int64_t frames = std::llround(seconds * rate);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  Noise noise{12345u};
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // A logarithmic sweep from 30 Hz to just below Nyquist over the whole signal.
    const double f0 = 30.0, f1 = 0.45 * rate;
    const double k = std::log(f1 / f0) / seconds;
    const double phase = 2.0 * std::numbers::pi * f0 * (std::exp(k * t) - 1.0) / k;
    for (int c = 0; c < channels; ++c) {
      const double sweep = 0.4 * std::sin(phase + 0.7 * c);
      samples[static_cast<size_t>(i * channels + c)] = static_cast<float>(sweep + 0.1 * noise.Next());
    }
  }
  return WriteFloatWav(path, rate, channels, samples) ? 0 : 1;
}

int Response(const std::string& path, int rate) {
  std::vector<float> taps(1024);
  Noise noise{777u};
  for (size_t i = 0; i < taps.size(); ++i) {
    taps[i] = static_cast<float>(0.2 * std::exp(-static_cast<double>(i) / 60.0) * noise.Next());
  }
  // About unity gain, as a loudspeaker correction has: the outputs stay near full scale.
  taps[0] = 0.4f;
  return WriteFloatWav(path, rate, 1, taps) ? 0 : 1;
}

struct Samples {
  SF_INFO info{};
  std::vector<double> data;
};

bool Read(const std::string& path, Samples* out) {
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &out->info);
  if (file == nullptr) {
    std::fprintf(stderr, "render_check: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  out->data.resize(static_cast<size_t>(out->info.frames * out->info.channels));
  const bool ok = sf_readf_double(file, out->data.data(), out->info.frames) == out->info.frames;
  sf_close(file);
  return ok;
}

int Compare(const std::string& a, const std::string& b, double tolerance) {
  Samples x, y;
  if (!Read(a, &x) || !Read(b, &y)) return 2;
  if (x.info.samplerate != y.info.samplerate || x.info.channels != y.info.channels || x.info.frames != y.info.frames) {
    std::printf("shape differs: %s is %d Hz, %d channels, %lld frames; %s is %d Hz, %d channels, %lld frames\n",
                a.c_str(), x.info.samplerate, x.info.channels, static_cast<long long>(x.info.frames), b.c_str(),
                y.info.samplerate, y.info.channels, static_cast<long long>(y.info.frames));
    return 1;
  }
  double largest = 0, peak = 0;
  size_t where = 0;
  for (size_t i = 0; i < x.data.size(); ++i) {
    const double difference = std::fabs(x.data[i] - y.data[i]);
    // A NaN on either side is a difference, not a match.
    if (!(difference <= largest)) {
      largest = std::isnan(difference) ? INFINITY : difference;
      where = i;
    }
    peak = std::fmax(peak, std::fabs(x.data[i]));
  }
  const int channels = x.info.channels;
  std::printf("largest difference %.3g at frame %zu channel %zu (%lld frames x %d channels, peak %.3f)\n", largest,
              where / channels, where % channels, static_cast<long long>(x.info.frames), channels, peak);
  return largest <= tolerance ? 0 : 1;
}

int Scale(const std::string& in, const std::string& out, double factor) {
  Samples x;
  if (!Read(in, &x)) return 2;
  std::vector<float> scaled(x.data.size());
  for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = static_cast<float>(x.data[i] * factor);
  return WriteFloatWav(out, x.info.samplerate, x.info.channels, scaled) ? 0 : 1;
}

int Endpoints() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDeviceCollection* devices = nullptr;
  UINT count = 0;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              reinterpret_cast<void**>(&enumerator))) ||
      FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices)) ||
      FAILED(devices->GetCount(&count))) {
    std::fprintf(stderr, "render_check: the device enumerator failed\n");
    return 2;
  }
  for (UINT i = 0; i < count; ++i) {
    IMMDevice* device = nullptr;
    LPWSTR id = nullptr;
    if (SUCCEEDED(devices->Item(i, &device)) && SUCCEEDED(device->GetId(&id))) {
      // "{0.0.0.00000000}.{guid}": the endpoint's key is the last braced part.
      const std::wstring text(id);
      const size_t brace = text.rfind(L'{');
      if (brace != std::wstring::npos) std::printf("%ls\n", text.substr(brace).c_str());
      CoTaskMemFree(id);
    }
    if (device != nullptr) device->Release();
  }
  devices->Release();
  enumerator->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "signal" && argc == 6) return Signal(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
  if (mode == "response" && argc == 4) return Response(argv[2], std::atoi(argv[3]));
  if (mode == "endpoints" && argc == 2) return Endpoints();
  if (mode == "compare" && argc == 5) return Compare(argv[2], argv[3], std::atof(argv[4]));
  if (mode == "scale" && argc == 5) return Scale(argv[2], argv[3], std::atof(argv[4]));
  std::fprintf(
      stderr,
      "usage: render_check signal OUT RATE CHANNELS SECONDS | response OUT RATE | compare A B TOLERANCE | scale IN OUT FACTOR | "
      "endpoints\n");
  return 2;
}
