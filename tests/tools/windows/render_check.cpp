// Test helper of the Windows stage: writes the test signals both builds render, and compares two
// renders sample by sample.
//   render_check signal OUT RATE CHANNELS SECONDS   a 32-bit float WAV: a sweep and noise per channel
//   render_check response OUT RATE                   one channel of 1024 taps: a decaying noise burst
//   render_check compare A B TOLERANCE               exit 0 when every sample differs by <= TOLERANCE
//   render_check scale IN OUT FACTOR                 IN times FACTOR, as 32-bit float
//   render_check endpoints                           the active render endpoints' GUIDs, as listed by
//                                                    the system's device enumerator
//   render_check encode IN OUT                       IN again as OUT: 24-bit FLAC (.flac) or Ogg
//                                                    Vorbis (.ogg), by this build's libsndfile
//   render_check version FILE                        FILE's version resource: file and product
//                                                    version, product name, original file name
//   render_check manifest FILE                       FILE's application manifest (resource 1 of type 24)
#include <windows.h>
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

int Encode(const std::string& in, const std::string& out) {
  Samples x;
  if (!Read(in, &x)) return 2;
  SF_INFO info{};
  info.samplerate = x.info.samplerate;
  info.channels = x.info.channels;
  const bool ogg = out.size() > 4 && out.substr(out.size() - 4) == ".ogg";
  info.format = ogg ? SF_FORMAT_OGG | SF_FORMAT_VORBIS : SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "render_check: %s: %s\n", out.c_str(), sf_strerror(nullptr));
    return 2;
  }
  const bool ok = sf_writef_double(file, x.data.data(), x.info.frames) == x.info.frames;
  sf_close(file);
  return ok ? 0 : 2;
}

int Version(const std::string& path) {
  const std::wstring file(path.begin(), path.end());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<unsigned char> block(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    std::printf("no version resource\n");
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
    std::printf("file version %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  }
  for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"OriginalFilename"}) {
    wchar_t* value = nullptr;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value != nullptr) {
      std::printf("%ls: %ls\n", name, value);
    }
  }
  return 0;
}

int Manifest(const std::string& path) {
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HRSRC found = module != nullptr ? FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)) : nullptr;
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  if (loaded == nullptr) {
    std::printf("no manifest\n");
    if (module != nullptr) FreeLibrary(module);
    return 1;
  }
  std::fwrite(LockResource(loaded), 1, SizeofResource(module, found), stdout);
  FreeLibrary(module);
  return 0;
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
  if (mode == "encode" && argc == 4) return Encode(argv[2], argv[3]);
  if (mode == "version" && argc == 3) return Version(argv[2]);
  if (mode == "manifest" && argc == 3) return Manifest(argv[2]);
  std::fprintf(stderr,
               "usage: render_check signal OUT RATE CHANNELS SECONDS | response OUT RATE | compare A B TOLERANCE | "
               "scale IN OUT FACTOR | endpoints | encode IN OUT | version FILE | manifest FILE\n");
  return 2;
}
