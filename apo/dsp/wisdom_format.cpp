#include "apo/dsp/wisdom_format.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view kHeaderWord = "TarvokWisdom";
constexpr std::string_view kHashName = "fnv1a64";

// FFTW keeps a plan's flags in bit fields: 20 bits for the first two fields of a plan line, 9 for
// the third. A wider value fails an assertion inside FFTW's import instead of being refused.
constexpr uint32_t kFlagLimits[3] = {1u << 20, 1u << 20, 1u << 9};
// The solver's registration number: a few hundred solvers exist.
constexpr uint32_t kLargestSolverNumber = 99999;

// Reads FFTW's text from left to right; each Take returns false, consuming nothing useful, when
// the text does not go on as asked.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest(text) {}

  bool AtEnd() const { return rest.empty(); }
  bool Peek(std::string_view word) const { return rest.substr(0, word.size()) == word; }

  bool Take(std::string_view word) {
    if (!Peek(word)) return false;
    rest.remove_prefix(word.size());
    return true;
  }

  // One or more characters for which `allowed` holds.
  template <class Allowed>
  bool TakeRun(Allowed allowed) {
    size_t n = 0;
    while (n < rest.size() && allowed(rest[n])) ++n;
    rest.remove_prefix(n);
    return n > 0;
  }

  // A space, "#x" and one to eight hex digits, below `limit` (0: any 32-bit value).
  bool TakeHex(uint64_t limit) {
    if (!Take(" #x")) return false;
    uint64_t value = 0;
    size_t n = 0;
    while (n < rest.size() && n < 9 && HexDigit(rest[n]) >= 0) value = value * 16 + static_cast<uint64_t>(HexDigit(rest[n++]));
    rest.remove_prefix(n);
    return n >= 1 && n <= 8 && (limit == 0 || value < limit);
  }

  // A space and a decimal number of one to five digits, at most `largest`.
  bool TakeNumber(uint32_t largest) {
    if (!Take(" ")) return false;
    uint32_t value = 0;
    size_t n = 0;
    while (n < rest.size() && n < 6 && rest[n] >= '0' && rest[n] <= '9') value = value * 10 + static_cast<uint32_t>(rest[n++] - '0');
    rest.remove_prefix(n);
    return n >= 1 && n <= 5 && value <= largest;
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view rest;  // what is not read yet
};

bool VersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

bool NameCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// FFTW's single-precision export, line by line:
//   (fftw-<version> fftwf_wisdom #x<hex> #x<hex> #x<hex> #x<hex>
//     (<solver> <number> #x<flags> #x<flags> #x<flags> #x<hash> #x<hash> #x<hash> #x<hash>)
//   )
bool InFftwShape(std::string_view text) {
  Cursor in(text);
  if (!in.Take("(fftw-") || !in.TakeRun(VersionCharacter) || !in.Take(" fftwf_wisdom")) return false;
  for (int i = 0; i < 4; ++i) {
    if (!in.TakeHex(0)) return false;
  }
  if (!in.Take("\n")) return false;
  while (in.Take("  (")) {
    if (!in.TakeRun(NameCharacter) || !in.TakeNumber(kLargestSolverNumber)) return false;
    for (uint32_t limit : kFlagLimits) {
      if (!in.TakeHex(limit)) return false;
    }
    for (int i = 0; i < 4; ++i) {
      if (!in.TakeHex(0)) return false;
    }
    if (!in.Take(")\n")) return false;
  }
  return in.Take(")\n") && in.AtEnd();
}

std::string HeaderFor(uint64_t checksum) {
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(checksum));
  return std::string(kHeaderWord) + " " + std::to_string(kWisdomFormatVersion) + " " + std::string(kHashName) + " " +
         digits + "\n";
}

}  // namespace

const char* WisdomVerdictText(WisdomVerdict verdict) {
  switch (verdict) {
    case WisdomVerdict::kAbsent: return "none is stored";
    case WisdomVerdict::kAccepted: return "accepted";
    case WisdomVerdict::kUnversioned: return "it carries no format version (stored by an earlier version, or not wisdom)";
    case WisdomVerdict::kOtherVersion: return "it is of another format version";
    case WisdomVerdict::kBadChecksum: return "its checksum does not match its text";
    case WisdomVerdict::kBadPlan: return "a plan in it is malformed or out of range";
    case WisdomVerdict::kNotTaken: return "FFTW did not take it (another FFTW version or processor)";
  }
  return "unknown";
}

uint64_t WisdomChecksum(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a's offset basis and prime
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string SealWisdom(const std::string& fftwText) { return HeaderFor(WisdomChecksum(fftwText)) + fftwText; }

WisdomVerdict UnsealWisdom(const std::string& stored, std::string* fftwText) {
  if (stored.empty()) return WisdomVerdict::kAbsent;
  const size_t lineEnd = stored.find('\n');
  const std::string_view header = std::string_view(stored).substr(0, lineEnd == std::string::npos ? stored.size() : lineEnd);
  if (header.substr(0, kHeaderWord.size() + 1) != std::string(kHeaderWord) + " ") return WisdomVerdict::kUnversioned;
  const std::string text = lineEnd == std::string::npos ? std::string() : stored.substr(lineEnd + 1);
  const std::string expected = HeaderFor(WisdomChecksum(text));
  // The version is the header's second word.
  const size_t versionEnd = header.find(' ', kHeaderWord.size() + 1);
  if (header.substr(kHeaderWord.size() + 1, versionEnd - kHeaderWord.size() - 1) != std::to_string(kWisdomFormatVersion)) {
    return WisdomVerdict::kOtherVersion;
  }
  if (lineEnd == std::string::npos || std::string_view(stored).substr(0, lineEnd + 1) != expected) {
    return WisdomVerdict::kBadChecksum;
  }
  if (!InFftwShape(text)) return WisdomVerdict::kBadPlan;
  if (fftwText != nullptr) *fftwText = text;
  return WisdomVerdict::kAccepted;
}
