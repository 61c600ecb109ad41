/*
 * Carries FFTW's planning results between its planner and a machine-wide registry value. Inward,
 * ImportStoredWisdom reads the bytes, has them unsealed and passes only accepted text to the
 * planner; this helps only plans made afterwards. Outward, ExportWisdom yields the text that
 * WriteStoredWisdom seals and stores. The latest import verdict is kept in an atomic, so reading
 * it needs no lock.
 */
#include "apo/dsp/fftw_wisdom.h"

#include <fftw3.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "apo/dsp/fftw_memory.h"
#include "apo/dsp/fftw_planner.h"
#include "platform/registry.h"

namespace {

// Wisdom of the convolver's eight plans is a few kilobytes; anything far larger is not ours.
constexpr DWORD kMaxWisdomBytes = 1u << 20;

std::atomic<WisdomVerdict> lastVerdict{WisdomVerdict::kAbsent};

}  // namespace

std::string ReadStoredWisdom() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  std::string text;
  if (RegQueryValueExW(key, kWisdomValue.Wide(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY &&
      size > 0 && size <= kMaxWisdomBytes) {
    std::vector<BYTE> bytes(size);
    // The value may change between the two queries. One that outgrew the buffer fails here, and a
    // shorter one updates size: after 3000 bytes were announced and 2000 read, text gets 2000.
    if (RegQueryValueExW(key, kWisdomValue.Wide(), nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS &&
        type == REG_BINARY) {
      text.assign(reinterpret_cast<const char*>(bytes.data()), size);
    }
  }
  RegCloseKey(key);
  return text;
}

WisdomVerdict ReadSealedWisdom(std::string* fftwText) { return UnsealWisdom(ReadStoredWisdom(), fftwText); }

HRESULT WriteStoredWisdom(const std::string& fftwText) {
  const std::string text = SealWisdom(fftwText);
  // The limit applies to the sealed text, as in ReadStoredWisdom, so nothing is stored that the
  // reader would refuse for its size.
  if (text.size() > kMaxWisdomBytes) return E_INVALIDARG;
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = RegSetValueExW(key, kWisdomValue.Wide(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT DeleteStoredWisdom() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), 0, KEY_WRITE, &key);
  // Without the key there can be no value, so the goal is already met.
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = RegDeleteValueW(key, kWisdomValue.Wide());
  RegCloseKey(key);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

bool ImportWisdom(const std::string& text) {
  if (text.empty()) return false;
  FftwPlannerLock lock;
  // The lock spans the memory check and the import; false can therefore also mean that the reserve
  // could not be allocated.
  return FftwMemoryAvailable() && fftwf_import_wisdom_from_string(text.c_str()) != 0;
}

WisdomVerdict ImportStoredWisdom() {
  std::string text;
  WisdomVerdict verdict = ReadSealedWisdom(&text);
  // Separates text that unsealed properly but did not reach the planner from text the seal check
  // turned down.
  if (verdict == WisdomVerdict::kAccepted && !ImportWisdom(text)) verdict = WisdomVerdict::kNotTaken;
  lastVerdict.store(verdict, std::memory_order_release);
  return verdict;
}

WisdomVerdict LastStoredWisdomVerdict() { return lastVerdict.load(std::memory_order_acquire); }

std::string ExportWisdom() {
  FftwPlannerLock lock;
  // Callers see a memory shortage as an empty string, which ImportWisdom would refuse.
  if (!FftwMemoryAvailable()) return {};
  char* text = fftwf_export_wisdom_to_string();
  if (text == nullptr) return {};
  std::string result(text);
  std::free(text);  // FFTW allocates the string with malloc
  return result;
}
