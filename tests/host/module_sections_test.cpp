// The module file keeps its real-time entry points and its registration record in the platform's
// named sections: the real-time code in "RT_CODE", the record in "RT_DATA".
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "module_harness.h"

namespace {

// Loads the built module as a 64-bit ELF image, splits it into its named sections and checks the
// two that must stand apart. ReadSections turns the file into a map from section name to header
// and raw bytes, and gives an empty map when the image cannot be parsed. The test stops on an
// empty map, judges RT_CODE by its header alone and searches the bytes of RT_DATA for the start of
// the registration record.
struct Section {
  Elf64_Shdr header;
  std::vector<char> bytes;
};

std::map<std::string, Section> ReadSections(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<std::string, Section> sections;
  // A file that cannot be opened leaves an empty image and ends here; the size test comes first so
  // that the magic compare and the header copy have enough bytes.
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return sections;
  Elf64_Ehdr elf;
  std::memcpy(&elf, image.data(), sizeof(elf));
  if (elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_shoff + std::size_t{elf.e_shnum} * sizeof(Elf64_Shdr) > image.size()) {
    return sections;
  }
  std::vector<Elf64_Shdr> headers(elf.e_shnum);
  std::memcpy(headers.data(), image.data() + elf.e_shoff, headers.size() * sizeof(Elf64_Shdr));
  if (elf.e_shstrndx >= headers.size()) return sections;
  const Elf64_Shdr& names = headers[elf.e_shstrndx];
  for (const Elf64_Shdr& header : headers) {
    if (names.sh_offset + header.sh_name >= image.size()) continue;
    const std::string name(image.data() + names.sh_offset + header.sh_name);
    Section section{header, {}};
    // A NOBITS section takes no space in the file, so its header is kept with no bytes.
    if (header.sh_type != SHT_NOBITS && header.sh_offset + header.sh_size <= image.size()) {
      section.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(header.sh_offset),
                           image.begin() + static_cast<std::ptrdiff_t>(header.sh_offset + header.sh_size));
    }
    sections[name] = section;
  }
  return sections;
}

TEST(ModuleSections, RealTimeCodeAndRegistrationRecordHaveTheirOwnSections) {
  const auto sections = ReadSections(TARVOK_MODULE_PATH);
  ASSERT_FALSE(sections.empty()) << "not an ELF file: " << TARVOK_MODULE_PATH;

  ASSERT_TRUE(sections.count("RT_CODE"));
  const Section& code = sections.at("RT_CODE");
  EXPECT_TRUE(code.header.sh_flags & SHF_EXECINSTR);
  EXPECT_GT(code.header.sh_size, 0u);

  ASSERT_TRUE(sections.count("RT_DATA"));
  const Section& data = sections.at("RT_DATA");
  // The record starts with the class identifier, then the flags and the friendly name.
  APO_REG_PROPERTIES expected{};
  expected.clsid = kEffectClsid;
  expected.Flags = static_cast<APO_FLAG>(0xF);
  std::memcpy(expected.szFriendlyName, WIDE("CTARVOKQXAPOGFX"), sizeof(WIDE("CTARVOKQXAPOGFX")));
  // The terminator is included: 20 bytes of class identifier and flags plus 16 two-byte units make
  // 52, and the fields after the name stay out of the match.
  const std::size_t prefix = offsetof(APO_REG_PROPERTIES, szFriendlyName) + sizeof(WIDE("CTARVOKQXAPOGFX"));
  const auto* begin = reinterpret_cast<const char*>(&expected);
  // Built from a pointer pair, so zero bytes inside the record do not end the string.
  const std::string needle(begin, begin + prefix);
  const std::string haystack(data.bytes.begin(), data.bytes.end());
  EXPECT_NE(haystack.find(needle), std::string::npos) << "the registration record is not in RT_DATA";
}

}  // namespace
