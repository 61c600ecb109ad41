// String forms of GUIDs, wide-string comparison and UTF-8/UTF-16 conversion.
#include <cstddef>
#include <cstdint>

#include "com_guid_text.h"
#include "platform/com.h"

namespace platform::detail {

namespace {

// Turns GUIDs into braced text and back, and converts strings between UTF-8 and UTF-16. GuidBytes
// puts a GUID into text order for FormatGuid, while ParseGuid rebuilds the fields from the same
// order. GuidToString chains FormatGuid with Utf16ToUtf8. Malformed GUID text is refused, whereas
// malformed UTF input is converted with replacement characters and never reported. The functions
// share only constants, so they need no order of calls.
constexpr WCHAR kUpperDigits[] = WIDE("0123456789ABCDEF");
constexpr WCHAR kLowerDigits[] = WIDE("0123456789abcdef");

// The 16 bytes of a GUID in the order its text spells them.
void GuidBytes(const GUID& guid, std::uint8_t bytes[16]) {
  // Shifting takes the most significant byte first whatever the host's byte order: Data1
  // 0x12345678 gives 12 34 56 78. Data4 is a byte array already in text order.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<std::uint8_t>(guid.Data2);
  bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<std::uint8_t>(guid.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
}

// Returns -1 for anything but a hex digit; ParseGuid relies on the sign to reject the text.
int HexValue(WCHAR c) {
  if (c >= WIDE('0') && c <= WIDE('9')) return c - WIDE('0');
  if (c >= WIDE('a') && c <= WIDE('f')) return c - WIDE('a') + 10;
  if (c >= WIDE('A') && c <= WIDE('F')) return c - WIDE('A') + 10;
  return -1;
}

// Positions of the dashes within the braced form; every other inner position is a digit.
bool IsDashPosition(std::size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

}  // namespace

WideString FormatGuid(const GUID& guid, HexCase letterCase) {
  const WCHAR* digits = letterCase == HexCase::kUpper ? kUpperDigits : kLowerDigits;
  std::uint8_t bytes[16];
  GuidBytes(guid, bytes);
  WideString text;
  text.reserve(38);
  text.push_back(WIDE('{'));
  for (int i = 0; i < 16; ++i) {
    // Dashes fall after 8, 12, 16 and 20 digits, which with the opening brace puts them at
    // positions 9, 14, 19 and 24, the ones IsDashPosition names. The two must change together.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(WIDE('-'));
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0xF]);
  }
  text.push_back(WIDE('}'));
  return text;
}

bool ParseGuid(WideStringView text, GUID* guid) {
  // The length is tested first because front and back may not be called on an empty view. It also
  // keeps text[i + 1] below within range.
  if (text.size() != 38 || text.front() != WIDE('{') || text.back() != WIDE('}')) return false;
  std::uint8_t bytes[16];
  int count = 0;
  for (std::size_t i = 1; i < 37;) {
    if (IsDashPosition(i)) {
      if (text[i] != WIDE('-')) return false;
      ++i;
      continue;
    }
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0 || IsDashPosition(i + 1)) return false;
    bytes[count++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  if (count != 16) return false;
  // The result is written only once the whole text has been accepted, so a failed parse leaves
  // *guid as it was.
  guid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace platform::detail

namespace {

#if !defined(_WIN32)
// Needs a non-null, terminated string; CLSIDFromString tests for null before calling it.
std::size_t WideLength(LPCWSTR text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}
#endif

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// Surrogates and codes above 0x10FFFF are not checked here, so the caller must keep them out, as
// Utf16ToUtf8 does.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void AppendUtf16(WideString& out, char32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<WCHAR>(code));
  } else {
    // Taking off 0x10000 leaves at most 20 bits, ten for each half of the pair. U+1F600 leaves
    // 0xF600, which gives D83D DE00.
    code -= 0x10000;
    out.push_back(static_cast<WCHAR>(0xD800 | (code >> 10)));
    out.push_back(static_cast<WCHAR>(0xDC00 | (code & 0x3FF)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// The system has these three on Windows.
#if !defined(_WIN32)
extern "C" int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  constexpr int kNeeded = 39;  // 38 characters and the terminator
  // The size counts characters, not bytes. A buffer that is too small is left untouched, and on
  // success the count returned includes the terminator.
  if (buffer == nullptr || size < kNeeded) return 0;
  const WideString text = platform::detail::FormatGuid(guid, platform::detail::HexCase::kUpper);
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
  buffer[text.size()] = 0;
  return kNeeded;
}

// The output is cleared before the text is examined, so every failure with a non-null clsid leaves
// GUID_NULL there. Only the braced form is accepted; a ProgID gets E_INVALIDARG.
extern "C" HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = GUID_NULL;
  if (text == nullptr) return E_INVALIDARG;
  GUID parsed;
  if (!platform::detail::ParseGuid(WideStringView(text, WideLength(text)), &parsed)) return E_INVALIDARG;
  *clsid = parsed;
  return S_OK;
}

extern "C" int StrCmpIW(LPCWSTR a, LPCWSTR b) {
  // Null sorts before any string, even an empty one, and two nulls are equal.
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (;; ++a, ++b) {
    const WCHAR x = platform::detail::FoldAscii(*a);
    const WCHAR y = platform::detail::FoldAscii(*b);
    // A string that is a prefix of the other meets its terminator here first and sorts lower,
    // since 0 is below every other unit.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}
#endif  // !_WIN32

namespace platform {

WideString Utf8ToUtf16(const std::string& text) {
  WideString out;
  // The byte count is an upper bound on the units: four bytes make at most two, and a bad byte
  // makes one.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    int extra;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // The minimum is the smallest code that needs this length. It exposes overlong forms: C0 80
      // decodes to 0, which is below 0x80, and becomes a replacement.
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte or a lead of F8 and above costs one replacement for that single
      // byte.
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j <= i + static_cast<std::size_t>(extra); ++j) {
      // Stops at the end of input or at the first byte that is no continuation, without consuming
      // it. E2 82 41 thus gives one replacement followed by 'A'.
      if (j >= size || (bytes[j] & 0xC0) != 0x80) break;
      code = code << 6 | (bytes[j] & 0x3F);
    }
    if (j != i + 1 + static_cast<std::size_t>(extra)) {
      // A sequence cut short: one replacement, and the next byte is looked at afresh.
      AppendUtf16(out, kReplacement);
      i = j;
      continue;
    }
    // Surrogates encoded as UTF-8 are refused, since AppendUtf16 would write them out as lone
    // units. ED A0 80 decodes to 0xD800 and yields one replacement for all three bytes.
    const bool valid = code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    AppendUtf16(out, valid ? code : kReplacement);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(const WideString& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const WCHAR unit = text[i];
    // The bounds test precedes the look at the next unit, so a high surrogate at the very end
    // falls through to the unpaired case.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, code);
      // The low half has been used up; without this step it would be converted again as an
      // unpaired surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);  // an unpaired surrogate
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string GuidToString(const GUID& guid) {
  return Utf16ToUtf8(detail::FormatGuid(guid, detail::HexCase::kUpper));
}

}  // namespace platform
