// Arbitrary bytes as an audio file, read by the tool's reader (libsndfile through its virtual
// I/O) twice: from a regular file and from a pipe, as `tarvok render - ...` reads standard input.
//
// Checks: a refusal is a Failure with a message, never a crash; reading ends (a header's length
// is only a claim) with no more frames than the bytes can hold; "ended early" only when fewer
// frames came than the header claimed.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tools/audio/audio_file.h"
#include "tools/base/tool_error.h"

namespace {

// The most samples any encoding libsndfile reads can make of `bytes` bytes, with room for a
// block: MPEG layer III makes 1152 samples of a frame of a few dozen bytes (ADPCM 2 per byte, GSM
// 160 of 33 bytes, PCM at most 1).
std::int64_t FrameBound(std::size_t bytes) { return static_cast<std::int64_t>(bytes) * 64 + 4096; }

void ReadAll(const std::string& path, std::size_t size) {
  try {
    tarvok::AudioReader reader(path);
    CHECK(reader.Channels() > 0 && reader.SampleRate() > 0);
    CHECK(!reader.ContainerName().empty());
    // Wide files get fewer frames per read, so that every read stays small.
    const std::int64_t block = std::max<std::int64_t>(1, 4096 / std::min(reader.Channels(), 4096));
    std::vector<float> samples(static_cast<std::size_t>(block) * static_cast<std::size_t>(reader.Channels()));
    for (;;) {
      const std::int64_t got = reader.Read(samples.data(), block);
      CHECK(got >= 0 && got <= block);
      if (got == 0) break;
      CHECK(reader.FramesRead() * reader.Channels() <= FrameBound(size) * 2);
    }
    CHECK(!reader.EndedEarly() || (!reader.LengthUnknown() && reader.FramesRead() < reader.Frames()));
  } catch (const tarvok::Failure& failure) {
    CHECK(std::string(failure.what()).size() > 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A regular file in memory.
  const int file = memfd_create("audio", MFD_CLOEXEC);
  CHECK(file >= 0);
  CHECK(write(file, data, size) == static_cast<ssize_t>(size));
  ReadAll("/proc/self/fd/" + std::to_string(file), size);
  close(file);

  // A pipe holding the whole input, closed at its end, as a finished producer leaves it.
  int ends[2];
  CHECK(pipe2(ends, O_CLOEXEC) == 0);
  CHECK(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(size));
  CHECK(write(ends[1], data, size) == static_cast<ssize_t>(size));
  close(ends[1]);
  ReadAll("/proc/self/fd/" + std::to_string(ends[0]), size);
  close(ends[0]);
  return 0;
}
