/*
 * Switches a render endpoint over to the effect and back by rewriting two values in its
 * FxProperties key; it also finds the default endpoint, restarts the audio service and reads a
 * module's version. Registry values travel as StoredValue, raw bytes with their type, so what
 * install reads can be saved under the endpoint's record key and put back unchanged by uninstall.
 * That record links the two: a first install makes it before touching the endpoint, and uninstall
 * requires it and deletes it last.
 */
#include "tools/windows/endpoint_effect.h"

#include <windows.h>
// After windows.h, which they need.
#include <mmdeviceapi.h>
#include <objbase.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "audio_engine/com_ptr.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/machine.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

// One registry value as it is stored.
struct StoredValue {
  // False stands for a value that is absent, which WriteStored turns into a deletion.
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

std::string Text(const WideString& text) { return platform::Utf16ToUtf8(text); }

std::string KeyText(const WideString& path) { return RegistryPathText(HKEY_LOCAL_MACHINE, path); }

// The one-line message for a refused registry write: what to do about it, not just the code.
[[noreturn]] void ThrowWriteFailure(const WideString& path, LSTATUS status) {
  if (status == ERROR_ACCESS_DENIED) {
    throw Failure(KeyText(path) +
                  ": access denied. Run tarvok from an administrator prompt. If it is refused there too, the key "
                  "belongs to the system: in regedit, take ownership of that key for Administrators "
                  "(Permissions, Advanced, Owner) and give Administrators Full Control, then run tarvok again");
  }
  throw Failure(KeyText(path) + ": cannot write (error " + std::to_string(status) + ")");
}

// The caller owns the returned handle and must close it with RegCloseKey. With create, an existing
// key is opened with its values intact; without it, a missing key gives nullptr. Every other error
// throws.
HKEY OpenForWriting(const WideString& path, bool create) {
  HKEY key = nullptr;
  const LSTATUS status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
                                : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (status == ERROR_FILE_NOT_FOUND && !create) return nullptr;
  if (status != ERROR_SUCCESS) ThrowWriteFailure(path, status);
  return key;
}

// A missing key, a missing value and a failed read all come back as present == false. The first
// query asks only for the type and size, the second fetches the bytes.
StoredValue ReadStored(const WideString& path, const WCHAR* name) {
  StoredValue value;
  RegistryKey key = RegistryKey::OpenForReading(HKEY_LOCAL_MACHINE, path);
  if (!key) return value;
  DWORD size = 0;
  if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return value;
  value.data.resize(size);
  if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS) {
    return StoredValue();
  }
  // The second query may report fewer bytes than the first, so the buffer is cut to what was
  // actually read.
  value.data.resize(size);
  value.present = true;
  return value;
}

void WriteStored(HKEY key, const WideString& path, const WCHAR* name, const StoredValue& value) {
  const LSTATUS status =
      value.present ? RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()))
                    : RegDeleteValueW(key, name);
  // Deleting a value that is not there already gives the wanted state, so it does not count as an
  // error.
  if (status != ERROR_SUCCESS && !(status == ERROR_FILE_NOT_FOUND && !value.present)) ThrowWriteFailure(path, status);
}

StoredValue StringValue(const WideString& text) {
  StoredValue value;
  value.present = true;
  value.type = REG_SZ;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // REG_SZ data includes the terminating null: a 38-character braced GUID is stored as 39 * 2 = 78
  // bytes.
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
  return value;
}

StoredValue DwordValue(DWORD number) {
  StoredValue value;
  value.present = true;
  value.type = REG_DWORD;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  value.data.assign(bytes, bytes + sizeof(number));
  return value;
}

WideString EffectClsidText() { return platform::Utf8ToUtf16(platform::GuidToString(kEffectClsid)); }

// Registry strings may be stored with or without terminating nulls, so trailing ones are stripped
// before comparing. Case is ignored because the hex digits of a GUID may be written either way.
bool IsTheEffect(const StoredValue& value) {
  if (!value.present || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) return false;
  WideString text(reinterpret_cast<const WCHAR*>(value.data.data()), value.data.size() / sizeof(WCHAR));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return StrCmpIW(text.c_str(), EffectClsidText().c_str()) == 0;
}

// Text for the report only. A REG_DWORD whose size is not four bytes falls through to the last
// line, as does binary data: 12 bytes of REG_BINARY read "12 bytes of type 3".
std::string Describe(const StoredValue& value) {
  if (!value.present) return "absent";
  if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, value.data.data(), sizeof(number));
    return std::to_string(number);
  }
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    WideString text(reinterpret_cast<const WCHAR*>(value.data.data()), value.data.size() / sizeof(WCHAR));
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text.empty() ? "\"\"" : Text(text);
  }
  return std::to_string(value.data.size()) + " bytes of type " + std::to_string(value.type);
}

// Install, uninstall and the installer's removal step, which lists these subkeys as endpoint
// names, all depend on this layout.
WideString RecordPath(const WideString& endpointGuid) { return WideString(kInstallRecordsPath) + L"\\" + endpointGuid; }

}  // namespace

EndpointChange InstallOnEndpoint(const WideString& endpointGuid) {
  const WideString fxPath = EndpointFxPropertiesPath(endpointGuid);
  const WideString recordPath = RecordPath(endpointGuid);
  const StoredValue effect = ReadStored(fxPath, kGlobalEffectValue);
  const StoredValue speakerMode = ReadStored(fxPath, kSpeakerModeValue);

  EndpointChange change;
  change.endpoint = Text(endpointGuid);
  // The first install records what it replaces; a repeated one keeps that record, which holds
  // the values from before the effect.
  const bool recorded = KeyExists(HKEY_LOCAL_MACHINE, recordPath);
  bool madeRecord = false;
  if (!recorded) {
    HKEY record = OpenForWriting(recordPath, true);
    madeRecord = true;
    try {
      // Absent values are left out of the record, so a record with no values still means
      // something: uninstall then deletes both values from the endpoint.
      if (effect.present) WriteStored(record, recordPath, kGlobalEffectValue, effect);
      if (speakerMode.present) WriteStored(record, recordPath, kSpeakerModeValue, speakerMode);
    } catch (...) {
      RegCloseKey(record);
      // A half-written record would pass for a complete one on the next install, and the previous
      // values would be lost.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, recordPath.c_str());
      throw;
    }
    RegCloseKey(record);
  }
  try {
    HKEY fx = OpenForWriting(fxPath, true);
    try {
      WriteStored(fx, fxPath, kGlobalEffectValue, StringValue(EffectClsidText()));
      WriteStored(fx, fxPath, kSpeakerModeValue, DwordValue(1));
    } catch (...) {
      RegCloseKey(fx);
      throw;
    }
    RegCloseKey(fx);
  } catch (...) {
    // Only a record made by this call is dropped; one from an earlier install still holds the
    // values from before the effect and must survive a failed repeat.
    if (madeRecord) RegDeleteTreeW(HKEY_LOCAL_MACHINE, recordPath.c_str());
    throw;
  }
  change.description = recorded ? "the effect was already its global effect; speaker mode set to 1"
                                : "global effect " + Describe(effect) + " -> " + Text(EffectClsidText()) +
                                      ", speaker mode " + Describe(speakerMode) + " -> 1 (both saved for uninstall)";
  return change;
}

EndpointChange UninstallFromEndpoint(const WideString& endpointGuid) {
  const WideString fxPath = EndpointFxPropertiesPath(endpointGuid);
  const WideString recordPath = RecordPath(endpointGuid);
  EndpointChange change;
  change.endpoint = Text(endpointGuid);
  const bool recorded = KeyExists(HKEY_LOCAL_MACHINE, recordPath);
  if (!recorded) {
    throw Failure(Text(endpointGuid) + ": the effect was not installed there by tarvok (no record under " +
                  KeyText(recordPath) + "); nothing to restore");
  }
  const StoredValue effect = ReadStored(recordPath, kGlobalEffectValue);
  const StoredValue speakerMode = ReadStored(recordPath, kSpeakerModeValue);
  // A missing FxProperties key leaves nothing to restore, so only the record is removed then.
  if (HKEY fx = OpenForWriting(fxPath, false)) {
    try {
      WriteStored(fx, fxPath, kGlobalEffectValue, effect);
      WriteStored(fx, fxPath, kSpeakerModeValue, speakerMode);
    } catch (...) {
      RegCloseKey(fx);
      throw;
    }
    RegCloseKey(fx);
  }
  // The record goes last: had a write above thrown, it would still be there for another attempt.
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, recordPath.c_str());
  if (status != ERROR_SUCCESS) ThrowWriteFailure(recordPath, status);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kInstallRecordsPath);  // only once it is empty
  change.description = "global effect restored to " + Describe(effect) + ", speaker mode to " + Describe(speakerMode);
  return change;
}

// Goes by the value in FxProperties alone, so endpoints set by other means than install are listed
// too.
std::vector<WideString> EndpointsCarryingTheEffect() {
  std::vector<WideString> carrying;
  for (const WideString& endpoint : RenderEndpoints()) {
    if (IsTheEffect(ReadStored(EndpointFxPropertiesPath(endpoint), kGlobalEffectValue))) carrying.push_back(endpoint);
  }
  return carrying;
}

// Uses COM, so the calling thread must have it initialized. The result keeps its braces, as the
// endpoint's key name needs them.
WideString DefaultRenderEndpoint() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  LPWSTR id = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              enumerator.ReceiveVoid())) ||
      FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Receive())) || FAILED(device->GetId(&id))) {
    throw Failure("this machine has no default render endpoint: name one with --endpoint GUID (see tarvok status)");
  }
  // "{0.0.0.00000000}.{guid}": the endpoint's key is the last braced part.
  const WideString text(id);
  CoTaskMemFree(id);
  const size_t brace = text.rfind(L'{');
  if (brace == WideString::npos) throw Failure("the default render endpoint's id has no GUID: " + Text(text));
  return text.substr(brace);
}

void RestartAudioService() {
  constexpr const WCHAR* kService = L"Audiosrv";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr)
    throw Failure("cannot reach the service manager (error " + std::to_string(GetLastError()) + ")");
  SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
  // Saved at once, because CloseServiceHandle may change the last error. The service handle stays
  // valid after the manager's is closed.
  const DWORD openError = GetLastError();
  CloseServiceHandle(manager);
  if (service == nullptr) {
    if (openError == ERROR_ACCESS_DENIED) {
      throw Failure("restarting the audio service (Audiosrv): access denied; run tarvok from an administrator prompt");
    }
    if (openError == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw Failure("this system has no audio service (Audiosrv) to restart");
    }
    throw Failure("cannot open the audio service Audiosrv (error " + std::to_string(openError) + ")");
  }
  SERVICE_STATUS status{};
  // A service that is not running is fine here; it only needs the start below.
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    const DWORD error = GetLastError();
    CloseServiceHandle(service);
    throw Failure("cannot stop the audio service Audiosrv (error " + std::to_string(error) +
                  "); run \"net stop audiosrv\" and \"net start audiosrv\" as administrator");
  }
  // A stop request can return before the service has stopped, so its state is polled every 100 ms,
  // for about 30 seconds at most. A failed query also ends the loop, and the start is tried in
  // each case.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool started = StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  const DWORD error = GetLastError();
  CloseServiceHandle(service);
  if (!started) {
    throw Failure("cannot start the audio service Audiosrv again (error " + std::to_string(error) +
                  "); run \"net start audiosrv\" as administrator");
  }
}

std::string ModuleFileVersion(const std::string& path) {
  const WideString wide = platform::Utf8ToUtf16(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::string();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return std::string();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root block holds the fixed version info. The pointer leads into block and is not a copy,
  // so block must stay alive while info is read.
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::string();
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace tarvok
