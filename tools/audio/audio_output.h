// Where and how a render's output is written: the container and sample format chosen from the
// command line or the output's name, and a writer that goes to standard output ("-"), through a
// symlink to its target, into a FIFO or a device as it is, and to a regular file only once it is
// complete (temporary name, then rename). Integer samples are quantised here, TPDF-dithered
// unless asked not to, and samples that do not fit are counted.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvok {

// The output's container and samples, resolved.
struct OutputFormat {
  int container = SF_FORMAT_WAV;  // libsndfile major format
  int bits = 0;                   // 16, 24 or 32 for integer samples, 0 for 32-bit float
  bool dither = true;             // TPDF dither before integer quantisation
  std::string Describe() const;   // e.g. "WAV, 24-bit PCM, dithered"
  int SndfileFormat() const;      // the libsndfile format word
};

// Resolves --format (empty: from the extension of `path`, WAV for "-" or no extension) and --bits
// (empty: 32-bit float, or 24-bit for FLAC, which holds no float samples); throws UsageError
// naming what is wrong.
OutputFormat ChooseOutputFormat(const std::string& path, const std::string& format, const std::string& bits,
                                bool noDither);

// A render's output, written frame block by frame block.
class AudioOutput {
 public:
  // Opens `path` for `channels` at `sampleRate`; `channelMap` (libsndfile's SF_CHANNEL_* per
  // channel, empty for none) is stored where the container can hold it. Throws Failure naming the
  // file and the system's reason.
  AudioOutput(const std::string& path, const OutputFormat& format, int sampleRate, int channels,
              const std::vector<int>& channelMap);
  ~AudioOutput();

  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  void Write(const float* frames, int64_t count);
  // Finishes the file: closes it, renames a regular file onto its name or copies a spooled stream
  // to its destination. Throws Failure.
  void Commit();

  // Samples that did not fit: beyond the integer range after dither, or beyond +-1.0 in float.
  int64_t Clipped() const { return clipped; }
  // Where the samples went, for the summary ("standard output", or the path).
  const std::string& Name() const { return name; }

 private:
  struct Destination;
  std::string name;                          // for messages
  OutputFormat format;                       // what is written
  int channels = 0;                          // samples per frame
  std::unique_ptr<Destination> destination;  // the file, pipe or device and how it is finished
  SNDFILE* file = nullptr;                   // open handle until Commit
  std::vector<int32_t> quantised;            // integer samples of one block
  uint64_t ditherState = 0x9E3779B97F4A7C15ull;  // fixed seed: the same input renders the same file
  int64_t clipped = 0;                       // samples that did not fit

  double NextUniform();  // in [-0.5, 0.5)
};

}  // namespace tarvok
