#include "tools/audio/audio_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "tools/audio/audio_source.h"
#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

SampleEncoding EncodingOf(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return {false, 8, "8-bit PCM"};
    case SF_FORMAT_PCM_16:
      return {false, 16, "16-bit PCM"};
    case SF_FORMAT_PCM_24:
      return {false, 24, "24-bit PCM"};
    case SF_FORMAT_PCM_32:
      return {false, 32, "32-bit PCM"};
    case SF_FORMAT_FLOAT:
      return {true, 32, "32-bit float"};
    case SF_FORMAT_DOUBLE:
      return {true, 64, "64-bit float"};
    default:
      // Compressed encodings (ulaw, ADPCM, Vorbis, ...) decode to at least 16 bits of PCM.
      return {false, 16, "compressed (decoded as 16-bit PCM)"};
  }
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

AudioReader::AudioReader(const std::string& filePath) : path(filePath), source(std::make_unique<AudioSource>(filePath)) {
  if (path == "-") path = "standard input";
  // A regular file shows libsndfile its real size: its header readers walk chunks up to it (and
  // would walk on for ever towards a made-up one). libsndfile then cuts a longer claim to the
  // data there is; a stream's length is unknown, so a claim is only a claim.
  if (!source->IsStream()) source->TrustFileLength();
  const int64_t auSamples = source->HideAuDataSize();
  SF_INFO info{};
  file = sf_open_virtual(&AudioSource::Callbacks(), SFM_READ, &info, source.get());
  if (file == nullptr) throw Failure(path + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
  source->HeaderRead();
  sampleRate = info.samplerate;
  channels = info.channels;
  frames = info.frames;
  format = info.format;
  encoding = EncodingOf(info.format);
  const int container = info.format & SF_FORMAT_TYPEMASK;
  framedCodec = container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG || container == SF_FORMAT_MPEG;
  if (sampleRate <= 0 || channels <= 0) {
    sf_close(file);
    file = nullptr;
    throw Failure(path + ": the file states no sample rate or no channels");
  }
  // The source claims a length beyond any real one, so a header without a length of its own
  // comes out near that; no recording is 2^40 frames long (over a month at 384 kHz).
  lengthUnknown = frames < 0 || frames >= (int64_t{1} << 40);
  if (auSamples >= 0) {
    frames = auSamples / channels;
    lengthUnknown = false;
  }
  if (lengthUnknown) frames = 0;
  // Integer samples read as floats in [-1, 1), as the audio engine's converters deliver them.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
}

AudioReader::~AudioReader() {
  if (file != nullptr) sf_close(file);
}

bool AudioReader::IsStream() const { return source->IsStream(); }

std::string AudioReader::ContainerName() const {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr) {
    return info.name;
  }
  return "audio file";
}

std::vector<int> AudioReader::ChannelMap() const {
  std::vector<int> map(static_cast<size_t>(channels));
  if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
    map.clear();
  }
  return map;
}

// Block-coded data (ADPCM, GSM, ...) decodes whole blocks, and libsndfile pads a block the bytes
// ran out in with zeros and goes on decoding zero blocks up to the header's length. So reading
// goes in steps, and ends with the step in which the source ran out: past the real data come at
// most that step and the padded block, as a truncated file's last block gives too. A framed
// codec's decoder (FLAC, Ogg, MPEG) reads ahead of the frames it has handed out and never pads:
// it ends when it gives fewer frames than asked for.
template <typename Sample, typename ReadStep>
int64_t AudioReader::ReadSteps(Sample* out, int64_t count, ReadStep readStep) {
  constexpr int64_t kStep = 4096;
  int64_t done = 0;
  // No further than the claimed length either (an AU file's, which libsndfile is not shown).
  if (!lengthUnknown) count = std::min(count, std::max<int64_t>(frames - framesRead, 0));
  while (done < count && !finished) {
    const int64_t wanted = std::min(kStep, count - done);
    const int64_t got = readStep(out + done * channels, wanted);
    if (got < wanted && (sf_error(file) != SF_ERR_NO_ERROR || !source->ReadError().empty())) {
      const std::string reason = source->ReadError().empty() ? sf_strerror(file) : source->ReadError();
      throw Failure(path + ": read error: " + reason);
    }
    done += std::max<int64_t>(got, 0);
    if (got < wanted || (source->Exhausted() && !framedCodec)) finished = true;
  }
  framesRead += done;
  scan.Interleaved(out, done, channels);
  if (finished && !lengthUnknown && framesRead < frames) endedEarly = true;
  return done;
}

int64_t AudioReader::Read(float* out, int64_t count) {
  return ReadSteps(out, count, [this](float* at, int64_t n) { return sf_readf_float(file, at, n); });
}

int64_t AudioReader::Read(double* out, int64_t count) {
  return ReadSteps(out, count, [this](double* at, int64_t n) { return sf_readf_double(file, at, n); });
}

int FloatOutputFormat(const std::string& path) {
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  if (extension.empty() || extension == ".wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (extension == ".w64") return SF_FORMAT_W64 | SF_FORMAT_FLOAT;
  if (extension == ".rf64") return SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
  if (extension == ".caf") return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
  if (extension == ".aif" || extension == ".aiff") return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
  if (extension == ".au") return SF_FORMAT_AU | SF_FORMAT_FLOAT;
  throw UsageError(path + ": cannot write 32-bit float samples to a '" + extension +
                   "' file (use .wav, .w64, .rf64, .caf, .aiff or .au)");
}

FloatAudioWriter::FloatAudioWriter(const std::string& filePath, int sampleRate, int channelCount, int format)
    : path(filePath), pending(std::make_unique<PendingFile>(filePath)), channels(channelCount) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channelCount;
  info.format = format != 0 ? format : FloatOutputFormat(path);
  file = sf_open_fd(pending->Descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) throw Failure(path + ": cannot write: " + sf_strerror(nullptr));
}

FloatAudioWriter::~FloatAudioWriter() {
  if (file != nullptr) sf_close(file);
}

void FloatAudioWriter::Write(const float* frames, int64_t count) {
  if (count <= 0) return;
  if (sf_writef_float(file, frames, count) != count) {
    throw Failure(path + ": write error: " + sf_strerror(file));
  }
}

void FloatAudioWriter::Commit() { Finish()->Commit(); }

std::unique_ptr<PendingFile> FloatAudioWriter::Finish() {
  const int status = sf_close(file);
  file = nullptr;
  if (status != 0) throw Failure(path + ": write error: " + sf_error_number(status));
  return std::move(pending);
}

void WritePcm16WavFile(const std::string& path, int sampleRate, int channels, const std::vector<float>& samples) {
  FloatAudioWriter writer(path, sampleRate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  writer.Write(samples.data(), static_cast<int64_t>(samples.size() / static_cast<size_t>(channels)));
  writer.Commit();
}

}  // namespace tarvok
