/*
 * Writes output under a temporary name and renames it into place, and reads whole files into
 * memory. A PendingFile creates nothing itself: the caller writes to its temporary path, closes
 * that file and then calls Commit. Without a successful Commit the destructor removes whatever was
 * written.
 */
#include "tools/pending_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/tool_error.h"

namespace tarvok {
namespace {

std::atomic<unsigned> pendingCounter{0};

std::string TemporarySibling(const std::string& path) {
  const std::filesystem::path target(path);
  // The process id separates running programs and the counter separates files within one. Staying
  // in the target's folder keeps the rename on one file system.
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(pendingCounter.fetch_add(1));
  return (target.parent_path() / name).string();
}

}  // namespace

PendingFile::PendingFile(std::string path) : finalPath(std::move(path)), temporaryPath(TemporarySibling(finalPath)) {}

PendingFile::~PendingFile() {
  if (!committed) std::remove(temporaryPath.c_str());
}

void PendingFile::Commit() {
#if defined(_WIN32)
  // The C library's rename does not replace an existing file on Windows.
  std::error_code error;
  std::filesystem::rename(temporaryPath, finalPath, error);
  if (error) throw Failure(finalPath + ": cannot write: " + error.message());
#else
  if (std::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
    const int error = errno;
    throw Failure(finalPath + ": cannot write: " + std::strerror(error));
  }
#endif
  // Set only after the rename succeeded, so a failed Commit still gets its temporary file removed.
  committed = true;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  PendingFile file(path);
  {
    // The inner scope closes the stream before Commit renames the file.
    std::ofstream out(file.TemporaryPath(), std::ios::binary | std::ios::trunc);
    if (!out) throw Failure(path + ": cannot write: " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw Failure(path + ": cannot write: " + std::strerror(errno));
  }
  file.Commit();
}

std::string ReadWholeFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw Failure(path + ": is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path + ": cannot open: " + std::strerror(errno));
  std::ostringstream content;
  // An empty file sets the fail bit on `content`, not the bad bit on `in`, so it comes back as an
  // empty string.
  content << in.rdbuf();
  if (in.bad()) throw Failure(path + ": cannot read: " + std::strerror(errno));
  return content.str();
}

}  // namespace tarvok
