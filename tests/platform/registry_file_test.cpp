// Registry files: import of every supported form and encoding, rejection of malformed files
// with their line number (and nothing applied), export, and export/import round trips.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"
#include "platform/win32.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<BYTE>;

// One value of the tree, with the full path of its key, as read back through the Reg* API.
struct Entry {
  // Starts with the short root name that Snapshot passes in, HKCR or HKLM.
  WideString key;
  WideString name;  // "<key>" marks a key without values
  DWORD type;
  Bytes data;
  // Snapshots are compared as vectors of entries, so the order of enumeration counts as well as
  // the contents.
  bool operator==(const Entry&) const = default;
};

// Appends the values of `key` and then walks its subkeys depth first. It recurses once per level,
// so it suits the shallow trees of the round-trip tests and not the deep ones, which are checked
// by other means. It returns void because ASSERT_EQ needs that.
void Collect(HKEY key, const WideString& path, std::vector<Entry>* out) {
  bool anyValue = false;
  for (DWORD i = 0;; ++i) {
    WCHAR name[512];
    DWORD nameLength = 512, type = 0, size = 0;
    // The first call gets the name, type and size; the second, with a buffer of that size, gets
    // the data.
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    Bytes data(size);
    DWORD dataSize = size;
    // The length is both input and output: the first call replaced the capacity with the length of
    // the name, so it has to be set back before the next call.
    nameLength = 512;
    EXPECT_EQ(RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &dataSize), ERROR_SUCCESS);
    out->push_back({path, WideString(name, nameLength), type, data});
    anyValue = true;
  }
  // Without this marker a key that holds no values would leave no trace of its own, and losing an
  // empty key in a round trip would go unnoticed.
  if (!anyValue) out->push_back({path, WIDE("<key>"), 0, {}});
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, &child), ERROR_SUCCESS);
    Collect(child, path + WIDE("\\") + WideString(name, length), out);
    RegCloseKey(child);
  }
}

// Reads both roots the tests write to, in a fixed order, so that two snapshots of equal trees
// compare equal.
std::vector<Entry> Snapshot() {
  std::vector<Entry> entries;
  Collect(HKEY_CLASSES_ROOT, WIDE("HKCR"), &entries);
  Collect(HKEY_LOCAL_MACHINE, WIDE("HKLM"), &entries);
  return entries;
}

// The bytes of a text as the registry stores them, low byte first: "A" becomes 41 00 00 00 with
// its terminator and 41 00 without. The text may contain NULs itself, since the size comes from
// the string and not from a search for its end.
Bytes Wide(WideString text, bool terminate = true) {
  if (terminate) text.push_back(0);
  Bytes bytes(text.size() * 2);
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Low byte first, so 42 becomes 2A 00 00 00.
Bytes Dword(DWORD v) { return Bytes{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

// Creates the missing keys on the path too. The caller closes the handle. A failure is recorded
// but does not stop the test, and the result is then null.
HKEY CreateKey(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  return key;
}

// A null or empty name addresses the key's default value.
void Set(HKEY key, const WCHAR* name, DWORD type, const Bytes& data) {
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
}

// The value's type and bytes, or type REG_NONE with no bytes when it cannot be read.
std::pair<DWORD, Bytes> Read(HKEY root, const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {REG_NONE, {}};
  DWORD type = REG_NONE, size = 0;
  Bytes data;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  } else {
    // A missing value therefore looks the same as an existing REG_NONE value without bytes. Where
    // the difference matters, as for "None" in the import test, the test queries the key directly.
    type = REG_NONE;
  }
  RegCloseKey(key);
  return {type, data};
}

bool KeyExists(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// "\\k\\k..." for a key path `count` levels below a root.
std::string Levels(std::size_t count) {
  // Levels(2) gives "\k\k". The leading backslash lets the result follow a root name directly.
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "\\k";
  return path;
}

// Runs `work` on a thread with a small stack, where a walk that recurses once per level of a
// deep tree would overflow.
template <typename Work>
void OnSmallStack(Work work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 128 KiB spread over the 3000 levels of the deep test leaves about 43 bytes per level, less
  // than a recursive call with its locals needs.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // `work` travels as the untyped argument and is cast back inside.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  (*static_cast<Work*>(argument))();
                  return nullptr;
                },
                &work),
            0);
  // `work` lives in this function's frame, so the thread has to end before the function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

class RegistryFileTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is emptied before and after each test.
  void SetUp() override { platform::registry::Reset(); }
  void TearDown() override { platform::registry::Reset(); }
};

// A tree with every kind of value and name the format must carry.
void BuildVariedTree() {
  HKEY settings = CreateKey(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings"));
  Set(settings, WIDE("TarvokEnabled"), REG_DWORD, Dword(1));
  Set(settings, WIDE("3DSoundTarget"), REG_DWORD, Dword(0xFFFFFFFF));
  Set(settings, WIDE(""), REG_SZ, Wide(WIDE("default text")));
  // Quotes and backslashes need escaping in the name as well as in the data, and a backslash
  // before the closing quote is the easiest one to misread.
  Set(settings, WIDE("Quote \"and\" back\\slash"), REG_SZ, Wide(WIDE("C:\\Path\\\"quoted\"\\")));
  Set(settings, WIDE("Unicode Ünïcødé ♪"), REG_SZ, Wide(WIDE("Grüße 🎵")));
  Set(settings, WIDE("expand"), REG_EXPAND_SZ, Wide(WIDE("%SystemRoot%\\System32")));
  // The length is given because the literal contains NULs. Its 8 characters plus the terminator
  // added by Wide make the double NUL that ends a REG_MULTI_SZ list.
  Set(settings, WIDE("multi"), REG_MULTI_SZ, Wide(WideString(WIDE("one\0two\0"), 8)));
  Set(settings, WIDE("qword"), REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // 300 bytes do not fit on one line of the export, so this value exercises the continuation
  // lines.
  Bytes longBlob(300);
  for (std::size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<BYTE>(i * 7);
  Set(settings, WIDE("blob"), REG_BINARY, longBlob);
  Set(settings, WIDE("empty blob"), REG_BINARY, {});
  Set(settings, WIDE("none"), REG_NONE, Bytes{0xAB});
  // A type number without a name of its own has to come back unchanged.
  Set(settings, WIDE("odd type"), 0x12345, Bytes{1});
  // Three bytes are no complete number, so the dword form cannot express this value; its length
  // must survive along with its type.
  Set(settings, WIDE("short dword"), REG_DWORD, Bytes{1, 2, 3});
  // A quoted string is imported with a terminator. Written in that form, this value would come
  // back two bytes longer.
  Set(settings, WIDE("unterminated"), REG_SZ, Wide(WIDE("abc"), false));
  // The file format is made of lines and the import rejects an escape such as \n, so a text with a
  // line break cannot be carried as a quoted string.
  Set(settings, WIDE("line break data"), REG_SZ, Wide(WIDE("two\r\nlines")));
  Set(settings, WIDE("inner null"), REG_SZ, Wide(WideString(WIDE("a\0b"), 3)));
  RegCloseKey(settings);
  // "Software" and the "SOFTWARE" used above are the same key, because names compare without case.
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, WIDE("Software\\Empty Key")));
  // The first closing bracket on this key's line belongs to the name and does not end it.
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, WIDE("Software\\bracket]name")));
  HKEY clsid = CreateKey(HKEY_CLASSES_ROOT, WIDE("CLSID\\{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}\\InprocServer32"));
  Set(clsid, nullptr, REG_SZ, Wide(WIDE("/opt/tarvok/TARVOKQXAPO.so")));
  Set(clsid, WIDE("ThreadingModel"), REG_SZ, Wide(WIDE("Both")));
  RegCloseKey(clsid);
  // A value directly on a root, with no subkey in its path.
  Set(HKEY_LOCAL_MACHINE, WIDE("value on the root"), REG_DWORD, Dword(5));
}

TEST_F(RegistryFileTest, ExportThenImportReproducesTheTree) {
  BuildVariedTree();
  const std::vector<Entry> before = Snapshot();
  const std::string text = platform::registry::ExportText();
  platform::registry::Reset();
  // Proves that Reset emptied the tree; otherwise the comparison after the import would hold even
  // if the import did nothing.
  ASSERT_NE(Snapshot(), before);
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(text, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(Snapshot(), before);
  // Exporting the imported tree must give the same text again, so spelling and order are kept too,
  // not just the values.
  EXPECT_EQ(platform::registry::ExportText(), text);
}

TEST_F(RegistryFileTest, ExportWritesTheFamiliarForms) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, WIDE("Software\\Zeta"));
  Set(key, WIDE("n"), REG_DWORD, Dword(42));
  Set(key, WIDE("s"), REG_SZ, Wide(WIDE("a\"b\\c")));
  // 40 bytes at two digits and a comma each take about 120 characters, more than the line limit
  // checked below, so this value has to wrap.
  Set(key, WIDE("b"), REG_BINARY, Bytes(40, 0xAB));
  Set(key, WIDE("q"), REG_QWORD, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  Set(key, nullptr, REG_SZ, Wide(WIDE("d")));
  RegCloseKey(key);
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, WIDE("Software\\alpha")));
  // Asked for as SOFTWARE although the key was created as Software: the path is matched without
  // case, and the export below shows the spelling of the creation.
  const std::string text = platform::registry::ExportText("HKEY_LOCAL_MACHINE\\SOFTWARE");
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_NE(text.find("\"n\"=dword:0000002a\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"s\"=\"a\\\"b\\\\c\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"d\"\r\n"), std::string::npos);
  // A long list is continued with a backslash; no line is wider than the system's editor's.
  EXPECT_NE(text.find("\"b\"=hex:ab,ab,"), std::string::npos);
  EXPECT_NE(text.find(",\\\r\n  ab,"), std::string::npos);
  std::istringstream lines(text);
  // getline splits at the line feed and leaves the carriage return in the line, so 81 allows 80
  // visible characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 81u) << line;
  // Keys in case-insensitive order, below the requested path only.
  const auto alpha = text.find("[HKEY_LOCAL_MACHINE\\Software\\alpha]");
  const auto zeta = text.find("[HKEY_LOCAL_MACHINE\\Software\\Zeta]");
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(zeta, std::string::npos);
  // alpha was created second, and in plain character order 'Z' comes before 'a'. Only an order
  // that ignores case puts alpha first.
  EXPECT_LT(alpha, zeta);
  EXPECT_EQ(text.find("HKEY_CLASSES_ROOT"), std::string::npos);
  // A path that does not exist exports nothing but the header.
  EXPECT_EQ(platform::registry::ExportText("HKEY_LOCAL_MACHINE\\Nothing"),
            "Windows Registry Editor Version 5.00\r\n\r\n");
}

// Besides the value forms, this has a comment, blanks around an equals sign, a continued hex list,
// the short root name HKLM, and both deletions: "Gone"=- for a value and [-...] for a key. The
// deletions prove something only if their targets exist, so the test creates those first.
const char kSample[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]\r\n"
    "\"TarvokEnabled\"=dword:00000001\r\n"
    "\"3DSoundTarget\" = dword:ffffffff\r\n"
    "@=\"default\"\r\n"
    "\"Path\"=\"C:\\\\dir\\\\\\\"x\\\"\"\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "    03,ff\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Q\"=hex(b):08,07,06,05,04,03,02,01\r\n"
    "\"None\"=hex(0):\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKLM\\SOFTWARE\\Short]\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID]\r\n";

TEST_F(RegistryFileTest, ImportUnderstandsEveryForm) {
  // With a subkey below it, so that the deletion in the sample has to remove a whole subtree.
  HKEY old = CreateKey(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Old\\Deeper"));
  RegCloseKey(old);
  HKEY settings = CreateKey(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings"));
  Set(settings, WIDE("Gone"), REG_DWORD, Dword(1));
  RegCloseKey(settings);

  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(kSample, &error)) << error.line << ": " << error.message;
  const WCHAR* path = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("TarvokEnabled")), std::make_pair(REG_DWORD, Dword(1)));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("3DSoundTarget")), std::make_pair(REG_DWORD, Dword(0xFFFFFFFF)));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, nullptr), std::make_pair(REG_SZ, Wide(WIDE("default"))));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("Path")), std::make_pair(REG_SZ, Wide(WIDE("C:\\dir\\\"x\""))));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("Blob")), std::make_pair(REG_BINARY, (Bytes{1, 2, 3, 0xFF})));
  // The pairs 25 00, 41 00, 25 00, 00 00 are the UTF-16 characters %, A, % and the terminator.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("Expand")), std::make_pair(REG_EXPAND_SZ, Wide(WIDE("%A%"))));
  // Four characters plus the terminator from Wide are the ten bytes listed in the sample.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("Multi")),
            std::make_pair(REG_MULTI_SZ, Wide(WideString(WIDE("a\0b\0"), 4))));
  // The bytes of hex(b) are stored in the order they are written, without being turned into a
  // number first.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("Q")), std::make_pair(REG_QWORD, (Bytes{8, 7, 6, 5, 4, 3, 2, 1})));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, WIDE("None")), std::make_pair(REG_NONE, Bytes{}));
  DWORD size = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, WIDE("None"), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);  // exists, empty
  // The deletion removed the value but left its key and the other values in place.
  EXPECT_EQ(RegQueryValueExW(key, WIDE("Gone"), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Short")));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Old")));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, WIDE("CLSID")));
}

// Puts the byte-order mark in front and a zero byte after each character. That is correct UTF-16LE
// for ASCII only, so other characters have to be appended as bytes by the caller.
std::string Utf16File(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

TEST_F(RegistryFileTest, ImportAcceptsEachEncoding) {
  const std::string body = "[HKEY_LOCAL_MACHINE\\Enc]\r\n\"s\"=\"v\"\r\n\"e\"=hex(2):41,00,00,00\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    Bytes expand;  // what hex(2) becomes
  };
  // The same key and values in each case. Hex text is given in the encoding of the format: two
  // bytes per character in version 5.00, one in REGEDIT4, where it is widened on import.
  const std::vector<Case> cases = {
      {"UTF-16LE with byte-order mark", Utf16File("Windows Registry Editor Version 5.00\r\n\r\n" + body), Wide(WIDE("A"))},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n" + body, Wide(WIDE("A"))},
      {"UTF-8, LF line ends", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Enc]\n\"s\"=\"v\"\n"
                              "\"e\"=hex(2):41,00,00,00\n",
       Wide(WIDE("A"))},
      // The old format keeps text in 8-bit characters: "A" then "B" and a terminator.
      {"REGEDIT4", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Enc]\r\n\"s\"=\"v\"\r\n\"e\"=hex(2):41,42,00\r\n",
       Wide(WIDE("AB"))},
  };
  for (const Case& c : cases) {
    // Without this, the values of the previous case would satisfy the checks of a case that
    // imported nothing.
    platform::registry::Reset();
    platform::registry::ImportError error;
    ASSERT_TRUE(platform::registry::ImportText(c.bytes, &error)) << c.what << ": " << error.line << " " << error.message;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Enc"), WIDE("s")), std::make_pair(REG_SZ, Wide(WIDE("v")))) << c.what;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Enc"), WIDE("e")), std::make_pair(REG_EXPAND_SZ, c.expand)) << c.what;
  }
  // Non-ASCII text survives the UTF-16 form.
  std::string bytes = Utf16File("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\U]\r\n\"x\"=\"");
  // The explicit length keeps the zero byte, at which a plain literal would end.
  bytes += std::string("\xE9\x00", 2);  // U+00E9 in UTF-16LE
  // The closing quote, carriage return and line feed, two bytes each, complete the line that was
  // left open above.
  bytes += std::string("\"\0\r\0\n\0", 6);
  // The error argument may be null when the caller does not want the details.
  ASSERT_TRUE(platform::registry::ImportText(bytes, nullptr));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("U"), WIDE("x")).second, Wide(WIDE("\u00e9")));
}

// A value continued over several lines reads as its lines joined: each continued line without
// its last backslash, each continuation line trimmed. So a byte may be split over two lines, a
// backslash left at a line's end may be taken away by a later (empty) line, and a ';' ends the
// data even when the comment continues. Each file in each line-end style and encoding.
TEST_F(RegistryFileTest, ContinuedValuesReadAsTheirLinesJoined) {
  struct Case {
    const char* what;
    std::string value;  // the value line(s), "\n" between lines
    const WCHAR* name;
    DWORD type;
    Bytes data;
    int lastLine;  // of the value, in a file where it starts at line 3
  };
  // The kept backslash, step by step: the first line ends in two backslashes and loses one,
  // leaving "01,\". The empty line adds nothing, so the joined text still ends in a backslash,
  // loses it and continues with "02", which gives "01,02" and a last line of 5. In the split byte,
  // "01,0" and "2,03" join to "01,02,03". In the continued comment, "03,04" becomes part of the
  // comment and adds no data.
  const std::vector<Case> cases = {
      {"as the export wraps", "\"v\"=hex:01,02,\\\n  03,04,\\\n  05", WIDE("v"), REG_BINARY, {1, 2, 3, 4, 5}, 5},
      {"a byte split over two lines", "\"v\"=hex:01,0\\\n2,03", WIDE("v"), REG_BINARY, {1, 2, 3}, 4},
      {"data only on the continuation lines", "\"v\"=hex:\\\n  0a,\\\n  0b", WIDE("v"), REG_BINARY, {0x0A, 0x0B}, 5},
      {"a kept backslash taken by an empty line", "\"v\"=hex:01,\\\\\n\n02", WIDE("v"), REG_BINARY, {1, 2}, 5},
      {"blanks before the backslash", "\"v\"=hex:01 , \\\n  02 ", WIDE("v"), REG_BINARY, {1, 2}, 4},
      {"a comment that continues", "\"v\"=hex:01,02 ; note \\\n03,04", WIDE("v"), REG_BINARY, {1, 2}, 4},
      {"a typed value over three lines", "\"e\"=hex(2):41,00,\\\n  42,00,\\\n  00,00", WIDE("e"), REG_EXPAND_SZ, Wide(WIDE("AB")), 5},
      {"the head split over two lines", "\"v\"=he\\\nx:07,\\\n08", WIDE("v"), REG_BINARY, {7, 8}, 5},
      {"a name continued", "\"lo\\\nng\"=hex:09", WIDE("long"), REG_BINARY, {9}, 4},
      {"a string continued", "\"v\"=\"ab\\\ncd\"", WIDE("v"), REG_SZ, Wide(WIDE("abcd")), 4},
  };
  for (const Case& c : cases) {
    for (const bool crlf : {false, true}) {
      for (const bool utf16 : {false, true}) {
        std::string text = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Joined]\n" + c.value + "\n\"after\"=dword:1\n";
        if (crlf) {
          std::string withCr;
          // The line breaks inside the case's value are converted too, so a continued value is
          // also read with a carriage return after its backslash.
          for (char ch : text) withCr += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
          text = withCr;
        }
        const std::string bytes = utf16 ? Utf16File(text) : text;
        const std::string form = std::string(c.what) + (crlf ? ", CRLF" : ", LF") + (utf16 ? ", UTF-16" : ", UTF-8");
        platform::registry::Reset();
        platform::registry::FileText parsed;
        platform::registry::ImportError error;
        // Parsed on its own first, because line numbers, encoding and line-end style can be seen
        // in the parsed text but not in the registry after an import.
        ASSERT_TRUE(platform::registry::ParseText(bytes, &parsed, &error)) << form << ": " << error.line << " " << error.message;
        // The key, the tested value and "after". A continued value is one entry however many lines
        // it covers, and the header is none.
        ASSERT_EQ(parsed.entries.size(), 3u) << form;
        EXPECT_EQ(parsed.entries[1].line, 3) << form;
        EXPECT_EQ(parsed.entries[1].lastLine, c.lastLine) << form;
        EXPECT_EQ(parsed.entries[2].line, c.lastLine + 1) << form;
        EXPECT_EQ(parsed.utf16, utf16) << form;
        EXPECT_EQ(parsed.crlf, crlf) << form;
        ASSERT_TRUE(platform::registry::ImportText(bytes, &error)) << form << ": " << error.line << " " << error.message;
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Joined"), c.name), std::make_pair(c.type, c.data)) << form;
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Joined"), WIDE("after")), std::make_pair(DWORD{REG_DWORD}, Dword(1))) << form;
      }
    }
  }
}

// The export in pieces, as a file is written while it is made: the same text, each piece whole
// lines, none much longer than a block (a large value is never one piece), and a failed write
// stops it.
TEST_F(RegistryFileTest, TheExportInPiecesIsTheWholeExport) {
  BuildVariedTree();
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, WIDE("Large"));
  // One MiB of data becomes more than 3 MB of hex text, nearly the whole export. A longest piece
  // below a tenth of the export is therefore possible only if this value is split.
  Set(key, WIDE("blob"), REG_BINARY, Bytes(1 << 20, 0x5A));
  RegCloseKey(key);
  const std::string whole = platform::registry::ExportText();
  std::string joined;
  std::size_t pieces = 0, longest = 0;
  ASSERT_TRUE(platform::registry::ExportText("", [&](std::string_view piece) {
    // Checked on each piece, because joining the pieces would hide a line cut in two.
    EXPECT_TRUE(piece.ends_with("\r\n"));
    joined += piece;
    ++pieces;
    longest = std::max(longest, piece.size());
    return true;
  }));
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 10u);
  EXPECT_LT(longest, whole.size() / 10);
  // The form that takes a callback must honour the path in the same way as the one that returns a
  // string.
  const std::string below = platform::registry::ExportText("HKEY_LOCAL_MACHINE\\SOFTWARE");
  joined.clear();
  ASSERT_TRUE(platform::registry::ExportText("HKEY_LOCAL_MACHINE\\SOFTWARE", [&](std::string_view piece) {
    joined += piece;
    return true;
  }));
  EXPECT_EQ(joined, below);
  int calls = 0;
  EXPECT_FALSE(platform::registry::ExportText("", [&](std::string_view) {
    ++calls;
    return false;
  }));
  // The first false ends the export; no later piece is offered to a writer that has already
  // failed.
  EXPECT_EQ(calls, 1);
}

// A machine file with a large value, read from disk in blocks: the same tree as from memory, in
// either encoding, and the export of it the same bytes as the file it came from.
TEST_F(RegistryFileTest, ALargeValueImportsFromAFileInEitherEncoding) {
  Bytes large(3 << 20);
  // i * 131 alone repeats every 256 bytes, so a lost or doubled 4096-byte stretch would go
  // unnoticed in the pattern. Adding i >> 12 makes neighbouring stretches differ.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 131 + (i >> 12));
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, WIDE("Large"));
  Set(key, WIDE("blob"), REG_BINARY, large);
  // The last letter takes two bytes in UTF-8 and one unit in UTF-16, so the two encodings of the
  // file differ in more than zero bytes.
  Set(key, WIDE("text"), REG_SZ, Wide(WIDE("caf\u00e9")));
  RegCloseKey(key);
  const std::vector<Entry> before = Snapshot();
  const std::string exported = platform::registry::ExportText();
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/tarvok_registry_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/large.reg";
  for (const bool utf16 : {false, true}) {
    std::string bytes = exported;
    if (utf16) {
      const WideString wide = platform::Utf8ToUtf16(exported);
      bytes = "\xFF\xFE";
      // Low byte first, to match the mark written above. The braces build a string of exactly two
      // characters, so a zero byte is kept.
      for (WCHAR c : wide) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    }
    {
      std::ofstream file(path, std::ios::binary);
      file << bytes;
      // A write that failed, on a full disk for example, stops the test here and is not mistaken
      // for an import error. The end of the scope closes the file before it is read.
      ASSERT_TRUE(file.flush());
    }
    platform::registry::Reset();
    platform::registry::ImportError error;
    ASSERT_TRUE(platform::registry::ImportFile(path, &error)) << utf16 << ": " << error.line << " " << error.message;
    EXPECT_EQ(Snapshot(), before) << utf16;
    // The export does not depend on the encoding of the imported file: the UTF-16 file also leads
    // back to the original text.
    EXPECT_EQ(platform::registry::ExportText(), exported) << utf16;
  }
  // rmdir removes only an empty folder, so the file goes first.
  std::remove(path.c_str());
  rmdir(folder);
}

TEST_F(RegistryFileTest, MalformedFilesAreRejectedWithTheirLineAndNothingApplied) {
  const std::string header = "Windows Registry Editor Version 5.00\r\n";
  // Valid on its own. Were lines applied as they are read, the key Applied would exist by the time
  // a later line fails, and the loop below would find it.
  const std::string good = "[HKEY_LOCAL_MACHINE\\Applied]\r\n\"v\"=dword:00000001\r\n";  // lines 2-3
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const std::vector<Case> cases = {
      {"missing header", "[HKEY_LOCAL_MACHINE\\Applied]\r\n", 1},
      {"wrong header", "Windows Registry Editor Version 4.00\r\n" + good, 1},
      {"key without closing bracket", header + good + "[HKEY_LOCAL_MACHINE\\X\r\n", 4},
      {"unknown root", header + good + "[HKEY_CURRENT_USER\\X]\r\n", 4},
      {"empty key name", header + good + "[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n", 4},
      {"deleting a root", header + good + "[-HKEY_LOCAL_MACHINE]\r\n", 4},
      {"value before any key", header + "\"v\"=dword:1\r\n" + good, 2},
      {"value under a deleted key", header + good + "[-HKEY_LOCAL_MACHINE\\Z]\r\n\"v\"=dword:1\r\n", 5},
      {"unterminated name", header + good + "\"v=dword:1\r\n", 4},
      {"missing equals sign", header + good + "\"v\" dword:1\r\n", 4},
      {"unterminated string", header + good + "\"v\"=\"abc\r\n", 4},
      {"unknown escape", header + good + "\"v\"=\"a\\nb\"\r\n", 4},
      {"text after a string", header + good + "\"v\"=\"a\" x\r\n", 4},
      {"dword too long", header + good + "\"v\"=dword:123456789\r\n", 4},
      {"dword not hexadecimal", header + good + "\"v\"=dword:0000000g\r\n", 4},
      {"empty dword", header + good + "\"v\"=dword:\r\n", 4},
      {"bad hex byte", header + good + "\"v\"=hex:01,zz\r\n", 4},
      {"three-digit hex byte", header + good + "\"v\"=hex:001\r\n", 4},
      {"hex ending in a comma", header + good + "\"v\"=hex:01,\r\n", 4},
      {"bad hex type", header + good + "\"v\"=hex(q):01\r\n", 4},
      {"hex without colon", header + good + "\"v\"=hex 01\r\n", 4},
      {"unknown data type", header + good + "\"v\"=word:1\r\n", 4},
      {"text after deletion", header + good + "\"v\"=- x\r\n", 4},
      {"stray text", header + good + "hello\r\n", 4},
      {"continuation at the end", header + good + "\"v\"=hex:01,\\\r\n", 4},
      {"bad line after a continuation", header + good + "\"v\"=hex:01,\\\r\n  02\r\nhello\r\n", 6},
      {"invalid UTF-8", header + good + "\"v\"=\"\xC3\x28\"\r\n", 4},
      // The encoding is judged before any line, as if the whole text were decoded first.
      {"invalid UTF-8 after a bad line", header + good + "hello\r\n\"v\"=\"\xC3\x28\"\r\n", 5},
      {"a bad byte on a line, then more", header + good + "\"v\"=hex:01,\\\r\n  0g,\\\r\n  02\r\nhello\r\n", 4},
      {"a bad byte, then a continuation at the end", header + good + "\"v\"=hex:zz,\\\r\n  02,\\", 4},
      {"a byte split into three digits", header + good + "\"v\"=hex:01,0\\\r\n12\r\n", 4},
      {"a line after a continued value", header + good + "\"v\"=hex:01,\\\r\n  02,\\\r\n  03\r\nhello\r\n", 7},
      {"UTF-16 of an odd length", Utf16File(header + good + "hello\r\n") + "x", 0},
      {"NUL in a key name", header + good + "[HKEY_LOCAL_MACHINE\\A\0B]\r\n"s, 4},
      {"deleting a root through a NUL name", header + good + "[-HKEY_LOCAL_MACHINE\\\0]\r\n"s, 4},
      {"NUL in a value name", header + good + "\"a\0b\"=dword:1\r\n"s, 4},
      {"key name of 256 characters", header + good + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\r\n", 4},
      {"513 levels", header + good + "[HKEY_LOCAL_MACHINE" + Levels(513) + "]\r\n", 4},
      {"100,000 levels", header + good + "[HKEY_LOCAL_MACHINE" + Levels(100000) + "]\r\n", 4},
  };
  for (const Case& c : cases) {
    // Each case needs an empty tree, or a key applied by one case would be blamed on the next.
    platform::registry::Reset();
    platform::registry::ImportError error;
    EXPECT_FALSE(platform::registry::ImportText(c.text, &error)) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
    EXPECT_FALSE(error.message.empty()) << c.what;
    // The message has to fit on one line of output.
    EXPECT_EQ(error.message.find('\n'), std::string::npos) << c.what;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, WIDE("Applied"))) << c.what;
  }
}

TEST_F(RegistryFileTest, FilesRoundTripOnDisk) {
  BuildVariedTree();
  const std::vector<Entry> before = Snapshot();
  char pattern[] = "/tmp/tarvok_registry_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/machine.reg";
  {
    std::ofstream file(path, std::ios::binary);
    file << platform::registry::ExportText();
    ASSERT_TRUE(file.flush());
  }
  platform::registry::Reset();
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportFile(path, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(Snapshot(), before);

  EXPECT_FALSE(platform::registry::ImportFile(std::string(pattern) + "/missing.reg", &error));
  EXPECT_EQ(error.line, 0);
  std::remove(path.c_str());
  rmdir(pattern);
}

TEST_F(RegistryFileTest, ARejectedRootDeletionLeavesTheRootAlone) {
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Kept")));
  // The s suffix keeps the NUL and what follows it in the string. Cut off at the NUL, the key name
  // would be empty, and an empty name can mean the key itself, here the whole root.
  const std::string text = "Windows Registry Editor Version 5.00\r\n[-HKEY_LOCAL_MACHINE\\\0]\r\n"s;
  platform::registry::ImportError error;
  EXPECT_FALSE(platform::registry::ImportText(text, &error));
  EXPECT_EQ(error.line, 2);
  // Checks a key below the root, since the loss of the root's contents is the damage that such a
  // deletion would do.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Kept")));
}

TEST_F(RegistryFileTest, The512thLevelAndLongestNamesAreAccepted) {
  const std::string longest(255, 'n');
  // 511 levels of "k" and the long name make 512 levels, with 255 characters in the last. Both are
  // exactly at the limit: the malformed files include 513 levels and a name of 256 characters.
  const std::string text = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE" + Levels(511) + "\\" +
                           longest + "]\r\n\"v\"=dword:00000007\r\n";
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(text, &error)) << error.line << ": " << error.message;
  WideString path;
  // Each "k" brings its own separator, so the long name can be appended directly.
  for (int i = 0; i < 511; ++i) path += WIDE("k\\");
  path += WideString(longest.begin(), longest.end());
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path.c_str(), WIDE("v")), std::make_pair(DWORD{REG_DWORD}, Dword(7)));
}

// A tree far deeper than any file may describe (made through the API), exported, imported back
// level by level, and deleted, all on a small stack.
TEST_F(RegistryFileTest, DeepTreesAreWalkedWithoutRecursion) {
  constexpr int kDepth = 3000;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, WIDE("Deep"));
  // Starts at 1 because "Deep" is the first level; 2999 more make 3000. Each key is created
  // relative to its parent's handle, so no path of the full depth is needed.
  for (int i = 1; i < kDepth; ++i) {
    HKEY child = CreateKey(key, WIDE("k"));
    // The parent is closed only once the child is open, so one handle is held between the steps
    // however deep the tree gets.
    RegCloseKey(key);
    key = child;
  }
  Set(key, WIDE("bottom"), REG_DWORD, Dword(1));
  RegCloseKey(key);
  std::string exported;
  OnSmallStack([&] { exported = platform::registry::ExportText(); });
  std::size_t keyLines = 0;
  // Counts the lines that open with a bracket. The search includes the line end before it, so a
  // bracket inside a line is not counted.
  for (std::size_t at = exported.find("\r\n["); at != std::string::npos; at = exported.find("\r\n[", at + 1)) ++keyLines;
  // Only the bottom key is written: its path makes every key above it.
  EXPECT_EQ(keyLines, 1u);
  EXPECT_NE(exported.find("\"bottom\"=dword:00000001"), std::string::npos);
  // The deletion has to reach the bottom key first and come back up, also without a stack frame
  // per level.
  OnSmallStack([&] { EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, WIDE("Deep")), ERROR_SUCCESS); });
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, WIDE("Deep")));
}

// A key without values is implied by the keys below it and not written: a path 512 levels deep
// of 255-character names is one line, where a line per level would repeat the path above each
// (a 265 KB file became 33.7 MB). A key without values and without subkeys is still written.
TEST_F(RegistryFileTest, ADeepPathIsExportedOnce) {
  const WideString name(255, WIDE('n'));
  WideString path = WIDE("Deep");
  // "Deep" and 511 names of 255 characters, each with a separator, come to 4 + 511 * 256 = 130,820
  // characters.
  for (int level = 1; level < 512; ++level) path += WIDE("\\") + name;
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, path.c_str()));
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, WIDE("EmptyLeaf")));
  const std::string exported = platform::registry::ExportText();
  // Twice the path leaves room for the header and the other key but not for the path a second time
  // along with them, so writing even the parent's line as well would fail here.
  EXPECT_LT(exported.size(), 2 * path.size());
  platform::registry::Reset();
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(exported, &error)) << error.line << ": " << error.message;
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path.c_str()));
  // Nothing below this key implies it, so it survives only if the export writes a line for it.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, WIDE("EmptyLeaf")));
  EXPECT_EQ(platform::registry::ExportText(), exported);
}

// Many values in one key: set, found, deleted and enumerated in creation order.
TEST_F(RegistryFileTest, WideKeysKeepTheirValuesInOrder) {
  std::string text = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Wide]\r\n";
  constexpr int kValues = 20000;
  // Each value holds the last digit of its number, so v17 starts as 7 and v19999 holds 9.
  for (int i = 0; i < kValues; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\r\n";
  // "V17" replaces the data of v17 and adds no second value; the counts checked below depend on
  // that.
  text += "\"V17\"=dword:00000009\r\n\"v5\"=-\r\n";  // names compare without case
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(text, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Wide"), WIDE("v17")), std::make_pair(DWORD{REG_DWORD}, Dword(9)));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Wide"), WIDE("v5")).first, DWORD{REG_NONE});
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Wide"), WIDE("v19999")), std::make_pair(DWORD{REG_DWORD}, Dword(9)));
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, WIDE("Wide"));
  WCHAR name[32];
  DWORD length = 32;
  // With v5 gone, index 5 names v6.
  ASSERT_EQ(RegEnumValueW(key, 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name, length), WIDE("v6"));
  // The call before replaced the capacity with the length of the name.
  length = 32;
  // 19,999 values are left at indexes 0 to 19,998, so index 19,999 is one past the end.
  EXPECT_EQ(RegEnumValueW(key, kValues - 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // A deleted value's place is taken by the next, and the index still finds each by name.
  EXPECT_EQ(RegDeleteValueW(key, WIDE("v0")), ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, WIDE("Wide"), WIDE("v6")), std::make_pair(DWORD{REG_DWORD}, Dword(6)));
  // A value set again after its deletion goes to the end and not back to its old place. The count
  // is 19,999 once more, which makes kValues - 2 the last index.
  Set(key, WIDE("v0"), REG_DWORD, Dword(3));
  length = 32;
  ASSERT_EQ(RegEnumValueW(key, kValues - 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name, length), WIDE("v0"));
  RegCloseKey(key);
}

// Subkeys enumerated index by index through one handle, with changes between the calls: each
// index always names the subkey the key holds there now.
TEST_F(RegistryFileTest, WideKeysEnumerateTheirSubkeysThroughChanges) {
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  constexpr int kKeys = 5000;
  // Adding 100000 gives each number six digits, so the order of the names is also the order of the
  // numbers.
  for (int i = 0; i < kKeys; ++i) text += "[HKEY_LOCAL_MACHINE\\Wide\\k" + std::to_string(100000 + i) + "]\r\n";
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(text, &error)) << error.line << ": " << error.message;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, WIDE("Wide"));
  // Asks through the one handle opened above, so a position remembered between calls would have to
  // notice the changes made in the meantime. An empty result stands for any failure, including an
  // index past the end.
  auto nameAt = [&](DWORD index) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return WideString();
    return WideString(name, length);
  };
  for (DWORD i = 0; i < kKeys; ++i) {
    ASSERT_EQ(nameAt(i), WIDE("k") + platform::Utf8ToUtf16(std::to_string(100000 + i))) << i;
  }
  EXPECT_EQ(nameAt(kKeys), WIDE(""));
  // A key removed before the position reached so far, then one added at the front.
  EXPECT_EQ(nameAt(10), WIDE("k100010"));
  // The removed key stood at index 3, so the later keys move down by one and index 10 now names
  // k100011.
  ASSERT_EQ(RegDeleteKeyW(key, WIDE("k100003")), ERROR_SUCCESS);
  EXPECT_EQ(nameAt(10), WIDE("k100011"));
  EXPECT_EQ(nameAt(11), WIDE("k100012"));
  // "a" sorts before the others and moves them up again: k100012 goes from index 11 to 12.
  RegCloseKey(CreateKey(key, WIDE("a")));
  EXPECT_EQ(nameAt(12), WIDE("k100012"));
  EXPECT_EQ(nameAt(0), WIDE("a"));
  RegCloseKey(key);
}

}  // namespace
