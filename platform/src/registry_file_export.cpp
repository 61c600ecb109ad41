// Export of the tree as a registry file ("Windows Registry Editor Version 5.00", UTF-8, CRLF
// line ends as the system's editor writes them), keys in case-insensitive order.
//
// String data that would not read back unchanged (line breaks, inner nulls, no terminator) is
// written as hex(1). Names have no such escape in the format: a key or value name holding a
// line break cannot be exported faithfully.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "registry_tree.h"
#include "utf_conversion.h"

namespace {

using namespace platform::detail::registry;

constexpr std::size_t kLineWidth = 78;  // wrap hex lists before this column, as regedit does
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

// Where the text goes: kept whole, or handed on in pieces that end at line ends, so that a
// large value is never held as text.
class Output {
 public:
  using Write = std::function<bool(std::string_view)>;
  Output() = default;
  explicit Output(const Write* write) : write_(write) {}

  std::string& Text() { return text_; }
  // A line has ended: hand the text on once enough of it is there.
  void LineEnded() {
    if (write_ != nullptr && text_.size() >= kPieceBytes) Flush();
  }
  // Hands on what is left; false when a write failed (and nothing is written after it).
  bool Flush() {
    if (write_ == nullptr) return true;
    if (ok_ && !text_.empty()) ok_ = (*write_)(text_);
    text_.clear();
    return ok_;
  }

 private:
  const Write* write_ = nullptr;
  std::string text_;
  bool ok_ = true;
};

// UTF-8 of a name or string; an unpaired surrogate (which UTF-8 cannot carry) becomes U+FFFD.
std::string Utf8(WideStringView text) {
  if (auto encoded = platform::detail::EncodeUtf8(text)) return *encoded;
  WideString repaired(text);
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    const WCHAR c = repaired[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 && repaired[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      repaired[i] = 0xFFFD;
    }
  }
  return platform::detail::EncodeUtf8(repaired).value_or("");
}

std::string Quoted(WideStringView text) {
  std::string out = "\"";
  for (char c : Utf8(text)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The text of a REG_SZ value when it can be written as a string and read back to the same
// bytes: one terminator at the end, no other null, no line break, valid UTF-16.
std::optional<WideString> PlainString(const Value& value) {
  const auto& d = value.data;
  if (value.type != REG_SZ || d.size() < 2 || d.size() % 2 != 0) return std::nullopt;
  WideString text;
  for (std::size_t i = 0; i + 2 < d.size(); i += 2) {
    const auto c = static_cast<WCHAR>(d[i] | (d[i + 1] << 8));
    if (c == 0 || c == WIDE('\r') || c == WIDE('\n')) return std::nullopt;
    text.push_back(c);
  }
  if (d[d.size() - 2] != 0 || d[d.size() - 1] != 0) return std::nullopt;
  if (!platform::detail::EncodeUtf8(text)) return std::nullopt;
  return text;
}

void WriteValue(const Value& value, Output& output) {
  std::string& out = output.Text();
  std::string line = value.name.empty() ? std::string("@") : Quoted(value.name);
  line += '=';
  if (auto text = PlainString(value)) {
    out += line + Quoted(*text) + "\r\n";
    output.LineEnded();
    return;
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const DWORD number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                         (static_cast<DWORD>(value.data[3]) << 24);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", number);
    out += line + "dword:" + digits + "\r\n";
    output.LineEnded();
    return;
  }
  if (value.type == REG_BINARY) {
    line += "hex:";
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
    line += prefix;
  }
  // Written digit by digit: a preset of 100 MB is 300 MB of these.
  static constexpr char kDigits[] = "0123456789abcdef";
  bool lineHasBytes = false;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    const bool last = i + 1 == value.data.size();
    if (lineHasBytes && line.size() + (last ? 2 : 3) > kLineWidth) {
      out += line;
      out += "\\\r\n";
      output.LineEnded();
      line = "  ";
    }
    line += kDigits[value.data[i] >> 4];
    line += kDigits[value.data[i] & 0x0F];
    if (!last) line += ',';
    lineHasBytes = true;
  }
  out += line + "\r\n";
  output.LineEnded();
}

// Depth first in key order, with a work list rather than recursion: a tree may be any number of
// levels deep.
void WriteKey(const Key& top, const WideString& topPath, bool topIsRoot, Output& out) {
  struct Pending {
    const Key* key;
    WideString path;
    bool isRoot;
  };
  std::vector<Pending> pending;
  pending.push_back({&top, topPath, topIsRoot});
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    const Key& key = *next.key;
    // The roots always exist; they are written only when they hold values. A key without values
    // is implied by its subkeys' lines (an import makes every key on a path): written, each of a
    // deep path's levels would repeat the whole path before it, and a path 512 levels deep
    // would grow a file of kilobytes into tens of megabytes.
    const bool implied = key.values.empty() && !key.subkeys.empty();
    if (!implied && (!next.isRoot || !key.values.empty())) {
      out.Text() += "[" + Utf8(next.path) + "]\r\n";
      for (const Value& value : key.values) WriteValue(value, out);
      out.Text() += "\r\n";
      out.LineEnded();
    }
    // Pushed last to first so that the first child is written next.
    for (auto it = key.subkeys.rbegin(); it != key.subkeys.rend(); ++it) {
      pending.push_back({it->second.get(), next.path + WIDE("\\") + it->second->name, false});
    }
  }
}

}  // namespace

namespace platform::registry {

std::string ExportKeyLine(HKEY root, const WideString& path) {
  const WideString name(root == HKEY_CLASSES_ROOT ? WIDE("HKEY_CLASSES_ROOT") : WIDE("HKEY_LOCAL_MACHINE"));
  return "[" + Utf8(path.empty() ? name : name + WIDE("\\") + path) + "]";
}

std::vector<std::string> ExportValueLines(const WideString& name, DWORD type, const std::vector<BYTE>& data) {
  Output output;
  WriteValue(Value{name, type, data}, output);
  const std::string& text = output.Text();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace platform::registry

namespace {

void Export(const std::string& rootPath, Output& output) {
  output.Text() = "Windows Registry Editor Version 5.00\r\n\r\n";
  RegistryTree& tree = Tree();
  std::lock_guard guard(tree.lock);
  if (rootPath.empty()) {
    WriteKey(*tree.classesRoot, WIDE("HKEY_CLASSES_ROOT"), true, output);
    WriteKey(*tree.localMachine, WIDE("HKEY_LOCAL_MACHINE"), true, output);
    return;
  }
  auto wide = platform::detail::DecodeUtf8(rootPath);
  if (!wide) return;
  WideStringView rest(*wide);
  if (!rest.empty() && rest.back() == WIDE('\\')) rest.remove_suffix(1);
  const std::size_t slash = rest.find(WIDE('\\'));
  std::shared_ptr<Key> key = RootByName(rest.substr(0, slash));
  if (key == nullptr) return;
  WideString path(RootName(key.get()));
  const bool isRoot = slash == WideStringView::npos;
  if (!isRoot) rest.remove_prefix(slash + 1);
  while (!isRoot) {
    const std::size_t next = rest.find(WIDE('\\'));
    key = FindSubkey(*key, rest.substr(0, next));
    if (key == nullptr) return;
    path += WIDE("\\") + key->name;
    if (next == WideStringView::npos) break;
    rest.remove_prefix(next + 1);
  }
  WriteKey(*key, path, isRoot, output);
}

}  // namespace

namespace platform::registry {

std::string ExportText(const std::string& rootPath) {
  Output output;
  Export(rootPath, output);
  return std::move(output.Text());
}

bool ExportText(const std::string& rootPath, const std::function<bool(std::string_view)>& write) {
  Output output(&write);
  Export(rootPath, output);
  return output.Flush();
}

}  // namespace platform::registry
