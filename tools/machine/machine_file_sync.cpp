/*
 * Brings running registry keys into line with a registry file's text by importing that text under
 * a scratch key and copying over the differences. Poll reads the file and waits for a change to
 * settle, then hands the bytes to SyncMachineText. There they become UTF-8, have their key lines
 * redirected below the scratch key, and are imported. SyncTree then walks each synced tree in the
 * scratch copy and writes or deletes values in the running one. The scratch key is shared by every
 * call, so it is cleared before the import and again on success or failure.
 */
#include "tools/machine/machine_file_sync.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "platform/registry.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"

namespace tarvok {
namespace {

// Where a changed file is imported, away from every key the effect watches.
constexpr const WCHAR* kScratchPath = WIDE("SOFTWARE\\TarvokLiveImport");
// The key of kScratchPath as key lines spell it. The two must name the same place: the import
// writes through this one, while SyncTree and the cleanup go through the other.
constexpr const char* kScratchText = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TarvokLiveImport";

// The subtrees kept in step, under HKEY_LOCAL_MACHINE.
const WCHAR* const kSyncedTrees[] = {kProductKeyPath.Wide(), platform::devices::kRenderEndpointsPath};

struct Value {
  WideString name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Returns false without touching `bytes` when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Registry files come in UTF-16LE with a byte-order mark, or in UTF-8.
std::string AsUtf8(const std::string& bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return bytes;
  }
  WideString text;
  // Starts after the mark and joins two bytes, low one first: 41 00 gives 0x0041. An odd last byte
  // is ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return platform::Utf16ToUtf8(text);
}

bool StartsWithNoCase(const std::string& text, size_t at, const std::string& prefix) {
  // `at` must not exceed the text's length, or the unsigned subtraction wraps round.
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The same file with every key moved below the scratch key: "[HKEY_LOCAL_MACHINE\X]" becomes
// "[HKEY_LOCAL_MACHINE\SOFTWARE\TarvokLiveImport\HKEY_LOCAL_MACHINE\X]". Only key lines start with
// '[' (values and their continuation lines never do), so the rest passes through unchanged.
std::string MovedBelowScratch(const std::string& text) {
  std::istringstream lines(text);
  std::string out, line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      // A deleting line keeps its minus in front of the new path: "[-HKEY_LOCAL_MACHINE\X]"
      // becomes "[-HKEY_LOCAL_MACHINE\SOFTWARE\TarvokLiveImport\HKEY_LOCAL_MACHINE\X]", so it too
      // acts only on the scratch copy.
      const size_t at = line.size() > 1 && line[1] == '-' ? 2 : 1;
      for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"}) {
        if (StartsWithNoCase(line, at, root)) {
          line = line.substr(0, at) + kScratchText + "\\" + line.substr(at);
          break;
        }
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

std::vector<Value> Values(HKEY key) {
  std::vector<Value> values;
  for (DWORD index = 0;; ++index) {
    // Registry value names have at most 16383 characters, so this holds the longest with its
    // terminator.
    WCHAR name[16384];
    DWORD nameLength = static_cast<DWORD>(std::size(name));
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    Value value{WideString(name, nameLength), type, std::vector<BYTE>(size)};
    DWORD read = size;
    // The enumeration gave only name, type and size; the data is fetched here. A value that went
    // away or grew in between is skipped.
    if (RegQueryValueExW(key, value.name.c_str(), nullptr, &type, value.data.data(), &read) != ERROR_SUCCESS) continue;
    value.data.resize(read);
    values.push_back(std::move(value));
  }
  return values;
}

// The result points into `values`, so it is good only while that vector is unchanged. Names match
// without regard to case, as in the registry.
const Value* Find(const std::vector<Value>& values, const WideString& name) {
  for (const Value& value : values) {
    if (StrCmpIW(value.name.c_str(), name.c_str()) == 0) return &value;
  }
  return nullptr;
}

// How a written value is named to the user: the tool's names for the endpoint's values.
std::string Label(const WideString& name) {
  if (StrCmpIW(name.c_str(), kSpeakerModeValue.Wide()) == 0) return "SpeakerMode";
  if (StrCmpIW(name.c_str(), kBypassRequestValue.Wide()) == 0) return "BypassRequest";
  if (StrCmpIW(name.c_str(), kEndpointPresetValue.Wide()) == 0) return "the endpoint's preset";
  return platform::Utf16ToUtf8(name);
}

std::string Written(const Value& value) {
  if (value.type == REG_DWORD && value.data.size() == 4) {
    // Little-endian: 02 01 00 00 gives 258. The top byte is widened first, since shifting a
    // promoted int by 24 could reach the sign bit.
    const uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (uint32_t{value.data[3]} << 24);
    return Label(value.name) + "=" + std::to_string(number);
  }
  return Label(value.name) + " (" + std::to_string(value.data.size()) + " bytes)";
}

// Writes into the running tree at `path` what differs from the scratch copy, key by key (a
// list of keys to visit instead of recursion: a file may nest deeply).
void SyncTree(const WideString& path, std::vector<std::string>* written) {
  const WideString scratchRoot = WideString(kScratchPath) + WIDE("\\HKEY_LOCAL_MACHINE\\");
  std::vector<WideString> pending = {path};
  while (!pending.empty()) {
    const WideString key = std::move(pending.back());
    pending.pop_back();
    RegistryKey fromFile = RegistryKey::OpenForReading(HKEY_LOCAL_MACHINE, scratchRoot + key);
    // A key the file lacks is passed over before the running key is opened, so it is neither
    // created nor emptied.
    if (!fromFile) continue;
    const std::vector<Value> wanted = Values(fromFile.Get());
    RegistryKey running = RegistryKey::CreateForWriting(HKEY_LOCAL_MACHINE, key);
    const std::vector<Value> present = Values(running.Get());
    for (const Value& value : wanted) {
      const Value* now = Find(present, value.name);
      // The type counts as well: equal bytes under another type are written again.
      if (now != nullptr && now->type == value.type && now->data == value.data) continue;
      if (RegSetValueExW(running.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                         static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS) {
        throw Failure("cannot write " + RegistryPathText(HKEY_LOCAL_MACHINE, key) + "\\" + Label(value.name));
      }
      written->push_back(Written(value));
    }
    for (const Value& value : present) {
      if (Find(wanted, value.name) != nullptr) continue;
      if (RegDeleteValueW(running.Get(), value.name.c_str()) != ERROR_SUCCESS) {
        throw Failure("cannot delete " + RegistryPathText(HKEY_LOCAL_MACHINE, key) + "\\" + Label(value.name));
      }
      written->push_back(Label(value.name) + " deleted");
    }
    // Subkeys come from the scratch copy, so running keys that the file does not name are never
    // visited.
    for (const WideString& subkey : SubkeyNames(HKEY_LOCAL_MACHINE, scratchRoot + key)) pending.push_back(key + WIDE("\\") + subkey);
  }
}

}  // namespace

std::vector<std::string> SyncMachineText(const std::string& bytes) {
  // Leftovers of an interrupted run would otherwise mix with this file's values and be copied as
  // if it held them.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratchPath);
  platform::registry::ImportError error;
  if (!platform::registry::ImportText(MovedBelowScratch(AsUtf8(bytes)), &error)) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratchPath);
    const std::string where = error.line > 0 ? "line " + std::to_string(error.line) + ": " : "";
    throw Failure(where + (error.message.empty() ? "not a registry file" : error.message));
  }
  std::vector<std::string> written;
  try {
    // Values written before a failure stay written; only the scratch copy is removed.
    for (const WCHAR* tree : kSyncedTrees) SyncTree(tree, &written);
  } catch (...) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratchPath);
    throw;
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratchPath);
  return written;
}

MachineFileSync::MachineFileSync(std::string machinePath) : path(std::move(machinePath)) {
  // If the file cannot be opened, `applied` stays empty, and the first content read later counts
  // as a change.
  ReadFile(path, &applied);
}

MachineFileSync::Outcome MachineFileSync::Poll(std::chrono::steady_clock::time_point now) {
  Outcome outcome;
  std::string content;
  if (!ReadFile(path, &content)) return outcome;  // between an editor's delete and rename
  if (content == applied) {
    // An edit undone before it was taken is forgotten.
    havePending = false;
    return outcome;
  }
  // Each new content restarts the wait. With `quiet` at 150 ms, a change seen at 0 and again at
  // 100 is still waiting; unchanged at 160, it is taken.
  if (!havePending || content != pending) {
    pending = std::move(content);
    havePending = true;
    seenAt = now;
    return outcome;
  }
  if (now - seenAt < quiet) return outcome;
  // Taken (or refused) once: an unparsable file is not retried until it changes again.
  applied = pending;
  havePending = false;
  try {
    outcome.written = SyncMachineText(applied);
    outcome.imported = true;
  } catch (const Failure& failure) {
    outcome.error = path + ": " + failure.what();
  }
  return outcome;
}

}  // namespace tarvok
