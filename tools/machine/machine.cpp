/*
 * Loads a machine file into the process's registry and answers questions about the settings and
 * render endpoints found there. The lookups read that shared registry, so a machine has to be
 * loaded or built before they are called. ChooseEndpoint joins the pieces: it matches a requested
 * GUID against the sorted endpoint keys, or else asks for the system's default and then falls back
 * to the first active endpoint.
 */
#include "tools/machine/machine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "audio_engine/com_ptr.h"
#include "audio_engine/endpoint_effects.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"

namespace tarvok {

#if !defined(_WIN32)
std::string MachineName(const std::string& path) { return path; }

void LoadMachineFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw Failure(path + ": no such machine file (tarvok machine init " + path + " writes the default machine to start from)");
  }
  // Checked separately because opening a folder as a stream can succeed on some systems and fail
  // only when it is read.
  if (std::filesystem::is_directory(path, error)) throw Failure(path + ": is a folder, not a registry file");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Failure(path + ": cannot open: " + std::strerror(errno));
  // Failures before this point leave the previous registry as it was; after it the old content is
  // gone, even if the import fails.
  platform::registry::Reset();
  platform::registry::ImportError importError;
  if (!platform::registry::ImportStream(file, &importError)) {
    // bad() tells a failed read from text that doesn't parse; only the second can have a line
    // number, as in "FILE:12: message".
    if (file.bad()) throw Failure(path + ": cannot read: " + std::strerror(errno));
    const std::string where = importError.line > 0 ? ":" + std::to_string(importError.line) : "";
    throw Failure(path + where + ": " + (importError.message.empty() ? "not a registry file" : importError.message));
  }
}

#endif  // !_WIN32

// With --registry m.reg, a word standing where FILE would be belongs to the command: "m.reg" is
// returned and that word goes to the front of `rest`, which keeps the command line's order. A null
// `rest` means the command has no use for such a word, so giving both is an error.
std::string MachineFileArgument(const std::string& command, const std::string& positional, const std::string& option,
                                std::vector<std::string>* rest, bool required) {
  if (option.empty()) {
    // On the computer's own registry an empty name is valid and is returned as it is.
    if (positional.empty() && required && !kOwnRegistry) {
      throw UsageError(command + ": give the machine file (FILE or --registry FILE)");
    }
    return positional;
  }
  if (!positional.empty()) {
    if (rest == nullptr) {
      throw UsageError(command + ": give the machine file once (" + positional + " or --registry " + option + ")");
    }
    rest->insert(rest->begin(), positional);
  }
  return option;
}

WideString NormalizeEndpointGuid(const std::string& text) {
  std::string braced = text;
  if (braced.empty() || braced.front() != '{') braced = "{" + braced + "}";
  GUID guid;
  if (FAILED(CLSIDFromString(platform::Utf8ToUtf16(braced).c_str(), &guid))) {
    throw UsageError("--endpoint " + text + ": not a GUID");
  }
  // Written back from the parsed GUID, so that every accepted spelling gives the same text.
  return platform::Utf8ToUtf16(platform::GuidToString(guid));
}

std::vector<WideString> RenderEndpoints() {
  std::vector<WideString> names = SubkeyNames(HKEY_LOCAL_MACHINE, platform::devices::kRenderEndpointsPath);
  // Sorting without regard to case makes "the first active endpoint" independent of the order in
  // which the registry lists its keys.
  std::sort(names.begin(), names.end(), [](const WideString& a, const WideString& b) {
    return StrCmpIW(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

uint32_t EffectiveSetting(const SettingLayout& setting) {
  return ReadDword(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), setting.name.Wide()).value_or(setting.absent);
}

bool IsEndpointActive(const WideString& guid) {
  const auto state = ReadDword(HKEY_LOCAL_MACHINE, EndpointKeyPath(guid), kEndpointStateValue.Wide());
  // An endpoint without a stored state counts as inactive.
  return state.has_value() && *state == DEVICE_STATE_ACTIVE;
}

WideString DefaultRenderEndpoint() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  LPWSTR id = nullptr;
  // Each call needs the result of the one before, and || stops at the first failure. The empty
  // answer lets ChooseEndpoint go on to its fallback.
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              enumerator.ReceiveVoid())) ||
      FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Receive())) || FAILED(device->GetId(&id))) {
    return WideString();
  }
  // "{0.0.0.00000000}.{guid}": the endpoint's key is the last braced part.
  const WideString text(id);
  // GetId hands over memory that the caller must free; `text` already has its own copy.
  CoTaskMemFree(id);
  // The search runs from the end because the id's first part is braced too: in the form above, the
  // GUID's brace is at index 17, not 0.
  const size_t brace = text.rfind(WIDE('{'));
  if (brace == WideString::npos) return WideString();
  const WideString guid = text.substr(brace);
  // Returns the key's spelling rather than the enumerator's, or nothing when the id has no key
  // here.
  for (const WideString& name : RenderEndpoints()) {
    if (StrCmpIW(name.c_str(), guid.c_str()) == 0) return name;
  }
  return WideString();
}

std::string EndpointFriendlyName(const WideString& guid) {
  const StoredValue name =
      ReadStoredValue(HKEY_LOCAL_MACHINE, EndpointPropertiesKeyPath(guid), kEndpointFriendlyNameValue.Wide());
  // A name stored as another type is treated as missing.
  if (!name.present || name.type != REG_SZ) return std::string();
  return DescribeValue(name);
}

WideString ChooseEndpoint(const std::string& requested, const std::string& machineName) {
  const std::vector<WideString> endpoints = RenderEndpoints();
  if (!requested.empty()) {
    // A requested endpoint only has to exist; it may be inactive.
    const WideString wanted = NormalizeEndpointGuid(requested);
    for (const WideString& name : endpoints) {
      if (StrCmpIW(name.c_str(), wanted.c_str()) == 0) return name;
    }
    throw Failure(machineName + ": no render endpoint " + platform::Utf16ToUtf8(wanted));
  }
  if (const WideString chosen = DefaultRenderEndpoint(); !chosen.empty()) return chosen;
  for (const WideString& name : endpoints) {
    if (IsEndpointActive(name)) return name;
  }
  throw Failure(machineName + ": no active render endpoint (tarvok machine init FILE writes a machine with one)");
}

}  // namespace tarvok
