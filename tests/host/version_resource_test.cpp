// The module's version resource, read back by the system's version API from the built DLL: the
// file and product versions and the texts name the build's one version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_harness.h"
#include "tarvok_version.h"

namespace {

// Widens one char at a time, which is right for plain ASCII such as a version number but would not
// decode UTF-8.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// Returns an empty string when the entry is missing or has no length, so a comparison with the
// expected text then fails. The 040904B0 in the path is the string table for US English in
// Unicode.
std::wstring StringValue(std::vector<BYTE>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  // The queried pointer leads into the block, so the text is copied out before returning.
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionResource, NamesTheBuildsVersion) {
  const WideString path = ModulePath();  // wchar_t text on Windows
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version resource in the module";
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  // This too will point into block, which must stay alive and unchanged while the fields are
  // compared.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
  ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
  // Each DWORD holds two 16-bit parts: version 2.5 gives 0x00020005 here. In the low DWORD the
  // patch takes the upper half and the fourth part is expected to be zero.
  const DWORD high = (DWORD{TARVOK_VERSION_MAJOR} << 16) | TARVOK_VERSION_MINOR;
  const DWORD low = DWORD{TARVOK_VERSION_PATCH} << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  EXPECT_EQ(StringValue(block, L"FileVersion"), Wide(TARVOK_VERSION_TEXT));
  EXPECT_EQ(StringValue(block, L"ProductVersion"), Wide(TARVOK_VERSION_TEXT));
  EXPECT_EQ(StringValue(block, L"FileDescription"), L"Tarvok loudspeaker-correction audio effect");
  EXPECT_EQ(StringValue(block, L"OriginalFilename"), L"TARVOKQXAPO.dll");
}

}  // namespace
