#include "tools/machine/machine_file_text.h"

// Machine files are the stand-in's: on Windows the registry is the system's own.
#if !defined(_WIN32)

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

namespace tarvok {
namespace {

using platform::registry::FileEntry;
using platform::registry::FileText;

// A key as the registry tells keys apart: its root, and its path folded to lower case (ASCII is
// enough here: the read-back comparison catches anything it misses), with the separator as
// U+0001 so that the keys below a key sort right after it.
using KeyName = std::pair<int, WideString>;

constexpr WCHAR kSeparator = 1;

WideString Folded(const WideString& text, bool path) {
  WideString folded = text;
  for (WCHAR& c : folded) {
    if (c >= WIDE('A') && c <= WIDE('Z')) c = static_cast<WCHAR>(c - WIDE('A') + WIDE('a'));
    if (path && c == WIDE('\\')) c = kSeparator;
  }
  return folded;
}

KeyName NameOf(const FileEntry& entry) { return {entry.root == HKEY_CLASSES_ROOT ? 1 : 0, Folded(entry.path, true)}; }

// `key` is `top` or below it.
bool IsWithin(const KeyName& key, const KeyName& top) {
  if (key.first != top.first) return false;
  if (top.second.empty()) return true;
  return key.second.compare(0, top.second.size(), top.second) == 0 &&
         (key.second.size() == top.second.size() || key.second[top.second.size()] == kSeparator);
}

struct ValueState {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const ValueState&) const = default;
};

// What a file gives the registry: the keys it names (a key on the path to one of them exists
// too, without being listed) and their values by folded name.
using State = std::map<KeyName, std::map<WideString, ValueState>>;

void EraseWithin(State* state, const KeyName& top) {
  auto it = state->lower_bound(top);
  while (it != state->end() && IsWithin(it->first, top)) it = state->erase(it);
}

State StateOf(const std::vector<FileEntry>& entries) {
  State state;
  for (const FileEntry& entry : entries) {
    const KeyName key = NameOf(entry);
    switch (entry.kind) {
      case FileEntry::DeleteKey:
        EraseWithin(&state, key);
        break;
      case FileEntry::Key:
        state[key];
        break;
      case FileEntry::SetValue:
        state[key][Folded(entry.name, false)] = {entry.type, entry.data};
        break;
      case FileEntry::DeleteValue:
        state[key].erase(Folded(entry.name, false));
        break;
    }
  }
  return state;
}

bool Exists(const State& state, const KeyName& key) {
  if (key.second.empty()) return true;  // a root
  const auto it = state.lower_bound(key);
  return it != state.end() && IsWithin(it->first, key);
}

const std::map<WideString, ValueState>& ValuesOf(const State& state, const KeyName& key) {
  static const std::map<WideString, ValueState> none;
  const auto it = state.find(key);
  return it == state.end() ? none : it->second;
}

// Two states give the same registry: the same values in every key, and the same keys, which the
// keys without a key below them (the ends of the paths) decide.
bool SameRegistry(const State& a, const State& b) {
  const auto ends = [](const State& state) {
    std::vector<KeyName> found;
    for (auto it = state.begin(); it != state.end(); ++it) {
      const auto next = std::next(it);
      if (!it->first.second.empty() && (next == state.end() || !IsWithin(next->first, it->first))) found.push_back(it->first);
    }
    return found;
  };
  if (ends(a) != ends(b)) return false;
  const auto withValues = [](const State& state) {
    std::map<KeyName, std::map<WideString, ValueState>> found;
    for (const auto& [key, values] : state) {
      if (!values.empty()) found.emplace(key, values);
    }
    return found;
  };
  return withValues(a) == withValues(b);
}

std::vector<WideString> Wide(const std::vector<std::string>& lines) {
  std::vector<WideString> wide;
  for (const std::string& line : lines) wide.push_back(platform::Utf8ToUtf16(line));
  return wide;
}

std::vector<WideString> ValueLines(const FileEntry& entry) {
  return Wide(platform::registry::ExportValueLines(entry.name, entry.type, entry.data));
}

std::string Encoded(const WideString& text, const FileText& like) {
  if (!like.utf16) return (like.utf8Mark ? "\xEF\xBB\xBF" : "") + platform::Utf16ToUtf8(text);
  std::string bytes = "\xFF\xFE";
  for (WCHAR c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

struct LineEdit {
  bool drop = false;                 // the line goes
  std::vector<WideString> before;    // lines put in before it
  std::vector<WideString> after;     // and after it
};

void Drop(std::vector<LineEdit>* edits, const FileEntry& entry) {
  for (int line = entry.line; line <= entry.lastLine; ++line) (*edits)[static_cast<size_t>(line - 1)].drop = true;
}

std::optional<std::string> Patched(const FileText& file, const FileText& wanted) {
  const State before = StateOf(file.entries);
  const State after = StateOf(wanted.entries);
  std::vector<LineEdit> edits(file.lines.size());

  // Where a value added to a key can go: after the last entry of its last section that no later
  // [-key] line deletes.
  std::map<KeyName, size_t> lastEntry;
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const FileEntry& entry = file.entries[i];
    const KeyName key = NameOf(entry);
    if (entry.kind == FileEntry::DeleteKey) {
      for (auto it = lastEntry.lower_bound(key); it != lastEntry.end() && IsWithin(it->first, key);) it = lastEntry.erase(it);
    } else {
      lastEntry[key] = i;
    }
  }

  // Keys gone: every line of their sections. Values changed or gone: their lines.
  for (const FileEntry& entry : file.entries) {
    if (entry.kind == FileEntry::DeleteKey) continue;
    const KeyName key = NameOf(entry);
    if (Exists(before, key) && !Exists(after, key)) {
      Drop(&edits, entry);
    } else if (entry.kind == FileEntry::SetValue && ValuesOf(before, key).contains(Folded(entry.name, false)) &&
               !ValuesOf(after, key).contains(Folded(entry.name, false))) {
      Drop(&edits, entry);
    }
  }
  std::map<KeyName, std::vector<const FileEntry*>> homeless;  // values added to a key with no section to go in
  std::set<KeyName> newKeys;
  for (const FileEntry& entry : wanted.entries) {
    const KeyName key = NameOf(entry);
    if (entry.kind == FileEntry::Key && !Exists(before, key)) newKeys.insert(key);
    if (entry.kind != FileEntry::SetValue || newKeys.contains(key)) continue;
    const auto& had = ValuesOf(before, key);
    const auto old = had.find(Folded(entry.name, false));
    if (old != had.end()) {
      if (old->second == ValueState{entry.type, entry.data}) continue;
      // Its last setting in the file is the one that counts: replaced where it stands.
      for (auto it = file.entries.rbegin(); it != file.entries.rend(); ++it) {
        if (it->kind == FileEntry::SetValue && NameOf(*it) == key && Folded(it->name, false) == old->first) {
          Drop(&edits, *it);
          auto& lines = edits[static_cast<size_t>(it->line - 1)].before;
          for (WideString& line : ValueLines(entry)) lines.push_back(std::move(line));
          break;
        }
      }
    } else if (const auto home = lastEntry.find(key); home != lastEntry.end()) {
      auto& lines = edits[static_cast<size_t>(file.entries[home->second].lastLine - 1)].after;
      for (WideString& line : ValueLines(entry)) lines.push_back(std::move(line));
    } else {
      homeless[key].push_back(&entry);
    }
  }

  // New keys (and values that had no section) at the end, in the export's order.
  std::vector<WideString> appended;
  for (size_t i = 0; i < wanted.entries.size(); ++i) {
    const FileEntry& entry = wanted.entries[i];
    if (entry.kind != FileEntry::Key) continue;
    const KeyName key = NameOf(entry);
    std::vector<const FileEntry*> values;
    if (newKeys.contains(key)) {
      for (size_t j = i + 1; j < wanted.entries.size() && wanted.entries[j].kind == FileEntry::SetValue; ++j) {
        values.push_back(&wanted.entries[j]);
      }
    } else if (const auto it = homeless.find(key); it != homeless.end()) {
      values = it->second;
    } else {
      continue;
    }
    appended.push_back(platform::Utf8ToUtf16(platform::registry::ExportKeyLine(entry.root, entry.path)));
    for (const FileEntry* value : values) {
      for (WideString& line : ValueLines(*value)) appended.push_back(std::move(line));
    }
    appended.push_back(WideString());
  }

  std::vector<WideString> lines;
  const bool endsWithNewline = !file.lines.empty() && file.lines.back().empty();
  const size_t body = file.lines.size() - (endsWithNewline ? 1 : 0);
  for (size_t i = 0; i < body; ++i) {
    const LineEdit& edit = edits[i];
    lines.insert(lines.end(), edit.before.begin(), edit.before.end());
    // The blank line after a removed section goes with it when a blank line is already there.
    const bool doubledBlank = file.lines[i].empty() && i > 0 && edits[i - 1].drop && !lines.empty() && lines.back().empty();
    if (!edit.drop && !doubledBlank) lines.push_back(file.lines[i]);
    lines.insert(lines.end(), edit.after.begin(), edit.after.end());
  }
  if (!appended.empty()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back(WideString());
    if (!endsWithNewline) appended.pop_back();  // the file's last line keeps having no line end
    lines.insert(lines.end(), appended.begin(), appended.end());
  }
  if (endsWithNewline) lines.push_back(WideString());

  // The file's own line ends: CRLF as the registry editor writes, or LF.
  WideString text;
  const WideString lineEnd = file.crlf ? WideString(WIDE("\r\n")) : WideString(WIDE("\n"));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += lineEnd;
    text += lines[i];
  }
  std::string bytes = Encoded(text, file);

  FileText check;
  platform::registry::ImportError error;
  if (!platform::registry::ParseText(bytes, &check, &error) || !SameRegistry(StateOf(check.entries), after)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

MachineTextEncoding EncodingOf(std::string_view start) {
  if (start.starts_with("\xFF\xFE")) return MachineTextEncoding::kUtf16;
  if (start.starts_with("\xEF\xBB\xBF")) return MachineTextEncoding::kUtf8WithMark;
  return MachineTextEncoding::kUtf8;
}

std::string EncodedPiece(std::string_view exported, MachineTextEncoding encoding, bool first) {
  if (encoding != MachineTextEncoding::kUtf16) {
    return (first && encoding == MachineTextEncoding::kUtf8WithMark ? "\xEF\xBB\xBF" : "") + std::string(exported);
  }
  std::string bytes = first ? "\xFF\xFE" : "";
  for (WCHAR c : platform::Utf8ToUtf16(std::string(exported))) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string PatchedMachineText(const std::string& original, std::string exported) {
  FileText file, wanted;
  platform::registry::ImportError error;
  if (original.size() <= kLargestPatchedBytes && exported.size() <= kLargestPatchedBytes) {
    if (!platform::registry::ParseText(exported, &wanted, &error)) return exported;
    if (!platform::registry::ParseText(original, &file, &error) || file.oldFormat) return exported;
    if (std::optional<std::string> patched = Patched(file, wanted)) return *patched;
  }
  return EncodedPiece(exported, EncodingOf(original), true);
}

}  // namespace tarvok
#endif  // !_WIN32
