#include "tools/audio/audio_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include "platform/com.h"
#endif
#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

// What a source says its length is: beyond any header's claim, so that libsndfile never cuts the
// data short on its account (the real end is found by reading).
constexpr sf_count_t kUntrustedLength = std::numeric_limits<sf_count_t>::max() / 4;
// Bytes a stream keeps behind the read position once the header has been read.
constexpr std::size_t kStreamBehind = 64 * 1024;
constexpr std::size_t kStreamChunk = 64 * 1024;
// How far ahead of what a stream has given a header reader may seek. Chunk walkers skip over the
// data to look for chunks behind it (a WAV reader does): on a stream that would read, and keep,
// the whole stream before the first frame came out. A seek further than this is refused; the
// readers then take the data from where it starts and leave out what follows it (metadata). A
// header's own padding chunks are far shorter.
constexpr sf_count_t kHeaderLookAhead = 1024 * 1024;

AudioSource& Of(void* user) { return *static_cast<AudioSource*>(user); }

// The few descriptor calls the source makes, on both systems: Windows's C runtime names them
// differently, opens in text mode unless told, wants UTF-16 paths and has no pread.
#if defined(_WIN32)
using FileStatus = struct _stat64;
int OpenForReading(const std::string& path) {
  return _wopen(reinterpret_cast<const wchar_t*>(platform::Utf8ToUtf16(path).c_str()), _O_RDONLY | _O_BINARY);
}
int StatusOf(int fd, FileStatus* info) { return _fstat64(fd, info); }
int64_t ReadSome(int fd, void* out, std::size_t count) {
  return _read(fd, out, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
int64_t ReadAt(int fd, void* out, std::size_t count, int64_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ReadSome(fd, out, count);
}
int CloseFile(int fd) { return _close(fd); }
int StandardInput() {
  _setmode(0, _O_BINARY);
  return 0;
}
#else
using FileStatus = struct stat;
int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int StatusOf(int fd, FileStatus* info) { return fstat(fd, info); }
int64_t ReadSome(int fd, void* out, std::size_t count) { return read(fd, out, count); }
int64_t ReadAt(int fd, void* out, std::size_t count, int64_t offset) { return pread(fd, out, count, offset); }
int CloseFile(int fd) { return close(fd); }
int StandardInput() { return STDIN_FILENO; }
#endif

}  // namespace

AudioSource::AudioSource(const std::string& path) : name(path) {
  if (path == "-") {
    descriptor = StandardInput();
    ownsDescriptor = false;
    name = "standard input";
  } else {
    descriptor = OpenForReading(path);
    if (descriptor < 0) {
      const int error = errno;
      if (error == ENOENT) throw Failure(path + ": no such file");
      throw Failure(path + ": cannot open: " + std::strerror(error));
    }
  }
  FileStatus info{};
  if (StatusOf(descriptor, &info) != 0) {
    const int error = errno;
    if (ownsDescriptor) CloseFile(descriptor);
    throw Failure(name + ": cannot read: " + std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) {
    if (ownsDescriptor) CloseFile(descriptor);
    throw Failure(path + ": is a folder, not an audio file");
  }
  stream = !S_ISREG(info.st_mode);
}

AudioSource::AudioSource(int fd, std::string sourceName) : descriptor(fd), name(std::move(sourceName)) {
  FileStatus info{};
  stream = StatusOf(descriptor, &info) != 0 || !S_ISREG(info.st_mode);
}

AudioSource::~AudioSource() {
  if (ownsDescriptor && descriptor >= 0) CloseFile(descriptor);
}

SF_VIRTUAL_IO& AudioSource::Callbacks() {
  static SF_VIRTUAL_IO callbacks = {
      [](void* user) { return Of(user).Length(); },
      [](sf_count_t offset, int whence, void* user) { return Of(user).Seek(offset, whence); },
      [](void* out, sf_count_t count, void* user) { return Of(user).Read(out, count); },
      nullptr,  // never written
      [](void* user) { return Of(user).Tell(); },
  };
  return callbacks;
}

void AudioSource::TrustFileLength() {
  realLength = true;
  position = 0;
  exhausted = false;
  readError.clear();
}

int64_t AudioSource::HideAuDataSize() {
  unsigned char header[16] = {};
  const sf_count_t got = Read(header, sizeof header);
  Seek(0, SEEK_SET);
  exhausted = false;
  if (got < 16 || std::memcmp(header, ".snd", 4) != 0) return -1;
  auto word = [&](int at) {
    return (uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) | (uint32_t{header[at + 2]} << 8) |
           uint32_t{header[at + 3]};
  };
  const uint32_t size = word(8);
  // Bytes per sample of the plain encodings: mu-law, 8, 16, 24, 32-bit PCM, float, double, A-law.
  int width = 0;
  switch (word(12)) {
    case 1: case 2: case 27: width = 1; break;
    case 3: width = 2; break;
    case 4: width = 3; break;
    case 5: case 6: width = 4; break;
    case 7: width = 8; break;
    default: return -1;  // the ADPCM encodings keep their own counting
  }
  if (size == 0xFFFFFFFFu) return -1;  // already unknown
  hideAuSize = true;
  return static_cast<int64_t>(size) / width;  // samples; the reader divides by the channels
}

sf_count_t AudioSource::Length() {
  if (!realLength) return kUntrustedLength;
  FileStatus info{};
  if (StatusOf(descriptor, &info) != 0) return -1;
  return static_cast<sf_count_t>(info.st_size);
}

// A header reader that has run into the end of a stream is told it stands at the end of the length
// it was shown: chunk walkers stop there, where at the real end every read comes back empty and
// the position never moves (a W64 walker looped on it for ever).
sf_count_t AudioSource::Tell() const {
  const bool pastTheEnd = ended && position >= windowStart + static_cast<sf_count_t>(window.size());
  return stream && keepEverything && pastTheEnd ? kUntrustedLength : position;
}

sf_count_t AudioSource::Seek(sf_count_t offset, int whence) {
  sf_count_t target = 0;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    // A header's offsets may be anything: a target beyond what the count can hold is no target.
    case SEEK_CUR:
      if (__builtin_add_overflow(position, offset, &target)) return -1;
      break;
    case SEEK_END: {
      if (stream) return -1;  // the end of a stream is not known until it has been read
      FileStatus info{};
      if (StatusOf(descriptor, &info) != 0) return -1;
      if (__builtin_add_overflow(static_cast<sf_count_t>(info.st_size), offset, &target)) return -1;
      break;
    }
    default: return -1;
  }
  // Nothing lies beyond the length the source claims at most, and reads from there on cannot
  // run past what the count holds.
  if (target < 0 || target > kUntrustedLength) return -1;
  if (stream) {
    // Back only within what is kept; forward by reading (a seek past the end stops there).
    if (target < windowStart) return -1;
    if (keepEverything && target > windowStart + static_cast<sf_count_t>(window.size()) + kHeaderLookAhead) return -1;
    FillTo(target);
    target = std::min<sf_count_t>(target, windowStart + static_cast<sf_count_t>(window.size()));
  }
  position = target;
  return position;
}

sf_count_t AudioSource::Read(void* out, sf_count_t count) {
  const sf_count_t from = position;
  const sf_count_t done = ReadBytes(out, count);
  if (hideAuSize) {
    for (sf_count_t at = std::max<sf_count_t>(from, 8); at < std::min<sf_count_t>(from + done, 12); ++at) {
      static_cast<unsigned char*>(out)[at - from] = 0xFF;
    }
  }
  return done;
}

sf_count_t AudioSource::ReadBytes(void* out, sf_count_t count) {
  if (count <= 0) return 0;
  if (!stream) {
    sf_count_t done = 0;
    auto* bytes = static_cast<unsigned char*>(out);
    while (done < count) {
      const int64_t got = ReadAt(descriptor, bytes + done, static_cast<std::size_t>(count - done), position + done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) readError = std::strerror(errno);
      if (got <= 0) break;
      done += got;
    }
    position += done;
    if (done < count) exhausted = true;
    return done;
  }
  FillTo(position + count);
  const sf_count_t available = windowStart + static_cast<sf_count_t>(window.size()) - position;
  const sf_count_t done = std::clamp<sf_count_t>(available, 0, count);
  std::memcpy(out, window.data() + (position - windowStart), static_cast<std::size_t>(done));
  position += done;
  if (done < count) exhausted = true;
  if (!keepEverything && position - windowStart > static_cast<sf_count_t>(2 * kStreamBehind)) {
    // Drops what lies more than the kept window behind the read position.
    const auto drop = static_cast<std::size_t>(position - windowStart) - kStreamBehind;
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
    windowStart += static_cast<sf_count_t>(drop);
  }
  return done;
}

void AudioSource::FillTo(sf_count_t end) {
  while (!ended && windowStart + static_cast<sf_count_t>(window.size()) < end) {
    const std::size_t have = window.size();
    // A chunk at a time: the target may lie far beyond what the stream holds.
    const std::size_t wanted = kStreamChunk;
    window.resize(have + wanted);
    int64_t got = 0;
    do {
      got = ReadSome(descriptor, window.data() + have, wanted);
    } while (got < 0 && errno == EINTR);
    if (got < 0) readError = std::strerror(errno);
    window.resize(have + static_cast<std::size_t>(std::max<int64_t>(got, 0)));
    if (got <= 0) ended = true;
  }
}

}  // namespace tarvok
