// Import of registry files: the whole file is parsed into a list of operations first, so that
// a malformed line rejects the file before anything of it is applied.
//
// The text is read one physical line at a time and a hex value's continuation lines are parsed
// one at a time straight into the value's bytes: a machine file holding a preset of 100 MB is
// about 300 MB of text, and the import holds the values it makes plus a line, never the text.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "registry_tree.h"
#include "utf_conversion.h"

namespace {

using platform::detail::DecodeUtf8;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxKeyDepth = 512;  // levels below a root, as the system's registry allows
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

using Operation = platform::registry::FileEntry;

struct Failure {
  int line;
  std::string message;
};

// Strips spaces and tabs only, so a stray carriage return inside a line stays visible to the
// parser. The result is a view into the caller's text and must not outlive it.
WideStringView Trim(WideStringView text) {
  while (!text.empty() && (text.front() == WIDE(' ') || text.front() == WIDE('\t'))) text.remove_prefix(1);
  while (!text.empty() && (text.back() == WIDE(' ') || text.back() == WIDE('\t'))) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(WideStringView text, WideStringView prefix) {
  return text.size() >= prefix.size() && platform::detail::registry::SameName(text.substr(0, prefix.size()), prefix);
}

// Returns -1 for anything that is not a hex digit; callers must test for it before shifting the
// result into a number.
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

std::size_t TrailingBackslashes(WideStringView text) {
  std::size_t count = 0;
  while (count < text.size() && text[text.size() - 1 - count] == WIDE('\\')) ++count;
  return count;
}

// Turns text into REG_SZ data: low byte of each unit first, then a two-byte terminator. "A"
// becomes 41 00 00 00, and empty text still gives 00 00.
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

// The physical lines of a file, decoded one at a time: UTF-16LE with a byte-order mark,
// otherwise UTF-8 (BOM optional). A file that is not valid in its encoding fails as a whole;
// the caller asks Failed() once it has what it needs, since that failure comes first.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : window_(bytes) {}
  explicit LineReader(std::istream& stream) : stream_(&stream) {}

  // Reads the encoding's mark; false (and Failed()) for an encoding that is not read.
  bool Start() {
    const auto byteAt = [this](std::size_t i) { return static_cast<unsigned char>(window_[i]); };
    Fill(3);
    if (window_.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
      utf16 = true;
      window_.remove_prefix(2);
    } else if (window_.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
      failure_ = Failure{0, "big-endian UTF-16 is not supported"};
      return false;
    } else if (window_.substr(0, 3) == "\xEF\xBB\xBF") {
      utf8Mark = true;
      window_.remove_prefix(3);
    }
    return true;
  }

  // The next physical line without its line end; false after the last one (a file always has
  // one, empty or not) and on a failure.
  bool Next(WideString* line) {
    if (ended_ || failure_) return false;
    raw_.clear();
    bool newline = false;
    while (!newline) {
      if (window_.empty() && !Fill(1)) break;
      if (utf16) {
        newline = TakeUtf16();
      } else {
        const void* found = std::memchr(window_.data(), '\n', window_.size());
        const std::size_t length = found == nullptr ? window_.size() : static_cast<const char*>(found) - window_.data();
        raw_.append(window_.substr(0, length));
        newline = found != nullptr;
        window_.remove_prefix(length + (newline ? 1 : 0));
      }
    }
    if (!newline) ended_ = true;
    ++lineNumber_;
    if (!Decode(line)) return false;
    if (!line->empty() && line->back() == WIDE('\r')) {
      line->pop_back();
      if (newline) crlf = true;
    }
    return true;
  }

  int LineNumber() const { return lineNumber_; }
  const std::optional<Failure>& Failed() const { return failure_; }

  // Reads the rest of the file, for a failure in it that must be reported first.
  void Drain() {
    WideString line;
    while (Next(&line)) {
    }
  }

  bool utf16 = false;    // UTF-16LE with a byte-order mark (else UTF-8)
  bool utf8Mark = false; // UTF-8 that starts with a byte-order mark
  bool crlf = false;     // some line ends in CR LF

 private:
  // At least `wanted` bytes in the window unless the input ends first; false when it is empty.
  bool Fill(std::size_t wanted) {
    if (stream_ == nullptr || window_.size() >= wanted) return !window_.empty();
    std::string kept(window_);
    block_.resize(kReadBlock);
    std::memcpy(block_.data(), kept.data(), kept.size());
    stream_->read(block_.data() + kept.size(), static_cast<std::streamsize>(block_.size() - kept.size()));
    if (stream_->bad()) failure_ = Failure{0, "the file could not be read"};
    block_.resize(kept.size() + static_cast<std::size_t>(stream_->gcount()));
    window_ = block_;
    return !window_.empty() && !failure_;
  }

  // Moves UTF-16 code units into raw_ up to a line feed; true when one ended the line.
  bool TakeUtf16() {
    std::size_t i = 0;
    for (;;) {
      if (i + 2 > window_.size()) {
        raw_.append(window_.substr(0, i));
        window_.remove_prefix(i);
        if (window_.size() == 1) {
          // Half a code unit: its other byte is in the next block, or the file's length is odd.
          const char half = window_[0];
          window_.remove_prefix(1);
          if (!Fill(1)) {
            if (!failure_) failure_ = Failure{0, "UTF-16 file with an odd number of bytes"};
            return false;
          }
          raw_.push_back(half);
          raw_.push_back(window_[0]);
          window_.remove_prefix(1);
          if (raw_[raw_.size() - 2] == '\n' && raw_.back() == '\0') {
            raw_.resize(raw_.size() - 2);
            return true;
          }
        }
        return false;
      }
      if (window_[i] == '\n' && window_[i + 1] == '\0') {
        raw_.append(window_.substr(0, i));
        window_.remove_prefix(i + 2);
        return true;
      }
      i += 2;
    }
  }

  bool Decode(WideString* line) {
    if (failure_) return false;
    line->clear();
    if (utf16) {
      line->reserve(raw_.size() / 2);
      for (std::size_t i = 0; i + 1 < raw_.size(); i += 2) {
        line->push_back(static_cast<WCHAR>(static_cast<unsigned char>(raw_[i]) |
                                           (static_cast<unsigned char>(raw_[i + 1]) << 8)));
      }
      return true;
    }
    auto decoded = DecodeUtf8(raw_);
    if (!decoded) {
      failure_ = Failure{lineNumber_, "invalid UTF-8"};
      return false;
    }
    *line = std::move(*decoded);
    return true;
  }

  std::istream* stream_ = nullptr;  // the file, or null when the bytes are all in memory
  std::string block_;               // the last block read from the stream
  std::string_view window_;         // bytes not yet read into a line
  std::string raw_;                 // the current line's bytes
  int lineNumber_ = 0;              // 1-based number of the line last returned
  bool ended_ = false;              // the last line has been returned
  std::optional<Failure> failure_;
};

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

// A value line up to its data: the name and what follows the '='.
struct ValueHead {
  WideString name;
  WideStringView data;  // after '=', blanks trimmed
};

std::optional<ValueHead> ParseValueHead(WideStringView line, std::string* problem) {
  ValueHead head;
  std::size_t pos = 0;
  if (line.front() == WIDE('@')) {
    pos = 1;
  } else {
    auto quoted = QuotedString(line, &pos, problem);
    if (!quoted) {
      *problem = "value name: " + *problem;
      return std::nullopt;
    }
    head.name = std::move(*quoted);
    if (head.name.find(WIDE('\0')) != WideString::npos) {
      *problem = "value name holds a NUL character";
      return std::nullopt;
    }
    if (head.name.size() > kMaxValueNameLength) {
      *problem = "value name longer than 16383 characters";
      return std::nullopt;
    }
  }
  WideStringView rest = Trim(line.substr(pos));
  if (rest.empty() || rest.front() != WIDE('=')) {
    *problem = "expected '=' after the value name";
    return std::nullopt;
  }
  head.data = Trim(rest.substr(1));
  return head;
}

// After "hex": either ":" (binary) or "(N):"; the type, and the rest after the ':'.
std::optional<DWORD> ParseHexType(WideStringView* rest, std::string* problem) {
  DWORD type = REG_BINARY;
  if (!rest->empty() && rest->front() == WIDE('(')) {
    const std::size_t close = rest->find(WIDE(')'));
    if (close == WideStringView::npos || close == 1 || close > 9) {
      *problem = "hex(N): needs a hexadecimal type number";
      return std::nullopt;
    }
    type = 0;
    for (WCHAR c : rest->substr(1, close - 1)) {
      const int digit = HexDigit(c);
      if (digit < 0) {
        *problem = "hex(N): needs a hexadecimal type number";
        return std::nullopt;
      }
      type = (type << 4) | static_cast<DWORD>(digit);
    }
    rest->remove_prefix(close + 1);
  }
  if (rest->empty() || rest->front() != WIDE(':')) {
    *problem = "expected ':' after hex";
    return std::nullopt;
  }
  rest->remove_prefix(1);
  return type;
}

// The comma-separated bytes of a hex value, given in pieces as the text of its lines arrives.
// The value's text is its lines joined (each continued line without its final backslash, each
// continuation line trimmed), so a byte may be split over two lines, a backslash taken away may
// be a later line's, and a ';' ends the data for good.
class HexBytes {
 public:
  void Add(WideStringView text) {
    for (WCHAR c : text) {
      if (commented_ || problem_) return;
      if (c == WIDE(';')) {
        commented_ = true;
      } else if (c == WIDE(',')) {
        TakeByte();
        ++commas_;
        pending_.clear();
      } else if (c == WIDE('\\')) {
        pending_.push_back(c);  // judged once something follows it: a later line may take it back
      } else if (c == WIDE(' ') || c == WIDE('\t')) {
        // Blanks count only as what they separate: one stands for any number of them.
        if (pending_.empty() || pending_.back() == WIDE(' ')) continue;
        pending_.push_back(WIDE(' '));
        if (CannotBeAByte()) problem_ = kBadByte;
      } else {
        pending_.push_back(c);
        if (CannotBeAByte()) problem_ = kBadByte;
      }
    }
  }

  // Takes back the last character added (a continued line's backslash).
  void RemoveLast() {
    if (!commented_ && !problem_ && !pending_.empty()) pending_.pop_back();
  }

  // The bytes once the whole value has been added, or why it is not hex data.
  std::optional<std::vector<BYTE>> Finish(std::string* problem) {
    if (!problem_) {
      const WideStringView last = Trim(pending_);
      if (!last.empty()) {
        TakeByte();
      } else if (commas_ > 0) {
        problem_ = "hex data ends with a comma";
      }
    }
    if (problem_) {
      *problem = problem_;
      return std::nullopt;
    }
    return std::move(bytes_);
  }

 private:
  static constexpr const char* kBadByte = "hex data: each byte is one or two hex digits";

  void TakeByte() {
    if (problem_) return;
    const WideStringView token = Trim(pending_);
    if (token.empty() || token.size() > 2) {
      problem_ = kBadByte;
      return;
    }
    int byte = 0;
    for (WCHAR c : token) {
      const int digit = HexDigit(c);
      if (digit < 0) {
        problem_ = kBadByte;
        return;
      }
      byte = byte * 16 + digit;
    }
    bytes_.push_back(static_cast<BYTE>(byte));
  }

  // Called after a character that is not a backslash: what is pending then stays in the byte
  // whatever follows, but for blanks around it; too long or not hex, it is no byte.
  bool CannotBeAByte() const {
    const WideStringView kept = Trim(pending_);
    if (kept.size() > 2) return true;
    return std::any_of(kept.begin(), kept.end(), [](WCHAR c) { return HexDigit(c) < 0; });
  }

  std::vector<BYTE> bytes_;
  WideString pending_;              // the text after the last comma
  std::size_t commas_ = 0;          // commas seen before any ';'
  bool commented_ = false;          // a ';' has ended the data
  const char* problem_ = nullptr;   // the first fault found, final once set
};

class Parser {
 public:
  // `lines`, when given, receives every physical line.
  Parser(LineReader& reader, std::vector<WideString>* lines) : reader_(reader), lines_(lines) {}

  bool OldFormat() const { return narrowText_; }

  std::optional<Failure> Parse(std::vector<Operation>* operations) {
    WideString line;
    if (!NextLine(&line)) return Failure{1, "empty file: the header line is missing"};
    const WideStringView header = Trim(line);
    if (header == WIDE("Windows Registry Editor Version 5.00")) {
      narrowText_ = false;
    } else if (header == WIDE("REGEDIT4")) {
      narrowText_ = true;
    } else {
      return Failure{1, "not a registry file: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""};
    }
    while (NextLine(&line)) {
      const int lineNumber = reader_.LineNumber();
      const WideStringView text = Trim(line);
      if (text.empty() || text.front() == WIDE(';')) continue;
      if (text.front() == WIDE('[')) {
        if (auto failure = ParseKey(text, lineNumber, operations)) return failure;
        continue;
      }
      if (text.front() == WIDE('"') || text.front() == WIDE('@')) {
        if (auto failure = ParseValueLines(text, lineNumber, operations)) return failure;
        operations->back().lastLine = reader_.LineNumber();
        continue;
      }
      return Failure{lineNumber, "unrecognised line: expected [key], a value, a comment or a blank line"};
    }
    return std::nullopt;
  }

 private:
  bool NextLine(WideString* line) {
    if (!reader_.Next(line)) return false;
    if (lines_ != nullptr) lines_->push_back(*line);
    return true;
  }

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

  // A value and the lines it continues over (a trailing backslash continues a line). A hex
  // value whose head is on its first line is read line by line into its bytes; any other is
  // joined into one line first, as short values are.
  std::optional<Failure> ParseValueLines(WideStringView first, int lineNumber, std::vector<Operation>* operations) {
    std::size_t continued = TrailingBackslashes(first);
    if (continued > 0) {
      std::string problem;
      auto head = ParseValueHead(first, &problem);
      if (head && StartsWithNoCase(head->data, WIDE("hex"))) {
        WideStringView data = head->data.substr(3);
        // The head ends at the ':', before the backslashes: it reads the same on the joined text.
        if (auto type = ParseHexType(&data, &problem)) {
          HexBytes bytes;
          bytes.Add(data);
          if (auto failure = FollowContinuations(lineNumber, &continued, &bytes, nullptr)) return failure;
          return AddValue(*head, lineNumber, [&](Operation* op) { return FinishHex(*type, &bytes, lineNumber, op); },
                          operations);
        }
      }
    }
    WideString joined(first);
    if (continued > 0) {
      if (auto failure = FollowContinuations(lineNumber, &continued, nullptr, &joined)) return failure;
    }
    return ParseValue(joined, lineNumber, operations);
  }

  // Reads the lines a value continues over while the joined text ends in a backslash: each
  // takes the backslash away and adds its trimmed text (to `bytes` or to `joined`).
  std::optional<Failure> FollowContinuations(int lineNumber, std::size_t* continued, HexBytes* bytes, WideString* joined) {
    WideString line;
    while (*continued > 0) {
      if (!NextLine(&line)) return Failure{lineNumber, "line continuation at the end of the file"};
      const WideStringView text = Trim(line);
      --*continued;
      if (bytes != nullptr) {
        bytes->RemoveLast();
        bytes->Add(text);
      } else {
        joined->pop_back();
        *joined += text;
      }
      const std::size_t backslashes = TrailingBackslashes(text);
      *continued = backslashes == text.size() ? *continued + backslashes : backslashes;
    }
    return std::nullopt;
  }

  // The checks of a value's place (made again after ParseValue's, for a hex value read line by
  // line), then its data read by `data`.
  template <typename ReadData>
  std::optional<Failure> AddValue(const ValueHead& head, int lineNumber, ReadData data, std::vector<Operation>* operations) {
    if (!haveSection_) return Failure{lineNumber, "value before any [key] line"};
    if (sectionDeleted_) return Failure{lineNumber, "value under a key that is being deleted"};
    Operation op{Operation::SetValue, lineNumber, lineNumber, sectionRoot_, sectionPath_, head.name, REG_NONE, {}};
    if (auto failure = data(&op)) return failure;
    operations->push_back(std::move(op));
    return std::nullopt;
  }

  std::optional<Failure> ParseValue(WideStringView line, int lineNumber, std::vector<Operation>* operations) {
    if (!haveSection_) return Failure{lineNumber, "value before any [key] line"};
    if (sectionDeleted_) return Failure{lineNumber, "value under a key that is being deleted"};
    std::string problem;
    auto head = ParseValueHead(line, &problem);
    if (!head) return Failure{lineNumber, problem};
    return AddValue(*head, lineNumber, [&](Operation* op) { return ParseData(head->data, lineNumber, op); }, operations);
  }

  std::optional<Failure> ParseData(WideStringView rest, int lineNumber, Operation* op) {
    std::string problem;
    if (!rest.empty() && rest.front() == WIDE('-')) {
      if (!OnlyCommentLeft(rest.substr(1))) return Failure{lineNumber, "unexpected text after '-'"};
      op->kind = Operation::DeleteValue;
    } else if (!rest.empty() && rest.front() == WIDE('"')) {
      std::size_t at = 0;
      auto text = QuotedString(rest, &at, &problem);
      if (!text) return Failure{lineNumber, "string data: " + problem};
      if (!OnlyCommentLeft(rest.substr(at))) return Failure{lineNumber, "unexpected text after the string"};
      op->type = REG_SZ;
      op->data = WideBytes(*text);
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
      op->type = REG_DWORD;
      for (int b = 0; b < 4; ++b) op->data.push_back(static_cast<BYTE>(number >> (8 * b)));
    } else if (StartsWithNoCase(rest, WIDE("hex"))) {
      WideStringView data = rest.substr(3);
      const auto type = ParseHexType(&data, &problem);
      if (!type) return Failure{lineNumber, problem};
      HexBytes bytes;
      bytes.Add(data);
      return FinishHex(*type, &bytes, lineNumber, op);
    } else {
      return Failure{lineNumber, "unknown value data (expected \"string\", dword:, hex:, hex(N): or -)"};
    }
    return std::nullopt;
  }

  std::optional<Failure> FinishHex(DWORD type, HexBytes* hex, int lineNumber, Operation* op) {
    std::string problem;
    auto bytes = hex->Finish(&problem);
    if (!bytes) return Failure{lineNumber, problem};
    // The old format keeps text types in the 8-bit code page; the tree stores UTF-16.
    if (narrowText_ && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
      auto text = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!text) return Failure{lineNumber, "text data is not valid UTF-8"};
      bytes->clear();
      for (WCHAR c : *text) {
        bytes->push_back(static_cast<BYTE>(c & 0xFF));
        bytes->push_back(static_cast<BYTE>(c >> 8));
      }
    }
    op->type = type;
    op->data = std::move(*bytes);
    return std::nullopt;
  }

  LineReader& reader_;
  std::vector<WideString>* lines_;     // every physical line, when the caller keeps them
  bool narrowText_ = false;            // REGEDIT4: hex text types hold 8-bit characters
  bool haveSection_ = false;           // a [key] line has been seen
  bool sectionDeleted_ = false;        // the current section is a [-key] deletion
  HKEY sectionRoot_ = nullptr;         // the current section's key
  WideString sectionPath_;
};

// Parses what `reader` reads; a failure of the file as a whole (its encoding) comes before one
// of a line, as if the whole text had been decoded first.
std::optional<Failure> ParseAll(LineReader& reader, std::vector<Operation>* operations, std::vector<WideString>* lines,
                                bool* oldFormat) {
  if (!reader.Start()) return reader.Failed();
  Parser parser(reader, lines);
  auto failure = parser.Parse(operations);
  if (failure) reader.Drain();
  if (reader.Failed()) return reader.Failed();
  if (oldFormat != nullptr) *oldFormat = parser.OldFormat();
  return failure;
}

std::optional<Failure> Apply(std::vector<Operation>& operations) {
  HKEY current = nullptr;
  std::optional<Failure> failure;
  for (Operation& op : operations) {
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
        // The bytes move into the tree: a large value is held once.
        status = platform::detail::registry::SetValueData(current, op.name, op.type, std::move(op.data));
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

// Turns the internal result into the public one: true if there is no failure. The caller's error
// is written only on failure and may be null.
bool Report(const std::optional<Failure>& failure, platform::registry::ImportError* error) {
  if (!failure) return true;
  if (error != nullptr) *error = {failure->line, failure->message};
  return false;
}

bool Import(LineReader& reader, platform::registry::ImportError* error) {
  std::vector<Operation> operations;
  if (auto failure = ParseAll(reader, &operations, nullptr, nullptr)) return Report(failure, error);
  return Report(Apply(operations), error);
}

}  // namespace

namespace platform::registry {

bool ParseText(const std::string& bytes, FileText* text, ImportError* error) {
  *text = FileText{};
  LineReader reader(bytes);
  auto failure = ParseAll(reader, &text->entries, &text->lines, &text->oldFormat);
  text->utf16 = reader.utf16;
  text->utf8Mark = reader.utf8Mark;
  text->crlf = reader.crlf;
  return Report(failure, error);
}

bool ImportText(const std::string& bytes, ImportError* error) {
  LineReader reader(bytes);
  return Import(reader, error);
}

bool ImportStream(std::istream& stream, ImportError* error) {
  LineReader reader(stream);
  return Import(reader, error);
}

bool ImportFile(const std::string& path, ImportError* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Report(Failure{0, "cannot open " + path}, error);
  if (ImportStream(file, error)) return true;
  if (error != nullptr && file.bad()) *error = {0, "cannot read " + path};
  return false;
}

}  // namespace platform::registry
