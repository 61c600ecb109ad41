// Audio files through libsndfile: a streaming reader that hands out interleaved 32-bit float
// frames and says how the file stores its samples, and a streaming writer of 32-bit float files
// that appear only when complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/audio/sample_scan.h"
#include "tools/base/pending_file.h"

namespace tarvok {

// How a file stores its samples, as far as the audio engine's format negotiation cares.
struct SampleEncoding {
  bool isFloat = false;  // IEEE float samples (else integer PCM)
  int bits = 16;         // bits per stored sample: 8, 16, 24, 32 or 64
  std::string name;      // what libsndfile calls it, e.g. "16-bit PCM"
};

class AudioSource;

// Reads through libsndfile's virtual I/O, so that pipes, FIFOs and standard input ("-") read as
// files do. A header's length is a claim: reading goes on to the real end of the data, and
// EndedEarly() says when that came before the claimed end.
class AudioReader {
 public:
  // Opens `path` ("-": standard input); throws Failure naming the file when libsndfile cannot
  // read it.
  explicit AudioReader(const std::string& path);
  ~AudioReader();

  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  int SampleRate() const { return sampleRate; }
  int Channels() const { return channels; }
  // The length the header claims (0 when LengthUnknown()); the data may end before it.
  int64_t Frames() const { return frames; }
  // The header states no usable length (as a streamed AU file's does).
  bool LengthUnknown() const { return lengthUnknown; }
  bool IsStream() const;
  // Frames read so far, and whether reading ended before the claimed length.
  int64_t FramesRead() const { return framesRead; }
  bool EndedEarly() const { return endedEarly; }
  const SampleEncoding& Encoding() const { return encoding; }
  // What was wrong with the samples handed out so far (NaN, infinite, beyond full scale).
  const SampleScan& Scan() const { return scan; }
  const std::string& Path() const { return path; }
  std::string ContainerName() const;
  // The speaker position of each channel (libsndfile's SF_CHANNEL_*), empty when the file names
  // none (a WAV file names them only as WAVE_FORMAT_EXTENSIBLE).
  std::vector<int> ChannelMap() const;

  // Reads up to `count` frames into `out` (interleaved, Channels() floats per frame); returns the
  // frames read, 0 at the end. Integer samples are scaled to [-1, 1). Throws Failure on a read
  // error.
  int64_t Read(float* out, int64_t count);
  // The same in double precision, for impulse responses.
  int64_t Read(double* out, int64_t count);

 private:
  // Reads in steps of at most kStep frames until `count` frames or the end; `readStep` reads one
  // step into `out` (offset in frames) and returns what libsndfile gave.
  template <typename Sample, typename ReadStep>
  int64_t ReadSteps(Sample* out, int64_t count, ReadStep readStep);

  std::string path;                      // the file, for messages
  std::unique_ptr<AudioSource> source;   // where the bytes come from
  SNDFILE* file = nullptr;               // open handle
  int sampleRate = 0;                    // frames per second
  int channels = 0;                      // samples per frame
  int64_t frames = 0;                    // length as the header states it
  bool lengthUnknown = false;            // a stream without a usable length
  int64_t framesRead = 0;                // frames handed out so far
  bool endedEarly = false;               // the data ended before the claimed length
  bool finished = false;                 // the data has ended: reads give nothing more
  bool framedCodec = false;              // FLAC, Ogg or MPEG: the decoder reads ahead, never pads
  int format = 0;           // libsndfile's format word
  SampleEncoding encoding;  // how the samples are stored
  SampleScan scan;          // every sample handed out, looked at
};

// Checks that `path` names an output format that can hold 32-bit float samples, from its
// extension (.wav, .w64, .rf64, .caf, .aif/.aiff, .au; none means WAV); throws UsageError otherwise.
int FloatOutputFormat(const std::string& path);

// Writes an audio file frame block by frame block; it appears under its name only at Commit.
class FloatAudioWriter {
 public:
  // Starts writing `path` (through a temporary file) with the given rate and channel count;
  // `format` is a libsndfile format word, 0 for 32-bit float in the container of the extension.
  FloatAudioWriter(const std::string& path, int sampleRate, int channels, int format = 0);
  ~FloatAudioWriter();

  FloatAudioWriter(const FloatAudioWriter&) = delete;
  FloatAudioWriter& operator=(const FloatAudioWriter&) = delete;

  void Write(const float* frames, int64_t count);
  // Closes the file and gives it its final name.
  void Commit();
  // Closes the file complete but without a name yet: the caller commits it (with others).
  std::unique_ptr<PendingFile> Finish();

 private:
  std::string path;                      // final name, for messages
  std::unique_ptr<PendingFile> pending;  // the temporary file being written
  SNDFILE* file = nullptr;  // open handle until Commit
  int channels = 0;         // samples per frame
};

// Writes a whole file of interleaved float frames as 16-bit PCM WAV (the samples are rounded, not dithered).
void WritePcm16WavFile(const std::string& path, int sampleRate, int channels, const std::vector<float>& samples);

}  // namespace tarvok
