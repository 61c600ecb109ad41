// The stored FFTW wisdom as the effect meets it: the "ConvolverWisdom" value holds the input's
// bytes, either as they are or sealed with a correct version and checksum (as someone who edits
// the value and seals it again would leave it, so that the plan checks behind the seal are
// reached); the effect is created, initialised (where it imports the wisdom and plans its
// convolvers) and locked, and runs a few buffers.
//
// Every run starts from the same planner: FFTW forgets all wisdom, then takes up the genuine
// wisdom the module's registration measured, so planning stays quick and what one input planted
// cannot decide the next one's fate.
//
// Checks: the process never aborts (FFTW's import asserts on some malformed plans); creation,
// initialisation and lock answer with success or a failure code; every buffer comes back whole
// and finite.
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apo/dsp/wisdom_format.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "tests/integration/integration_harness.h"
#include "tools/base/thread_quiescence.h"

namespace {

using namespace integration;

const WideString kProductKey = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO");
constexpr const WCHAR* kWisdomValueName = WIDE("ConvolverWisdom");

std::string ReadStoredValue() {
  HKEY key = nullptr;
  std::string text;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, kWisdomValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::vector<BYTE> bytes(size);
    if (RegQueryValueExW(key, kWisdomValueName, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS) {
      text.assign(reinterpret_cast<const char*>(bytes.data()), size);
    }
  }
  RegCloseKey(key);
  return text;
}

// FFTW's text of the wisdom that registration measured for the machine, read once.
const std::string& GenuineWisdom() {
  static const std::string text = [] {
    fuzz::TheMachine();
    std::string fftwText;
    CHECK(UnsealWisdom(ReadStoredValue(), &fftwText) == WisdomVerdict::kAccepted);
    return fftwText;
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TheMachine();  // the registry the values are written into
  const std::string& genuine = GenuineWisdom();
  fuzz::Input in(data, size);
  const std::uint8_t shape = in.Take<std::uint8_t>();
  const std::vector<std::uint8_t> rest = in.Bytes(size);
  const std::string text(rest.begin(), rest.end());
  const std::string value = (shape & 1) != 0 ? SealWisdom(text) : text;
  WriteBinary(kProductKey, kWisdomValueName, std::vector<BYTE>(value.begin(), value.end()));

  // No effect plans at this moment: the fuzzer's own planner calls need no lock.
  fftwf_forget_wisdom();
  CHECK(fftwf_import_wisdom_from_string(genuine.c_str()) != 0);
  fuzz::RunEffect(static_cast<WORD>(1 + (shape >> 1) % 4), 48000, shape, (shape & 0x40) != 0, 3);
  return 0;
}
