// What the tool's writes do to the file they replace: a machine file, a render, a preset, a plot.
// Each either appears complete or leaves the old file as it was; the file keeps its mode and owner,
// a symbolic or hard link keeps leading to the new content, a read-only file is refused, and no
// temporary name can be planted. Two commands changing one machine file both take effect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/tools/support/tool_fixture.h"
#include "tests/tools/support/tool_shell.h"

namespace tarvok::testing {
namespace {

struct Writer {
  const char* name;
  const char* target;              // the file written, in the test's folder
  std::vector<std::string> args;   // the command, "@" standing for the folder
  bool machineFile;                // the target is the command's input too (a machine file)
};

bool PlotsBuilt() {
  static const bool built = RunTool({"plot", "--help"}).exitCode == 0;
  return built;
}

class FileWrites : public ToolTest, public ::testing::WithParamInterface<Writer> {
 protected:
  void SetUp() override {
    if (std::string(GetParam().name) == "Plot" && !PlotsBuilt()) GTEST_SKIP() << "built without PLplot";
    machine = MachineWithFilter({{3, 1.0f}}, {48000});
    WriteWav(folder / "in.wav", Noise(48000, 2, 4800, 0.5f, 3), SF_FORMAT_FLOAT);
    // A preset other than the installed one, for `preset install` to change the machine with.
    const ToolResult built =
        RunTool({"preset", "build", "-o", folder / "other.tkp", "--channel", "0", "--ir", "48000=" + (folder / "ir48000.wav")});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    target = folder / GetParam().target;
    // What the target holds before the command: the machine it changes, or an older output.
    if (!GetParam().machineFile) WriteText(target, "the older file");
    before = ReadText(target);
  }

  std::string Words() const {
    std::string words;
    for (const std::string& arg : Command()) words += " " + ShellQuote(arg);
    return words;
  }

  std::vector<std::string> Command() const {
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) args.push_back(InFolder(arg));
    return args;
  }

  // The command wrote its new content to `path`: a changed machine file, or a new output.
  void ExpectWritten(const std::string& path) const {
    const std::string now = ReadText(path);
    EXPECT_NE(now, before) << path;
    if (GetParam().machineFile) {
      const ToolResult got = RunTool({"machine", "get", path});
      EXPECT_EQ(got.exitCode, 0) << got.err;
      if (std::string(GetParam().name) == "MachineSet") {
        EXPECT_NE(got.out.find("SpeakerMode=7"), std::string::npos) << got.out;
      }
    } else {
      EXPECT_GT(now.size(), std::string("the older file").size()) << path;
    }
  }

  void ExpectNoOtherFiles(const std::vector<std::string>& expected) const {
    EXPECT_EQ(folder.Files(), expected);
  }

  std::string machine;
  std::string target;
  std::string before;
};

TEST_P(FileWrites, KeepTheFileMode) {
  for (const mode_t mode : {0600, 0640, 0664}) {
    WriteText(target, before);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    const ToolResult run = RunTool(Command());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectWritten(target);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

TEST_P(FileWrites, NewFileTakesTheUmask) {
  if (GetParam().machineFile) GTEST_SKIP() << "machine set and preset install change a machine file that exists";
  std::filesystem::remove(target);
  const ToolResult run = RunShell("umask 027; exec " + ToolForShell() + Words(), folder.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_P(FileWrites, RefuseAReadOnlyFile) {
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  const std::vector<std::string> filesBefore = folder.Files();
  const ToolResult run = RunTool(Command());
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
  EXPECT_NE(run.err.find(target + ": is read-only"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(target), before);
  ExpectNoOtherFiles(filesBefore);
}

TEST_P(FileWrites, WriteThroughASymbolicLink) {
  const std::filesystem::path folderPath(folder.Path());
  std::filesystem::create_directory(folderPath / "real");
  const std::string real = folder / (std::string("real/") + GetParam().target);
  std::filesystem::rename(target, real);
  std::filesystem::create_symlink(std::string("real/") + GetParam().target, target);
  const ToolResult run = RunTool(Command());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  ExpectWritten(real);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folderPath / "real"), {}), 1);
}

TEST_P(FileWrites, KeepHardLinksTogether) {
  const std::string other = folder / "other-name";
  std::filesystem::create_hard_link(target, other);
  const ToolResult run = RunTool(Command());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectWritten(target);
  EXPECT_TRUE(std::filesystem::equivalent(target, other));
  EXPECT_EQ(ReadText(other), ReadText(target));
}

TEST_P(FileWrites, KeepTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  const ToolResult run = RunTool(Command());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectWritten(target);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

// A full disk, as a file-size limit: the write fails part way (EFBIG where it would be ENOSPC).
// The limit (2 KB) is below every target's size and above what the tool prints.
TEST_P(FileWrites, LeaveTheOldFileWhenTheDiskIsFull) {
  const std::vector<std::string> filesBefore = folder.Files();
  const ToolResult run = RunShell("ulimit -f 4; trap '' XFSZ; exec " + ToolForShell() + Words(), folder.Path());
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
  EXPECT_NE(run.err.find(target + ": "), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(target), before);
  ExpectNoOtherFiles(filesBefore);
}

// The old scheme named its temporary after the process id: symbolic links planted at those
// names for the next process ids, leading to a file of the user's, must not be written through.
TEST_P(FileWrites, NeverWriteThroughAPlantedTemporaryName) {
  const std::string victim = folder / "victim";
  WriteText(victim, "the user's other file");
  std::ifstream lastPidFile("/proc/sys/kernel/ns_last_pid");
  long lastPid = 0;
  if (!(lastPidFile >> lastPid)) GTEST_SKIP() << "no /proc/sys/kernel/ns_last_pid";
  const std::string name = GetParam().target;
  for (long pid = lastPid + 1; pid <= lastPid + 64; ++pid) {
    const std::string id = std::to_string(pid);
    for (const std::string& planted : {name + ".tmp" + id, "." + name + ".tmp-" + id + "-0"}) {
      std::filesystem::create_symlink(victim, folder / planted);
    }
  }
  const ToolResult run = RunTool(Command());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadText(victim), "the user's other file");
  ExpectWritten(target);
}

const Writer kWriters[] = {
    {"MachineSet", "machine.reg", {"machine", "set", "@machine.reg", "SpeakerMode=7"}, true},
    {"PresetInstall", "machine.reg",
     {"preset", "install", "@other.tkp", "--registry", "@machine.reg"}, true},
    {"Render", "out.wav", {"render", "@in.wav", "@out.wav", "--registry", "@machine.reg"}, false},
    {"PresetBuild", "built.tkp", {"preset", "build", "-o", "@built.tkp", "--channel", "0", "--ir", "48000=@ir48000.wav"}, false},
    {"Plot", "picture.png", {"plot", "preset", "@filter.tkp", "-o", "@picture.png"}, false},
};

INSTANTIATE_TEST_SUITE_P(Writers, FileWrites, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// `machine set` on one file from two commands at once: each reads, changes and writes the file,
// and without a lock the second write drops the first one's change.
TEST_F(ToolTest, TwoMachineSetsAtOnceBothTakeEffect) {
  const std::string machine = folder / "c.reg";
  ASSERT_EQ(RunTool({"machine", "init", machine}).exitCode, 0);
  const std::string set = ToolForShell() + " machine set " + ShellQuote(machine);
  constexpr int kPairs = 100;
  int bothKept = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::string mode = std::to_string(pair % 8), target = std::to_string(pair % 5);
    const ToolResult run = RunShell(set + " SpeakerMode=" + mode + " >/dev/null & " + set + " 3DSoundTarget=" + target +
                                        " >/dev/null & wait",
                                    folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ToolResult got = RunTool({"machine", "get", machine});
    const bool kept = got.out.find("SpeakerMode=" + mode + "\n") != std::string::npos &&
                      got.out.find("3DSoundTarget=" + target + " (") != std::string::npos;
    if (kept) ++bothKept;
  }
  EXPECT_EQ(bothKept, kPairs);
}

// A machine file as the registry editor writes it (UTF-16LE with a byte-order mark, CR LF) and
// commented by hand: a change keeps both, and changes only its own line.
TEST_F(ToolTest, MachineSetKeepsTheFilesEncodingAndComments) {
  const std::string machine = folder / "c.reg";
  ASSERT_EQ(RunTool({"machine", "init", machine}).exitCode, 0);
  std::string text = ReadText(machine);
  const std::string header = "Windows Registry Editor Version 5.00\r\n";
  ASSERT_EQ(text.rfind(header, 0), 0u);
  text.insert(header.size(), "; the living room, measured in May\r\n");
  const auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  WriteText(machine, utf16(text));
  const ToolResult run = RunTool({"machine", "set", machine, "TarvokAutoVolumeEnabled=0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t at = text.find("\"TarvokAutoVolumeEnabled\"=dword:00000001");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string("\"TarvokAutoVolumeEnabled\"=dword:00000001").size(), "\"TarvokAutoVolumeEnabled\"=dword:00000000");
  EXPECT_EQ(ReadText(machine), utf16(text));
  const ToolResult got = RunTool({"machine", "get", machine, "TarvokAutoVolumeEnabled"});
  EXPECT_EQ(got.out, "TarvokAutoVolumeEnabled=0\n") << got.err;
}

// A machine file too large to be patched (one holding a preset of 11 MB is a text of 36 MB) is
// read as it is parsed and written whole as it is exported, still in its encoding: the install
// that makes it large, then a change on it, which changes only its own line.
TEST_F(ToolTest, AMachineFileTooLargeToPatchKeepsItsEncoding) {
  const std::string machine = folder / "large.reg";
  ASSERT_EQ(RunTool({"machine", "init", machine}).exitCode, 0);
  const auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  const auto ascii = [](const std::string& bytes) {
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return text;
  };
  WriteText(machine, utf16(ReadText(machine)));
  // One channel whose 48000 Hz filter is a quiet impulse followed by 11 MB of zero taps.
  const auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string taps(11u << 20, '\0');
  taps[2] = 0x10;
  const std::string preset = "tknp" + u32(1) + u32(1) + u32(0xFFFFFFFFu) + "tkcp" + std::string{0, 0} + u32(0x7FFFFFFFu) +
                             "tkfd" + u32(48000) + std::string{0} + u32(static_cast<uint32_t>(taps.size())) + taps;
  WriteText(folder / "large.tkp", preset);
  const ToolResult installed = RunTool({"preset", "install", folder / "large.tkp", "--registry", machine});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const std::string before = ReadText(machine);
  ASSERT_EQ(before.rfind("\xFF\xFE", 0), 0u);
  ASSERT_GT(before.size(), size_t{32} << 20);
  std::string text = ascii(before);
  ASSERT_EQ(text.find('?'), std::string::npos);
  EXPECT_NE(text.find("\"Default\"=hex:74,6b,6e,70,01,00,00,00,"), std::string::npos);
  const ToolResult run = RunTool({"machine", "set", machine, "TarvokAutoVolumeEnabled=0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string line = "\"TarvokAutoVolumeEnabled\"=dword:0000000";
  const size_t at = text.find(line + "1");
  ASSERT_NE(at, std::string::npos);
  text[at + line.size()] = '0';
  EXPECT_TRUE(ReadText(machine) == utf16(text));
}

}  // namespace
}  // namespace tarvok::testing
