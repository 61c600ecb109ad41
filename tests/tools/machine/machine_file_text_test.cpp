// A machine file changed by a command keeps what its user wrote: each case loads a hand-written
// file, changes the registry as a command would, and expects the file's own text with only the
// lines of the change altered.
#include "tools/machine/machine_file_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

namespace tarvok {
namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";

void SetDword(const WCHAR* path, const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(key);
}

void DeleteValue(const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
  RegCloseKey(key);
}

struct TextCase {
  const char* name;
  std::string original;               // the file as its user left it (after the header)
  std::function<void()> change;       // what the command did to the registry
  std::string expected;               // the file written back (after the header)
};

class MachineFileText : public ::testing::TestWithParam<TextCase> {};

// Loads `bytes`, applies the change and returns what would be written.
std::string AfterChange(const std::string& bytes, const std::function<void()>& change) {
  platform::registry::Reset();
  platform::registry::ImportError error;
  EXPECT_TRUE(platform::registry::ImportText(bytes, &error)) << error.line << ": " << error.message;
  change();
  return PatchedMachineText(bytes, platform::registry::ExportText());
}

TEST_P(MachineFileText, ChangesOnlyTheLinesOfTheChange) {
  const TextCase& c = GetParam();
  const std::string written = AfterChange(kHeader + c.original, c.change);
  EXPECT_EQ(written, kHeader + c.expected);
  // Whatever the text, it reads back as the registry the command left.
  const std::string wanted = platform::registry::ExportText();
  platform::registry::Reset();
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(written, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(platform::registry::ExportText(), wanted);
}

const TextCase kCases[] = {
    {"ChangedValueInPlace",
     "; my settings\n[HKEY_LOCAL_MACHINE\\S]\n; off at night\n\"B\"=dword:00000000\n\"A\"=dword:00000001\n",
     [] { SetDword(WIDE("S"), WIDE("B"), 1); },
     "; my settings\n[HKEY_LOCAL_MACHINE\\S]\n; off at night\n\"B\"=dword:00000001\n\"A\"=dword:00000001\n"},
    {"NewValueAtTheEndOfItsSection",
     "[HKLM\\S]\n\"B\"=dword:00000000\n\n; the next key\n[HKLM\\T]\n\"C\"=dword:00000002\n",
     [] { SetDword(WIDE("S"), WIDE("A"), 7); },
     "[HKLM\\S]\n\"B\"=dword:00000000\n\"A\"=dword:00000007\n\n; the next key\n[HKLM\\T]\n\"C\"=dword:00000002\n"},
    {"NewKeyAtTheEnd",
     "[HKLM\\S]\n\"B\"=dword:00000000\n",
     [] { SetDword(WIDE("S\\New\\Deep"), WIDE("X"), 3); },
     "[HKLM\\S]\n\"B\"=dword:00000000\n\n[HKEY_LOCAL_MACHINE\\S\\New\\Deep]\n\"X\"=dword:00000003\n\n"},
    {"DeletedValueLinesGoCommentsStay",
     "[HKLM\\S]\n; about B\n\"B\"=hex:01,02,\\\n  03\n\"A\"=dword:00000001\n",
     [] { DeleteValue(WIDE("S"), WIDE("B")); },
     "[HKLM\\S]\n; about B\n\"A\"=dword:00000001\n"},
    {"DeletedKeyTakesItsSubkeysSections",
     "[HKLM\\S]\n\"A\"=dword:00000001\n\n[HKLM\\S\\Gone]\n\"G\"=dword:00000001\n\n[HKLM\\S\\Gone\\Below]\n\"H\"=dword:00000001\n",
     [] { ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, WIDE("S\\Gone")), ERROR_SUCCESS); },
     "[HKLM\\S]\n\"A\"=dword:00000001\n\n"},
    {"ValueSetTwiceChangesWhereItCounts",
     "[HKLM\\S]\n\"A\"=dword:00000001\n[HKLM\\S]\n\"A\"=dword:00000002\n",
     [] { SetDword(WIDE("S"), WIDE("A"), 5); },
     "[HKLM\\S]\n\"A\"=dword:00000001\n[HKLM\\S]\n\"A\"=dword:00000005\n"},
    {"KeyDeletedInTheFileGetsANewSection",
     "[HKLM\\S]\n\"A\"=dword:00000001\n[-HKLM\\S]\n[HKLM\\S\\Sub]\n",
     [] { SetDword(WIDE("S"), WIDE("B"), 2); },
     "[HKLM\\S]\n\"A\"=dword:00000001\n[-HKLM\\S]\n[HKLM\\S\\Sub]\n\n[HKEY_LOCAL_MACHINE\\S]\n\"B\"=dword:00000002\n\n"},
    {"LastLineWithoutLineEnd",
     "[HKLM\\S]\n\"A\"=dword:00000001",
     [] { SetDword(WIDE("T"), WIDE("B"), 2); },
     "[HKLM\\S]\n\"A\"=dword:00000001\n\n[HKEY_LOCAL_MACHINE\\T]\n\"B\"=dword:00000002"},
    {"CaseOfNamesIsTheFilesOwn",
     "[hklm\\s]\n\"tarvokenabled\"=dword:00000001\n",
     [] { SetDword(WIDE("S"), WIDE("TarvokEnabled"), 0); },
     "[hklm\\s]\n\"tarvokenabled\"=dword:00000000\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MachineFileText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

TEST(MachineFileEncoding, Utf16WithCrLfStaysSo) {
  const std::string original = Utf16("Windows Registry Editor Version 5.00\r\n\r\n; note\r\n[HKLM\\S]\r\n\"A\"=dword:00000001\r\n");
  const std::string written = AfterChange(original, [] { SetDword(WIDE("S"), WIDE("A"), 2); });
  EXPECT_EQ(written, Utf16("Windows Registry Editor Version 5.00\r\n\r\n; note\r\n[HKLM\\S]\r\n\"A\"=dword:00000002\r\n"));
}

TEST(MachineFileEncoding, Utf8ByteOrderMarkStays) {
  const std::string original = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[HKLM\\S]\n\"A\"=dword:00000001\n";
  const std::string written = AfterChange(original, [] { SetDword(WIDE("S"), WIDE("A"), 2); });
  EXPECT_EQ(written, "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[HKLM\\S]\n\"A\"=dword:00000002\n");
}

// The old format keeps text values in 8 bits: new lines in the new format's terms would not
// read back the same, so the whole export is written.
TEST(MachineFileEncoding, OldFormatIsWrittenWhole) {
  const std::string original = "REGEDIT4\n\n; note\n[HKLM\\S]\n\"A\"=dword:00000001\n";
  const std::string written = AfterChange(original, [] { SetDword(WIDE("S"), WIDE("A"), 2); });
  EXPECT_EQ(written, platform::registry::ExportText());
}

}  // namespace
}  // namespace tarvok
