// Stored FFTW wisdom proves itself before FFTW sees it: the seal's version and checksum, and
// every plan line in FFTW's shape with its flags in range. FFTW's own import aborts the process
// on a flags field out of range, so each edit below that is accepted is also imported here.
#include "apo/dsp/wisdom_format.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "apo/dsp/fftw_wisdom.h"
#include "apo/dsp/partitioned_convolver.h"
#include "platform/registry.h"

namespace {

// What FFTW exports after planning a convolver like the engine's.
const std::string& GenuineWisdom() {
  static const std::string text = [] {
    PartitionedConvolver convolver(64, 1024);
    EXPECT_TRUE(convolver.Initialize());
    return ExportWisdom();
  }();
  return text;
}

// The first plan line of `text`, its fields split at spaces ("(name", "id", "#x…", …).
struct PlanLine {
  size_t start, end;               // the line's characters, without its newline
  std::vector<std::string> fields;
};

PlanLine FirstPlanLine(const std::string& text) {
  PlanLine line;
  line.start = text.find("\n  (") + 3;
  line.end = text.find(')', line.start);
  const std::string body = text.substr(line.start, line.end - line.start);
  size_t at = 0;
  while (at <= body.size()) {
    const size_t space = body.find(' ', at);
    line.fields.push_back(body.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return line;
}

// `text` with field `index` of its first plan line replaced by `value`.
std::string WithPlanField(const std::string& text, size_t index, const std::string& value) {
  PlanLine line = FirstPlanLine(text);
  line.fields[index] = value;
  std::string body;
  for (size_t i = 0; i < line.fields.size(); ++i) body += (i == 0 ? "" : " ") + line.fields[i];
  return text.substr(0, line.start) + body + text.substr(line.end);
}

TEST(WisdomFormat, SealedGenuineWisdomIsAcceptedAndGivesBackItsText) {
  const std::string& genuine = GenuineWisdom();
  ASSERT_EQ(genuine.rfind("(fftw-3", 0), 0u);
  ASSERT_EQ(FirstPlanLine(genuine).fields.size(), 9u) << "FFTW's plan lines changed shape";
  const std::string sealed = SealWisdom(genuine);
  EXPECT_EQ(sealed.rfind("TarvokWisdom 1 fnv1a64 ", 0), 0u) << sealed.substr(0, 60);
  std::string text;
  EXPECT_EQ(UnsealWisdom(sealed, &text), WisdomVerdict::kAccepted);
  EXPECT_EQ(text, genuine);
}

TEST(WisdomFormat, ChecksumIsFnv1a64) {
  // Published FNV-1a test vectors.
  EXPECT_EQ(WisdomChecksum(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(WisdomChecksum("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(WisdomChecksum("foobar"), 0x85944171f73967e8ull);
}

TEST(WisdomFormat, EveryDepartureIsRefusedWithItsReason) {
  const std::string& genuine = GenuineWisdom();
  const std::string sealed = SealWisdom(genuine);
  const std::string header = sealed.substr(0, sealed.find('\n') + 1);
  struct Case {
    const char* name;
    std::string stored;
    WisdomVerdict verdict;
  };
  std::string flipped = sealed;
  flipped[header.size() + 20] ^= 1;  // one bit of FFTW's text
  std::string otherDigits = header;
  otherDigits[otherDigits.size() - 2] = otherDigits[otherDigits.size() - 2] == '0' ? '1' : '0';
  const Case cases[] = {
      {"nothing", "", WisdomVerdict::kAbsent},
      {"an earlier version's unsealed text", genuine, WisdomVerdict::kUnversioned},
      {"not wisdom", "not wisdom at all", WisdomVerdict::kUnversioned},
      {"another format version", "TarvokWisdom 2" + sealed.substr(14), WisdomVerdict::kOtherVersion},
      {"a header alone", header.substr(0, header.size() - 1), WisdomVerdict::kBadChecksum},
      {"one bit of the text changed", flipped, WisdomVerdict::kBadChecksum},
      {"another checksum", otherDigits + genuine, WisdomVerdict::kBadChecksum},
      {"a text cut short", sealed.substr(0, sealed.size() - 10), WisdomVerdict::kBadChecksum},
      {"first flags field 2^20", SealWisdom(WithPlanField(genuine, 2, "#x100000")), WisdomVerdict::kBadPlan},
      {"second flags field 2^20", SealWisdom(WithPlanField(genuine, 3, "#x100000")), WisdomVerdict::kBadPlan},
      {"third flags field 2^9", SealWisdom(WithPlanField(genuine, 4, "#x200")), WisdomVerdict::kBadPlan},
      {"a negative flags field", SealWisdom(WithPlanField(genuine, 2, "#x-1")), WisdomVerdict::kBadPlan},
      {"nine hex digits", SealWisdom(WithPlanField(genuine, 5, "#x123456789")), WisdomVerdict::kBadPlan},
      {"a solver number of six digits", SealWisdom(WithPlanField(genuine, 1, "100000")), WisdomVerdict::kBadPlan},
      {"a missing field", SealWisdom(WithPlanField(genuine, 8, "")), WisdomVerdict::kBadPlan},
      {"no closing line", SealWisdom(genuine.substr(0, genuine.size() - 2)), WisdomVerdict::kBadPlan},
      {"text after the end", SealWisdom(genuine + "x"), WisdomVerdict::kBadPlan},
      {"double precision", SealWisdom("(fftw-3.3.10 fftw_wisdom #x1 #x2 #x3 #x4\n)\n"), WisdomVerdict::kBadPlan},
  };
  for (const Case& c : cases) {
    std::string text = "untouched";
    EXPECT_EQ(UnsealWisdom(c.stored, &text), c.verdict) << c.name;
    EXPECT_EQ(text, "untouched") << c.name;
  }
}

// The largest values the flags fields hold pass, and FFTW takes them without aborting.
TEST(WisdomFormat, FlagsAtTheirLargestAreAcceptedAndFftwTakesThem) {
  const std::string& genuine = GenuineWisdom();
  for (const auto& [field, value] : {std::pair<size_t, const char*>{2, "#xfffff"}, {3, "#xfffff"}, {4, "#x1ff"}}) {
    std::string text;
    ASSERT_EQ(UnsealWisdom(SealWisdom(WithPlanField(genuine, field, value)), &text), WisdomVerdict::kAccepted)
        << field << " " << value;
    ImportWisdom(text);  // FFTW may refuse it, but must not abort
  }
  fftwf_forget_wisdom();
}

// Random edits of the kind that aborted the effect in one of four tries: a character of the text
// replaced or inserted, sealed again (as one who edits the value would), then judged and, where
// accepted, imported. The process must live through all of them.
TEST(WisdomFormat, RandomEditsNeverReachFftwInAShapeThatAbortsIt) {
  const std::string& genuine = GenuineWisdom();
  const std::string alphabet = "0123456789abcdefx#() \n-_fz";
  uint32_t seed = 20270102;
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    std::string edited = genuine;
    seed = seed * 1664525u + 1013904223u;
    const size_t at = seed % edited.size();
    seed = seed * 1664525u + 1013904223u;
    const char c = alphabet[(seed >> 1) % alphabet.size()];
    if ((seed & 1u) != 0) {
      edited[at] = c;
    } else {
      edited.insert(at, 1, c);
    }
    std::string text;
    if (UnsealWisdom(SealWisdom(edited), &text) != WisdomVerdict::kAccepted) continue;
    ++accepted;
    ImportWisdom(text);
    fftwf_forget_wisdom();
  }
  // Most edits of a hex digit keep the shape; they must reach FFTW for the test to mean anything.
  EXPECT_GT(accepted, 50);
}

TEST(StoredWisdom, IsWrittenSealedAndImportedOnlyWhenItProvesItself) {
  platform::registry::Reset();
  EXPECT_EQ(ImportStoredWisdom(), WisdomVerdict::kAbsent);
  ASSERT_EQ(WriteStoredWisdom(GenuineWisdom()), S_OK);
  EXPECT_EQ(ReadStoredWisdom(), SealWisdom(GenuineWisdom()));
  EXPECT_EQ(ImportStoredWisdom(), WisdomVerdict::kAccepted);
  EXPECT_EQ(LastStoredWisdomVerdict(), WisdomVerdict::kAccepted);

  // A value FFTW's import would abort on is read, judged and left alone.
  const std::string hostile = SealWisdom(WithPlanField(GenuineWisdom(), 2, "#x100000"));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kWisdomValue.Wide(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(hostile.data()),
                           static_cast<DWORD>(hostile.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ImportStoredWisdom(), WisdomVerdict::kBadPlan);
  EXPECT_EQ(LastStoredWisdomVerdict(), WisdomVerdict::kBadPlan);
  fftwf_forget_wisdom();
}

}  // namespace
