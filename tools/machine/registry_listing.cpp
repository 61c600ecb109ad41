/*
 * Turns registry keys into readable text. ListRegistry resolves the typed key to a root and a
 * path, ListKey walks the tree from there, and ListValues adds a heading and one line for each
 * value. They append to one string, so the text stands in the order of the walk.
 */
#include "tools/machine/registry_listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

// An unlisted type is shown by its number, so an unusual value still gets its line.
std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "type " + std::to_string(type);
  }
}

// Reads one little-endian UTF-16 string from byte `from` and sets `next` just past its terminator.
// The bytes 41 00 00 00 give "A" and a next of 4. Without a terminator the string ends at the last
// whole unit; an odd byte after it is left out.
std::string Text16(const std::vector<BYTE>& data, size_t from, size_t* next) {
  WideString text;
  size_t i = from;
  for (; i + 1 < data.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
    if (c == 0) {
      i += 2;
      break;
    }
    text += c;
  }
  *next = i;
  return platform::Utf16ToUtf8(text);
}

// Numbers are decoded only at their exact size: a REG_DWORD of 3 bytes falls through to the byte
// dump at the end.
std::string DataText(DWORD type, const std::vector<BYTE>& data) {
  char number[64];
  if (type == REG_DWORD && data.size() == 4) {
    // The top byte is widened to unsigned first; shifted as an int, a byte of 0x80 or more would
    // run into the sign bit.
    const uint32_t value = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
    std::snprintf(number, sizeof(number), "0x%08x (%u)", value, value);
    return number;
  }
  if (type == REG_QWORD && data.size() == 8) {
    uint64_t value = 0;
    // The lowest byte is stored first, so the loop starts at the last byte and shifts each one up.
    for (int i = 7; i >= 0; --i) value = (value << 8) | data[static_cast<size_t>(i)];
    std::snprintf(number, sizeof(number), "0x%016llx (%llu)", static_cast<unsigned long long>(value),
                  static_cast<unsigned long long>(value));
    return number;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    size_t next = 0;
    return "\"" + Text16(data, 0, &next) + "\"";
  }
  if (type == REG_MULTI_SZ) {
    std::string out;
    for (size_t at = 0; at + 1 < data.size();) {
      size_t next = 0;
      const std::string item = Text16(data, at, &next);
      // An empty string marks the end of the list. The loop also ends without one, since each pass
      // moves on by at least one two-byte unit.
      if (item.empty()) break;
      out += (out.empty() ? "\"" : ", \"") + item + "\"";
      at = next;
    }
    return out;
  }
  std::string out = std::to_string(data.size()) + (data.size() == 1 ? " byte" : " bytes");
  if (!data.empty()) out += ":";
  // A value of 20 bytes shows its size, its first 16 bytes and then dots.
  for (size_t i = 0; i < data.size() && i < 16; ++i) {
    std::snprintf(number, sizeof(number), " %02x", data[i]);
    out += number;
  }
  if (data.size() > 16) out += " ...";
  if (data.size() >= 4 && data[0] == 't' && data[1] == 'k' && data[2] == 'n' && data[3] == 'p') out += " (a preset)";
  return out;
}

// A key that cannot be opened is passed over without a heading, so one closed key does not end the
// whole listing.
void ListValues(HKEY root, const WideString& path, std::string& out) {
  RegistryKey key = RegistryKey::OpenForReading(root, path);
  if (!key) return;
  out += "[" + RegistryPathText(root, path) + "]\n";
  std::vector<WCHAR> name(16384);  // the longest value name the registry allows
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = 16384;
    DWORD type = 0;
    DWORD size = 0;
    // This first call gets only the type and the size; the second fetches the data into a buffer
    // of that size. Running out of values ends the loop, and so does any other error.
    if (RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    // The call above replaced the buffer's size with the length of the name it found, so the size
    // has to be set again.
    nameLength = 16384;
    if (RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    // The second call may report fewer bytes than the first one announced.
    data.resize(size);
    const WideString valueName(name.data(), nameLength);
    out += "  " + (valueName.empty() ? std::string("(default)") : "\"" + platform::Utf16ToUtf8(valueName) + "\"") + " " +
           TypeName(type) + " " + DataText(type, data) + "\n";
  }
}

// The key, its values, then every key below it depth first, through a work list: a tree may be
// deeper than the stack would allow recursion.
void ListKey(HKEY root, const WideString& top, std::string& out) {
  std::vector<WideString> pending{top};
  while (!pending.empty()) {
    const WideString path = std::move(pending.back());
    pending.pop_back();
    ListValues(root, path, out);
    const std::vector<WideString> children = SubkeyNames(root, path);
    // Pushed in reverse so that the first child is taken next: with children A and B the listing
    // gives A, everything below A, then B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      // A path must not start with a backslash, so children of the root itself go in by name
      // alone.
      pending.push_back(path.empty() ? *it : path + WIDE("\\") + *it);
    }
  }
}

std::string Upper(std::string text) {
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::string ListRegistry(const std::string& key, const std::string& machineName) {
  std::string out;
  if (key.empty()) {
    ListKey(HKEY_LOCAL_MACHINE, WIDE(""), out);
    ListKey(HKEY_CLASSES_ROOT, WIDE(""), out);
    return out;
  }
  // Forward slashes, slashes at the end and the root's letter case are forgiven: "hklm/Software/"
  // becomes HKEY_LOCAL_MACHINE and the path "Software". A key made only of slashes ends up empty
  // and is refused as naming no root.
  std::string text = key;
  std::replace(text.begin(), text.end(), '/', '\\');
  while (!text.empty() && text.back() == '\\') text.pop_back();
  const size_t separator = text.find('\\');
  const std::string rootName = Upper(text.substr(0, separator));
  // Without a separator the name is a bare root; the path is then empty and the whole root is
  // listed.
  const std::string rest = separator == std::string::npos ? "" : text.substr(separator + 1);
  HKEY root = nullptr;
  if (rootName == "HKEY_LOCAL_MACHINE" || rootName == "HKLM") root = HKEY_LOCAL_MACHINE;
  if (rootName == "HKEY_CLASSES_ROOT" || rootName == "HKCR") root = HKEY_CLASSES_ROOT;
  if (root == nullptr) throw UsageError(key + ": a key starts with HKEY_LOCAL_MACHINE (HKLM) or HKEY_CLASSES_ROOT (HKCR)");
  const WideString path = platform::Utf8ToUtf16(rest);
  // Asked here because ListValues says nothing about a missing key: a mistyped one would give an
  // empty listing instead of an error.
  if (!KeyExists(root, path)) throw Failure(machineName + ": no key " + RegistryPathText(root, path));
  ListKey(root, path, out);
  return out;
}

}  // namespace tarvok
