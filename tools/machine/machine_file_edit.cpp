#include "tools/machine/machine_file_edit.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/registry.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_text.h"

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
  loaded = ReadMachineFile(path);
  LoadMachineText(path, *loaded);
}

MachineFileEdit MachineFileEdit::ForReplacement(const std::string& machinePath) { return MachineFileEdit(machinePath); }

MachineFileEdit::MachineFileEdit(MachineFileEdit&& other) noexcept
    : path(std::move(other.path)), lock(other.lock), loaded(std::move(other.loaded)) {
  other.lock = -1;
}

MachineFileEdit::~MachineFileEdit() {
  if (lock >= 0) ::close(lock);  // closing the descriptor releases the lock
}

void MachineFileEdit::Save() {
  std::string exported = platform::registry::ExportText();
  WriteFileAtomically(path, loaded ? PatchedMachineText(*loaded, std::move(exported)) : exported);
}

}  // namespace tarvok
#endif  // !_WIN32
