// Import of registry files: the whole file is parsed into a list of operations first, so that
// a malformed line rejects the file before anything of it is applied.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "registry_tree.h"
#include "utf_conversion.h"

namespace {

using platform::detail::DecodeUtf8;
using platform::detail::EncodeUtf8;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxKeyDepth = 512;  // levels below a root, as the system's registry allows

using Operation = platform::registry::FileEntry;

struct Failure {
  int line;
  std::string message;
};

WideStringView Trim(WideStringView text) {
  while (!text.empty() && (text.front() == WIDE(' ') || text.front() == WIDE('\t'))) text.remove_prefix(1);
  while (!text.empty() && (text.back() == WIDE(' ') || text.back() == WIDE('\t'))) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(WideStringView text, WideStringView prefix) {
  return text.size() >= prefix.size() && platform::detail::registry::SameName(text.substr(0, prefix.size()), prefix);
}

int HexDigit(WCHAR c) {
  if (c >= WIDE('0') && c <= WIDE('9')) return c - WIDE('0');
  if (c >= WIDE('a') && c <= WIDE('f')) return c - WIDE('a') + 10;
  if (c >= WIDE('A') && c <= WIDE('F')) return c - WIDE('A') + 10;
  return -1;
}

// Nothing but blanks or a comment may follow a complete value.
bool OnlyCommentLeft(WideStringView rest) {
  rest = Trim(rest);
  return rest.empty() || rest.front() == WIDE(';');
}

std::vector<BYTE> WideBytes(WideStringView text) {
  std::vector<BYTE> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (WCHAR c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

class Parser {
 public:
  explicit Parser(const std::vector<WideString>& lines) : lines_(lines) {}

  bool OldFormat() const { return narrowText_; }

  std::optional<Failure> Parse(std::vector<Operation>* operations) {
    if (lines_.empty()) return Failure{1, "empty file: the header line is missing"};
    const WideStringView header = Trim(lines_[0]);
    if (header == WIDE("Windows Registry Editor Version 5.00")) {
      narrowText_ = false;
    } else if (header == WIDE("REGEDIT4")) {
      narrowText_ = true;
    } else {
      return Failure{1, "not a registry file: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""};
    }
    for (std::size_t i = 1; i < lines_.size(); ++i) {
      const int lineNumber = static_cast<int>(i) + 1;
      WideString line(Trim(lines_[i]));
      if (line.empty() || line.front() == WIDE(';')) continue;
      if (line.front() == WIDE('[')) {
        if (auto failure = ParseKey(line, lineNumber, operations)) return failure;
        continue;
      }
      if (line.front() == WIDE('"') || line.front() == WIDE('@')) {
        // A trailing backslash continues the line (long hex lists).
        while (!line.empty() && line.back() == WIDE('\\')) {
          if (++i >= lines_.size()) return Failure{lineNumber, "line continuation at the end of the file"};
          line.pop_back();
          line += Trim(lines_[i]);
        }
        if (auto failure = ParseValue(line, lineNumber, operations)) return failure;
        operations->back().lastLine = static_cast<int>(i) + 1;
        continue;
      }
      return Failure{lineNumber, "unrecognised line: expected [key], a value, a comment or a blank line"};
    }
    return std::nullopt;
  }

 private:
  std::optional<Failure> ParseKey(WideStringView line, int lineNumber, std::vector<Operation>* operations) {
    if (line.back() != WIDE(']')) return Failure{lineNumber, "key line without closing ']'"};
    WideStringView path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path.front() == WIDE('-');
    if (remove) path.remove_prefix(1);
    const std::size_t slash = path.find(WIDE('\\'));
    const WideStringView rootName = path.substr(0, slash);
    HKEY root = nullptr;
    if (platform::detail::registry::SameName(rootName, WIDE("HKEY_LOCAL_MACHINE")) ||
        platform::detail::registry::SameName(rootName, WIDE("HKLM"))) {
      root = HKEY_LOCAL_MACHINE;
    } else if (platform::detail::registry::SameName(rootName, WIDE("HKEY_CLASSES_ROOT")) ||
               platform::detail::registry::SameName(rootName, WIDE("HKCR"))) {
      root = HKEY_CLASSES_ROOT;
    } else {
      return Failure{lineNumber, "unknown root key (only HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT exist)"};
    }
    WideStringView below = slash == WideStringView::npos ? WideStringView() : path.substr(slash + 1);
    std::size_t depth = 0;
    if (slash != WideStringView::npos) {
      // Every component must have a name the registry accepts.
      WideStringView rest = below;
      for (;;) {
        const std::size_t next = rest.find(WIDE('\\'));
        const WideStringView part = rest.substr(0, next);
        if (part.empty()) return Failure{lineNumber, "empty key name in the path"};
        if (part.size() > kMaxKeyNameLength) return Failure{lineNumber, "key name longer than 255 characters"};
        if (part.find(WIDE('\0')) != WideStringView::npos) {
          return Failure{lineNumber, "key name holds a NUL character"};
        }
        if (++depth > kMaxKeyDepth) return Failure{lineNumber, "key path deeper than 512 levels"};
        if (next == WideStringView::npos) break;
        rest.remove_prefix(next + 1);
      }
    }
    // Judged on the decoded components: only a path with a named key below the root may go.
    if (remove && depth == 0) return Failure{lineNumber, "a root key cannot be deleted"};
    sectionDeleted_ = remove;
    haveSection_ = true;
    sectionRoot_ = root;
    sectionPath_ = WideString(below);
    operations->push_back(Operation{remove ? Operation::DeleteKey : Operation::Key, lineNumber, lineNumber, root,
                                    WideString(below), {}, REG_NONE, {}});
    return std::nullopt;
  }

  // Reads a quoted string with \\ and \" escapes starting at text[*pos] == '"'.
  std::optional<WideString> QuotedString(WideStringView text, std::size_t* pos, std::string* problem) {
    WideString out;
    std::size_t i = *pos + 1;
    while (i < text.size()) {
      const WCHAR c = text[i];
      if (c == WIDE('"')) {
        *pos = i + 1;
        return out;
      }
      if (c == WIDE('\\')) {
        if (i + 1 >= text.size()) break;
        const WCHAR escaped = text[i + 1];
        if (escaped != WIDE('\\') && escaped != WIDE('"')) {
          *problem = "unknown escape in a string (only \\\\ and \\\" are allowed)";
          return std::nullopt;
        }
        out.push_back(escaped);
        i += 2;
        continue;
      }
      out.push_back(c);
      ++i;
    }
    *problem = "unterminated string";
    return std::nullopt;
  }

  std::optional<Failure> ParseValue(WideStringView line, int lineNumber, std::vector<Operation>* operations) {
    if (!haveSection_) return Failure{lineNumber, "value before any [key] line"};
    if (sectionDeleted_) return Failure{lineNumber, "value under a key that is being deleted"};
    std::size_t pos = 0;
    WideString name;
    std::string problem;
    if (line.front() == WIDE('@')) {
      pos = 1;
    } else {
      auto quoted = QuotedString(line, &pos, &problem);
      if (!quoted) return Failure{lineNumber, "value name: " + problem};
      name = std::move(*quoted);
      if (name.find(WIDE('\0')) != WideString::npos) return Failure{lineNumber, "value name holds a NUL character"};
      if (name.size() > kMaxValueNameLength) return Failure{lineNumber, "value name longer than 16383 characters"};
    }
    WideStringView rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != WIDE('=')) return Failure{lineNumber, "expected '=' after the value name"};
    rest = Trim(rest.substr(1));

    Operation op{Operation::SetValue, lineNumber, lineNumber, sectionRoot_, sectionPath_, name, REG_NONE, {}};
    if (!rest.empty() && rest.front() == WIDE('-')) {
      if (!OnlyCommentLeft(rest.substr(1))) return Failure{lineNumber, "unexpected text after '-'"};
      op.kind = Operation::DeleteValue;
    } else if (!rest.empty() && rest.front() == WIDE('"')) {
      std::size_t at = 0;
      auto text = QuotedString(rest, &at, &problem);
      if (!text) return Failure{lineNumber, "string data: " + problem};
      if (!OnlyCommentLeft(rest.substr(at))) return Failure{lineNumber, "unexpected text after the string"};
      op.type = REG_SZ;
      op.data = WideBytes(*text);
    } else if (StartsWithNoCase(rest, WIDE("dword:"))) {
      WideStringView digits = rest.substr(6);
      if (std::size_t semicolon = digits.find(WIDE(';')); semicolon != WideStringView::npos) {
        digits = digits.substr(0, semicolon);
      }
      digits = Trim(digits);
      if (digits.empty() || digits.size() > 8) return Failure{lineNumber, "dword: needs 1 to 8 hexadecimal digits"};
      DWORD number = 0;
      for (WCHAR c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) return Failure{lineNumber, "dword: needs 1 to 8 hexadecimal digits"};
        number = (number << 4) | static_cast<DWORD>(digit);
      }
      op.type = REG_DWORD;
      for (int b = 0; b < 4; ++b) op.data.push_back(static_cast<BYTE>(number >> (8 * b)));
    } else if (StartsWithNoCase(rest, WIDE("hex"))) {
      if (auto failure = ParseHex(rest.substr(3), lineNumber, &op)) return failure;
    } else {
      return Failure{lineNumber, "unknown value data (expected \"string\", dword:, hex:, hex(N): or -)"};
    }
    operations->push_back(std::move(op));
    return std::nullopt;
  }

  // After "hex": either ":" (binary) or "(N):", then comma-separated bytes.
  std::optional<Failure> ParseHex(WideStringView rest, int lineNumber, Operation* op) {
    DWORD type = REG_BINARY;
    if (!rest.empty() && rest.front() == WIDE('(')) {
      const std::size_t close = rest.find(WIDE(')'));
      if (close == WideStringView::npos || close == 1 || close > 9) {
        return Failure{lineNumber, "hex(N): needs a hexadecimal type number"};
      }
      type = 0;
      for (WCHAR c : rest.substr(1, close - 1)) {
        const int digit = HexDigit(c);
        if (digit < 0) return Failure{lineNumber, "hex(N): needs a hexadecimal type number"};
        type = (type << 4) | static_cast<DWORD>(digit);
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != WIDE(':')) return Failure{lineNumber, "expected ':' after hex"};
    rest.remove_prefix(1);
    if (std::size_t semicolon = rest.find(WIDE(';')); semicolon != WideStringView::npos) rest = rest.substr(0, semicolon);
    rest = Trim(rest);
    std::vector<BYTE> bytes;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(WIDE(','));
      const WideStringView token = Trim(rest.substr(0, comma));
      if (token.empty() || token.size() > 2) return Failure{lineNumber, "hex data: each byte is one or two hex digits"};
      int byte = 0;
      for (WCHAR c : token) {
        const int digit = HexDigit(c);
        if (digit < 0) return Failure{lineNumber, "hex data: each byte is one or two hex digits"};
        byte = byte * 16 + digit;
      }
      bytes.push_back(static_cast<BYTE>(byte));
      if (comma == WideStringView::npos) break;
      rest.remove_prefix(comma + 1);
      if (Trim(rest).empty()) return Failure{lineNumber, "hex data ends with a comma"};
    }
    // The old format keeps text types in the 8-bit code page; the tree stores UTF-16.
    if (narrowText_ && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
      auto text = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!text) return Failure{lineNumber, "text data is not valid UTF-8"};
      bytes.clear();
      for (WCHAR c : *text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
      }
    }
    op->type = type;
    op->data = std::move(bytes);
    return std::nullopt;
  }

  const std::vector<WideString>& lines_;  // physical lines, line breaks removed
  bool narrowText_ = false;            // REGEDIT4: hex text types hold 8-bit characters
  bool haveSection_ = false;           // a [key] line has been seen
  bool sectionDeleted_ = false;        // the current section is a [-key] deletion
  HKEY sectionRoot_ = nullptr;         // the current section's key
  WideString sectionPath_;
};

// Decodes the file into lines: UTF-16LE with a byte-order mark, otherwise UTF-8 (BOM optional).
std::optional<Failure> SplitLines(const std::string& bytes, platform::registry::FileText* file) {
  std::vector<WideString>* lines = &file->lines;
  WideString text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    file->utf16 = true;
    if (bytes.size() % 2 != 0) return Failure{0, "UTF-16 file with an odd number of bytes"};
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
      text.push_back(static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return Failure{0, "big-endian UTF-16 is not supported"};
  } else {
    std::string_view body(bytes);
    file->utf8Mark = body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF";
    if (file->utf8Mark) body.remove_prefix(3);
    std::size_t bad = 0;
    auto decoded = DecodeUtf8(body, &bad);
    if (!decoded) {
      const int line = 1 + static_cast<int>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(bad), '\n'));
      return Failure{line, "invalid UTF-8"};
    }
    text = std::move(*decoded);
  }
  file->crlf = text.find(WIDE("\r\n")) != WideString::npos;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(WIDE('\n'), start);
    WideString line = text.substr(start, end == WideString::npos ? WideString::npos : end - start);
    if (!line.empty() && line.back() == WIDE('\r')) line.pop_back();
    lines->push_back(std::move(line));
    if (end == WideString::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Failure> Apply(const std::vector<Operation>& operations) {
  HKEY current = nullptr;
  std::optional<Failure> failure;
  for (const Operation& op : operations) {
    LONG status = ERROR_SUCCESS;
    switch (op.kind) {
      case Operation::DeleteKey:
        if (current != nullptr) RegCloseKey(current), current = nullptr;
        status = RegDeleteTreeW(op.root, op.path.c_str());
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
      case Operation::Key:
        if (current != nullptr) RegCloseKey(current), current = nullptr;
        status = RegCreateKeyExW(op.root, op.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &current, nullptr);
        break;
      case Operation::SetValue:
        status = RegSetValueExW(current, op.name.c_str(), 0, op.type, op.data.data(), static_cast<DWORD>(op.data.size()));
        break;
      case Operation::DeleteValue:
        status = RegDeleteValueW(current, op.name.c_str());
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
    }
    if (status != ERROR_SUCCESS) {
      failure = Failure{op.line, "could not be applied (registry error " + std::to_string(status) + ")"};
      break;
    }
  }
  if (current != nullptr) RegCloseKey(current);
  return failure;
}

bool Report(const std::optional<Failure>& failure, platform::registry::ImportError* error) {
  if (!failure) return true;
  if (error != nullptr) *error = {failure->line, failure->message};
  return false;
}

}  // namespace

namespace platform::registry {

bool ParseText(const std::string& bytes, FileText* text, ImportError* error) {
  *text = FileText{};
  if (auto failure = SplitLines(bytes, text)) return Report(failure, error);
  Parser parser(text->lines);
  if (auto failure = parser.Parse(&text->entries)) return Report(failure, error);
  text->oldFormat = parser.OldFormat();
  return true;
}

bool ImportText(const std::string& bytes, ImportError* error) {
  FileText text;
  if (!ParseText(bytes, &text, error)) return false;
  return Report(Apply(text.entries), error);
}

bool ImportFile(const std::string& path, ImportError* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Report(Failure{0, "cannot open " + path}, error);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) return Report(Failure{0, "cannot read " + path}, error);
  return ImportText(contents.str(), error);
}

}  // namespace platform::registry
