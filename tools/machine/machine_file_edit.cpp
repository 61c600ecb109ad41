#include "tools/machine/machine_file_edit.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/registry.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"

namespace tarvok {
namespace {

int LockExclusively(int fd) {
  int status;
  do {
    status = ::flock(fd, LOCK_EX);
  } while (status != 0 && errno == EINTR);
  return status;
}

// Locks the file `path` leads to, or its folder while the file does not exist; the descriptor
// that holds the lock. A writer replaces the file with a new one, so a lock taken on the old file
// is taken again on the file that is there once it is held.
int LockMachineFile(const std::string& path) {
  for (;;) {
    const std::string target = FollowLinks(path);
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool onFolder = fd < 0 && errno == ENOENT;
    if (onFolder) {
      const std::string folder = std::filesystem::path(target).parent_path().string();
      fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) throw Failure(path + ": cannot open: " + std::strerror(errno));
    if (LockExclusively(fd) != 0) {
      const int error = errno;
      ::close(fd);
      throw Failure(path + ": cannot lock: " + std::strerror(error));
    }
    struct stat held {}, now {};
    const bool present = ::stat(target.c_str(), &now) == 0;
    if (onFolder ? !present : present && ::fstat(fd, &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      return fd;
    }
    ::close(fd);  // made or replaced meanwhile: lock what is there now
  }
}

}  // namespace

MachineFileEdit::MachineFileEdit(const std::string& machinePath) : path(machinePath), lock(LockMachineFile(machinePath)) {}

MachineFileEdit::MachineFileEdit(const std::string& machinePath, Missing missing) : MachineFileEdit(machinePath) {
  std::error_code error;
  if (missing == Missing::Empty && !std::filesystem::exists(path, error)) {
    platform::registry::Reset();
    return;
  }
  LoadMachineFile(path);
  // Read again for patching only when it is small: the lock keeps it as it was.
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size <= kLargestPatchedBytes) {
    loaded = ReadWholeFile(path);
    return;
  }
  char start[3] = {};
  std::ifstream file(path, std::ios::binary);
  file.read(start, sizeof start);
  encoding = EncodingOf(std::string_view(start, static_cast<size_t>(file.gcount())));
}

MachineFileEdit MachineFileEdit::ForReplacement(const std::string& machinePath) { return MachineFileEdit(machinePath); }

MachineFileEdit::MachineFileEdit(MachineFileEdit&& other) noexcept
    : path(std::move(other.path)), lock(other.lock), loaded(std::move(other.loaded)), encoding(other.encoding) {
  other.lock = -1;
}

MachineFileEdit::~MachineFileEdit() {
  if (lock >= 0) ::close(lock);  // closing the descriptor releases the lock
}

void MachineFileEdit::Save() {
  // The export is kept for patching while it is small enough to patch; past that it goes to the
  // file as it is made, in the file's encoding.
  PendingFile file(path);
  const MachineTextEncoding wholeEncoding = loaded ? EncodingOf(*loaded) : encoding;
  std::string exported;
  bool whole = !loaded;
  bool first = true;
  int writeError = 0;
  const auto write = [&](std::string_view bytes) {
    if (WriteAll(file.Descriptor(), bytes.data(), bytes.size())) return true;
    writeError = errno;
    return false;
  };
  const bool written = platform::registry::ExportText("", [&](std::string_view piece) {
    if (!whole) {
      exported += piece;
      if (exported.size() <= kLargestPatchedBytes) return true;
      whole = true;
      piece = exported;
    }
    const std::string bytes = EncodedPiece(piece, wholeEncoding, first);
    first = false;
    if (!exported.empty()) exported = std::string();
    return write(bytes);
  });
  if (written && !whole) write(PatchedMachineText(*loaded, std::move(exported)));
  if (writeError != 0) throw Failure(path + ": write error: " + std::strerror(writeError));
  file.Commit();
}

}  // namespace tarvok
#endif  // !_WIN32
