// An output file that appears only when it is complete. Its content is written into a private
// temporary file beside the target and takes the target's name at Commit, in one step: a failed,
// interrupted or killed command leaves the old file (or no file) and never a partial one.
//
// The temporary is made so that nobody else can plant or read it: unnamed (O_TMPFILE) where the
// file system allows, so that even SIGKILL leaves nothing behind, else with O_CREAT|O_EXCL|
// O_NOFOLLOW under an unpredictable name (which SIGKILL does leave, as a hidden ".NAME.tmp-*").
// Writing goes through the descriptor, never through a name another user could replace.
//
// What the target was is kept: its mode and owner (and group), a symbolic link keeps pointing at
// the file that now holds the new content, and a file with several hard links is rewritten in
// place once the complete content is known to fit (so every name sees it). A read-only target is
// refused, and so is anything that is not a regular file.
//
// On Windows the temporary is a hidden sibling made with CREATE_NEW under an unpredictable name
// and moved over the target; a read-only target is refused.
#pragma once

#include <string>

namespace tarvok {

class PendingFile {
 public:
  // Makes the temporary beside `finalPath` (after its symbolic links); throws Failure naming the
  // path when the target cannot be replaced or the temporary cannot be made.
  explicit PendingFile(std::string finalPath);
  ~PendingFile();

  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The temporary's descriptor, open for writing (and reading), positioned at 0.
  int Descriptor() const { return fd; }
  const std::string& FinalPath() const { return finalPath; }

  // Makes the written content durable and gives it the final name; throws Failure naming the
  // final path (the target is then as it was).
  void Commit();

 private:
  std::string finalPath;      // the name the user gave, for messages
  std::string targetPath;     // where the content goes: finalPath after its symbolic links
  std::string temporaryName;  // the temporary's name in the folder, empty while it has none
  int folder = -1;            // the target's folder, open (POSIX)
  int fd = -1;                // the temporary, open for writing
  bool existed = false;       // the target was there: its mode and owner are kept
  unsigned mode = 0;          // the target's permission bits
  unsigned owner = 0;         // the target's owner
  unsigned group = 0;         // the target's group
  bool inPlace = false;       // the target must be rewritten in place (hard links)
  bool committed = false;     // Commit succeeded: nothing to clean up
};

// The file a chain of symbolic links starting at `path` ends at (which need not exist yet);
// throws Failure on a loop or an unreadable link.
std::string FollowLinks(const std::string& path);

// Writes every byte of `size` at `data` to `fd`; false with errno set on failure (a short write
// that makes no progress counts as ENOSPC).
bool WriteAll(int fd, const void* data, size_t size);

// Writes `bytes` to `path` through a PendingFile; throws Failure naming `path`.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// The whole content of a file; throws Failure naming `path` when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace tarvok
