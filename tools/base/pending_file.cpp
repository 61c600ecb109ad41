/*
 * Writes new content to a temporary file beside the target, so that the target normally keeps its
 * old content until the new one is complete. The constructor checks the target and opens the
 * temporary file, the caller writes through the descriptor, and Commit flushes it and moves it to
 * the target's name; destruction without Commit discards it. On POSIX systems, a target with
 * several hard links, or one whose owner cannot be kept, is rewritten in place instead. The
 * Windows half follows the same steps with its own system calls.
 */
#include "tools/base/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/random.h>
#else
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/com.h"
#include "tools/base/tool_error.h"

namespace tarvok {

// Follows the links at the end of the path, so that a write replaces the file a link points to and
// not the link. A path that does not exist is no link and comes back as it is, so a dangling link
// yields the name to create. A loop ends in Failure after 40 links.
std::string FollowLinks(const std::string& start) {
  std::filesystem::path path = start;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path.string();
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) throw Failure(start + ": cannot read the link: " + error.message());
    // A relative target counts from the link's own folder: /a/link pointing to b/c gives /a/b/c.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw Failure(start + ": too many levels of symbolic links");
}

// On failure errno holds the reason, from which the callers build their message.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
#if defined(_WIN32)
    // _write returns an int, so pieces of at most 1 GiB keep the count within its range.
    const int put = ::_write(fd, at, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
#else
    const ssize_t put = ::write(fd, at, size);
#endif
    // A signal came before anything was written, so the same piece is tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // Without progress the loop would never end, so this is reported as a full disk.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    // A write may take only part of the data; the next round continues behind it.
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  PendingFile file(path);
  // Throwing skips Commit, and the destructor then drops the temporary file.
  if (!WriteAll(file.Descriptor(), bytes.data(), bytes.size())) {
    throw Failure(path + ": write error: " + std::strerror(errno));
  }
  file.Commit();
}

std::string ReadWholeFile(const std::string& path) {
  std::error_code error;
  // Linux lets a folder be opened for reading and fails only at the read, so it is caught here
  // with a clearer message.
  if (std::filesystem::is_directory(path, error)) throw Failure(path + ": is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path + ": cannot open: " + std::strerror(errno));
  std::ostringstream content;
  // For an empty file this sets the fail bit of content, not of in, so the result is an empty
  // string and no error.
  content << in.rdbuf();
  if (in.bad()) throw Failure(path + ": cannot read: " + std::strerror(errno));
  return content.str();
}

#if !defined(_WIN32)
namespace {

// 64 unpredictable bits as hex digits: a name another user cannot guess ahead.
std::string RandomHex() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    std::random_device device;
    bits = (static_cast<uint64_t>(device()) << 32) ^ device();
  }
  // Sixteen digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string Reason(int error) { return std::strerror(error); }

// Reads the process's umask without a window in which another thread's new file would get a
// different one: /proc states it; only without /proc is it set and put back.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal: a line with 0022 gives 022, which takes write permission from group and
    // others.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

PendingFile::PendingFile(std::string path) : finalPath(std::move(path)) {
  // The checks on the target come before anything is opened, so a refused path leaves nothing to
  // clean up.
  targetPath = FollowLinks(finalPath);
  const std::string base = BaseName(targetPath);
  if (base.empty() || base == "." || base == "..") throw Failure(finalPath + ": names a folder, not a file");
  struct stat info {};
  if (::stat(targetPath.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw Failure(finalPath + ": is a folder, not a file");
    if (!S_ISREG(info.st_mode)) throw Failure(finalPath + ": is not a regular file; name a file to write");
    // Replacing a file the user may not write would change it behind its permissions (the folder's
    // permissions allow the rename): refused, as for root, who may write anything.
    if ((info.st_mode & 0222) == 0 || ::access(targetPath.c_str(), W_OK) != 0) {
      throw Failure(finalPath + ": is read-only; make it writable (chmod u+w) or write to another name");
    }
    // Commit needs these to give the replacement the old file's mode and owner.
    existed = true;
    mode = info.st_mode & 07777;
    owner = info.st_uid;
    group = info.st_gid;
    // A rename would put the new content under this name only, while the other hard links kept the
    // old one.
    inPlace = info.st_nlink > 1;
  } else if (errno != ENOENT) {
    throw Failure(finalPath + ": " + Reason(errno));
  }
  const std::string folderPath = std::filesystem::path(targetPath).parent_path().string();
  // The temporary file lives in the target's folder because a rename cannot cross file systems.
  // Holding the folder open keeps later calls on the same folder even if its path changes. An
  // empty parent path means the current one.
  folder = ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw Failure(finalPath + ": cannot write: " + Reason(errno));
#if defined(O_TMPFILE)
  // An unnamed file can be given a name only through /proc/self/fd (without privileges).
  if (::access("/proc/self/fd", X_OK) == 0) fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#endif
  int error = 0;
  // Runs only when no unnamed file could be opened. O_EXCL refuses a name already taken, and
  // another is drawn, up to 16 in all; other errors end the loop. Mode 0600 keeps other users out
  // until Commit sets the final mode.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporaryName = "." + base + ".tmp-" + RandomHex();
    fd = ::openat(folder, temporaryName.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    error = errno;
    if (fd < 0 && error != EEXIST) break;
  }
  // The destructor does not run for a constructor that throws, so the folder is closed by hand.
  if (fd < 0) {
    temporaryName.clear();
    ::close(folder);
    throw Failure(finalPath + ": cannot write: " + Reason(error));
  }
}

PendingFile::~PendingFile() {
  // An unnamed file needs no unlinking: it vanishes when its descriptor is closed.
  if (!committed && !temporaryName.empty()) ::unlinkat(folder, temporaryName.c_str(), 0);
  if (fd >= 0) ::close(fd);
  if (folder >= 0) ::close(folder);
}

void PendingFile::Commit() {
  const auto fail = [this](const std::string& what) { return Failure(finalPath + ": " + what + ": " + Reason(errno)); };
  // The data must be on disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) throw fail("write error");
  if (existed && !inPlace && (owner != ::geteuid() || group != ::getegid()) && ::fchown(fd, owner, group) != 0) {
    // Only root may give a file to another user: rewritten in place, the file keeps its owner.
    if (errno != EPERM) throw fail("cannot keep the file's owner");
    inPlace = true;
  }
  if (inPlace) {
    struct stat written {};
    if (::fstat(fd, &written) != 0) throw fail("write error");
    // Opened without O_TRUNC, so the old content stays until room for the new one has been
    // reserved.
    const int target = ::open(targetPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0) throw fail("cannot open for writing");
    // Room for the whole content first: on a full disk the file is still untouched here.
    if (written.st_size > 0 && ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, written.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      // The message is built before the close, which could change the errno it reads.
      const Failure failure = fail("write error");
      ::close(target);
      throw failure;
    }
    std::vector<char> block(1 << 16);
    for (off_t at = 0; at < written.st_size;) {
      // Reading at an explicit offset works wherever the caller's writes left the file position.
      const ssize_t got = ::pread(fd, block.data(), block.size(), at);
      if (got <= 0 || !WriteAll(target, block.data(), static_cast<size_t>(got))) {
        // An early end of file sets no errno, so one is supplied for the message.
        if (got == 0) errno = EIO;
        const Failure failure = fail("write error (the file now holds only part of the new content)");
        ::close(target);
        throw failure;
      }
      at += got;
    }
    // Removes what is left of a longer old file: with 60 bytes written over 100, the last 40 go
    // here.
    if (::ftruncate(target, written.st_size) != 0 || ::fsync(target) != 0) {
      const Failure failure = fail("write error");
      ::close(target);
      throw failure;
    }
    if (::close(target) != 0) throw fail("write error");
    committed = true;
    return;
  }
  // A new file gets the usual mode, 0666 less the umask: 0644 with a umask of 022. This follows
  // the change of owner, which can clear the set-user and set-group bits.
  if (::fchmod(fd, existed ? mode : 0666 & ~CurrentUmask()) != 0) throw fail("cannot set the file's mode");
  const std::string base = BaseName(targetPath);
  if (temporaryName.empty()) {
    // A name for the unnamed file, beside the target, then the rename that replaces it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // linkat does not replace an existing name, hence a temporary name first. One already taken is
    // redrawn, with 16 attempts in all.
    for (int attempt = 0; temporaryName.empty(); ++attempt) {
      const std::string name = "." + base + ".tmp-" + RandomHex();
      if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporaryName = name;
      } else if (errno != EEXIST || attempt == 15) {
        throw fail("cannot write");
      }
    }
  }
  if (::renameat(folder, temporaryName.c_str(), folder, base.c_str()) != 0) throw fail("cannot write");
  temporaryName.clear();
  // Set before the folder is synced: if that fails, the caller gets an exception although the new
  // file is already in place.
  committed = true;
  // The new name is durable only once the folder is; some file systems cannot sync a folder.
  if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS) throw fail("written, but its folder could not be synced");
}
#else  // _WIN32

namespace {

std::wstring Wide(const std::string& text) {
  const WideString wide = platform::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string SystemReason(DWORD error) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

std::string RandomHex() {
  std::random_device device;
  char text[17];
  // Each call yields 32 bits, so the name has 64, as on the other systems.
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(device()), static_cast<unsigned>(device()));
  return text;
}

}  // namespace

PendingFile::PendingFile(std::string path) : finalPath(std::move(path)) {
  // Whole paths: ReplaceFileW refuses a relative one under some systems ("the directory name is
  // invalid"), which made every render over an existing file fail there.
  targetPath = std::filesystem::absolute(FollowLinks(finalPath)).string();
  const std::filesystem::path target(targetPath);
  const std::string base = target.filename().string();
  if (base.empty() || base == "." || base == "..") throw Failure(finalPath + ": names a folder, not a file");
  const DWORD attributes = GetFileAttributesW(Wide(targetPath).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Failure(finalPath + ": is a folder, not a file");
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      throw Failure(finalPath + ": is read-only; clear its read-only attribute or write to another name");
    }
    existed = true;
  }
  const std::filesystem::path folderPath = target.parent_path();
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporaryName = (folderPath / ("." + base + ".tmp-" + RandomHex())).string();
    // CREATE_NEW fails on anything already there, a planted link included.
    HANDLE handle = CreateFileW(Wide(temporaryName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
      continue;
    }
    // From here the descriptor owns the handle, and _close closes both. If this fails, the handle
    // still has to be closed and the file deleted here.
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileW(Wide(temporaryName).c_str());
      error = ERROR_TOO_MANY_OPEN_FILES;
      break;
    }
  }
  if (fd < 0) {
    temporaryName.clear();
    throw Failure(finalPath + ": cannot write: " + SystemReason(error));
  }
}

PendingFile::~PendingFile() {
  // The file was opened without sharing, so it must be closed before it can be deleted.
  if (fd >= 0) _close(fd);
  if (!committed && !temporaryName.empty()) DeleteFileW(Wide(temporaryName).c_str());
}

void PendingFile::Commit() {
  if (_commit(fd) != 0) throw Failure(finalPath + ": write error: " + std::strerror(errno));
  const int closing = fd;
  // Cleared before closing, so that the destructor does not close the descriptor again if _close
  // fails. The close itself has to come before the move, as the unshared handle would block it.
  fd = -1;
  if (_close(closing) != 0) throw Failure(finalPath + ": write error: " + std::strerror(errno));
  const std::wstring from = Wide(temporaryName), to = Wide(targetPath);
  // ReplaceFile keeps the target's attributes and security (its owner and permissions); a new
  // file takes its folder's, as any new file does.
  if (existed) {
    // On failure temporaryName stays set, so the destructor still tries to delete the temporary
    // file.
    if (!ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      throw Failure(finalPath + ": cannot write: " + SystemReason(GetLastError()));
    }
  } else if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    throw Failure(finalPath + ": cannot write: " + SystemReason(GetLastError()));
  }
  temporaryName.clear();
  committed = true;
}
#endif  // _WIN32

}  // namespace tarvok
