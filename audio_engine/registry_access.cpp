/*
 * Reads and writes registry values through an owning handle, so each function opens the key it
 * needs and closes it on every way out, exceptions included. The two sides treat failure
 * differently: writes go through one shared helper that creates the key and throws Failure with
 * path and error code, while reads and listings return an empty result. No handle is kept between
 * calls.
 */
#include "audio_engine/registry_access.h"

#include <utility>

#include "audio_engine/failure.h"
#include "platform/com.h"

namespace tarvok {

RegistryKey::~RegistryKey() {
  if (key != nullptr) RegCloseKey(key);
}

// Nulling the source leaves one owner, so the moved-from object's destructor closes nothing.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept : key(std::exchange(other.key, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // Without this test, a self-move would close the handle and then store it again, and the
  // destructor would close it a second time.
  if (this != &other) {
    if (key != nullptr) RegCloseKey(key);
    key = std::exchange(other.key, nullptr);
  }
  return *this;
}

RegistryKey RegistryKey::OpenForReading(HKEY root, const WideString& path) {
  HKEY handle = nullptr;
  // Any error gives the empty handle, so a key that exists but denies read access looks the same
  // as a missing one.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return RegistryKey();
  return RegistryKey(handle);
}

RegistryKey RegistryKey::CreateForWriting(HKEY root, const WideString& path) {
  HKEY handle = nullptr;
  const LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) {
    throw Failure(RegistryPathText(root, path) + ": cannot create the key (error " + std::to_string(status) + ")");
  }
  return RegistryKey(handle);
}

std::string RegistryPathText(HKEY root, const WideString& path) {
  const std::string rootName = root == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
  return path.empty() ? rootName : rootName + "\\" + platform::Utf16ToUtf8(path);
}

bool KeyExists(HKEY root, const WideString& path) {
  return static_cast<bool>(RegistryKey::OpenForReading(root, path));
}

namespace {

void WriteValue(HKEY root, const WideString& path, const WideString& name, DWORD type,
                const BYTE* data, DWORD size) {
  RegistryKey key = RegistryKey::CreateForWriting(root, path);
  // The key already exists by now, so a failure here can leave a newly created key without the
  // value.
  const LSTATUS status = RegSetValueExW(key.Get(), name.c_str(), 0, type, data, size);
  if (status != ERROR_SUCCESS) {
    throw Failure(RegistryPathText(root, path) + ": cannot write \"" + platform::Utf16ToUtf8(name) +
                  "\" (error " + std::to_string(status) + ")");
  }
}

}  // namespace

void WriteDword(HKEY root, const WideString& path, const WideString& name, uint32_t value) {
  WriteValue(root, path, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

void WriteBinary(HKEY root, const WideString& path, const WideString& name,
                 const std::vector<unsigned char>& bytes) {
  WriteValue(root, path, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::optional<uint32_t> ReadDword(HKEY root, const WideString& path, const WideString& name) {
  RegistryKey key = RegistryKey::OpenForReading(root, path);
  if (!key) return std::nullopt;
  DWORD type = 0;
  uint32_t value = 0;
  // In: room in the buffer; out: bytes stored. A longer value makes the query fail, and a 2-byte
  // one succeeds but is rejected by the size test.
  DWORD size = sizeof(value);
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<unsigned char>> ReadBinary(HKEY root, const WideString& path,
                                                     const WideString& name) {
  RegistryKey key = RegistryKey::OpenForReading(root, path);
  if (!key) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  // With no data buffer, this call only reports the type and the byte count to allocate.
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_BINARY) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes(size);
  // Fails if the value has grown since it was measured.
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The value may have shrunk between the calls: measured at 64 bytes but read as 40, it is cut to
  // 40.
  bytes.resize(size);
  return bytes;
}

std::vector<WideString> SubkeyNames(HKEY root, const WideString& path) {
  std::vector<WideString> names;
  RegistryKey key = RegistryKey::OpenForReading(root, path);
  if (!key) return names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // Reset on every pass because the call replaces it with the name's length, terminator
    // excluded. After a 6-character name, a stale 6 would make a longer next name fail and end the
    // list early.
    DWORD length = 256;
    if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace tarvok
