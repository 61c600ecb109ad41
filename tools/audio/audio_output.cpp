#include "tools/audio/audio_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/base/interruption.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

struct Container {
  const char* name;        // --format spelling
  int format;              // libsndfile major format
  const char* extensions;  // space-separated, lower case, with the dot
  bool holdsFloat;         // can store 32-bit float samples
};

const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, ".wav", true},     {"flac", SF_FORMAT_FLAC, ".flac", false},
    {"w64", SF_FORMAT_W64, ".w64", true},     {"aiff", SF_FORMAT_AIFF, ".aif .aiff", true},
    {"caf", SF_FORMAT_CAF, ".caf", true},     {"rf64", SF_FORMAT_RF64, ".rf64", true},
    {"au", SF_FORMAT_AU, ".au", true},
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Reason(int error) { return std::strerror(error); }

const Container* ContainerByName(const std::string& name) {
  for (const Container& container : kContainers) {
    if (name == container.name) return &container;
  }
  return nullptr;
}

const Container* ContainerByExtension(const std::string& extension) {
  for (const Container& container : kContainers) {
    const std::string list = std::string(" ") + container.extensions + " ";
    if (list.find(" " + extension + " ") != std::string::npos) return &container;
  }
  return nullptr;
}

const Container& ContainerOf(int format) {
  for (const Container& container : kContainers) {
    if (container.format == format) return container;
  }
  return kContainers[0];
}

}  // namespace

std::string OutputFormat::Describe() const {
  std::string text = Lower(ContainerOf(container).name);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (bits == 0) return text + ", 32-bit float";
  return text + ", " + std::to_string(bits) + "-bit PCM" + (dither ? ", TPDF dither" : ", not dithered");
}

int OutputFormat::SndfileFormat() const {
  switch (bits) {
    case 16:
      return container | SF_FORMAT_PCM_16;
    case 24:
      return container | SF_FORMAT_PCM_24;
    case 32:
      return container | SF_FORMAT_PCM_32;
    default:
      return container | SF_FORMAT_FLOAT;
  }
}

OutputFormat ChooseOutputFormat(const std::string& path, const std::string& formatName, const std::string& bitsName,
                                bool noDither) {
  OutputFormat chosen;
  chosen.dither = !noDither;
  const Container* container = nullptr;
  if (!formatName.empty()) {
    container = ContainerByName(Lower(formatName));
    if (container == nullptr) {
      throw UsageError("--format " + formatName + ": not a format (wav, flac, w64, aiff, caf, rf64 or au)");
    }
  } else if (path == "-") {
    container = &kContainers[0];
  } else {
    const std::string extension = Lower(std::filesystem::path(path).extension().string());
    container = extension.empty() ? &kContainers[0] : ContainerByExtension(extension);
    if (container == nullptr) {
      throw UsageError(path + ": no audio format is known by the extension '" + extension +
                       "' (name one with --format wav|flac|w64|aiff|caf)");
    }
  }
  chosen.container = container->format;
  const std::string bits = Lower(bitsName);
  if (bits.empty()) {
    chosen.bits = container->holdsFloat ? 0 : 24;
  } else if (bits == "16" || bits == "24" || bits == "32") {
    chosen.bits = std::stoi(bits);
  } else if (bits == "float") {
    chosen.bits = 0;
  } else {
    throw UsageError("--bits " + bitsName + ": must be 16, 24, 32 or float");
  }
  if (chosen.bits == 0 && !container->holdsFloat) {
    throw UsageError(std::string("--bits float: ") + container->name + " holds integer samples only (use --bits 16 or 24)");
  }
  SF_INFO probe{};
  probe.samplerate = 48000;
  probe.channels = 2;
  probe.format = chosen.SndfileFormat();
  if (sf_format_check(&probe) == 0) {
    throw UsageError(std::string("--bits ") + (chosen.bits == 0 ? "float" : std::to_string(chosen.bits)) + ": " +
                     container->name + " cannot hold " + (chosen.bits == 0 ? "float" : std::to_string(chosen.bits) + "-bit") +
                     " samples here");
  }
  return chosen;
}

// The three ways an output is finished.
struct AudioOutput::Destination {
  std::optional<PendingFile> pending;  // a regular file: written aside, renamed at the end
  int fd = -1;                         // a stream, device or FIFO (or standard output)
  bool ownsFd = false;                 // opened here, closed here
  std::FILE* spool = nullptr;          // for a destination that cannot seek: the file, copied at the end

  ~Destination() {
    if (spool != nullptr) std::fclose(spool);
    if (ownsFd && fd >= 0) ::close(fd);
  }
};

AudioOutput::AudioOutput(const std::string& path, const OutputFormat& chosen, int sampleRate, int channelCount,
                         const std::vector<int>& channelMap)
    : name(path == "-" ? "standard output" : path), format(chosen), channels(channelCount),
      destination(std::make_unique<Destination>()) {
  Destination& out = *destination;
#if defined(_WIN32)
  // No FIFOs or device files here: standard output, or a file replaced only when complete.
  if (path == "-") {
    _setmode(_fileno(stdout), _O_BINARY);
    out.fd = _fileno(stdout);
  } else {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw Failure(path + ": is a folder, not an audio file");
    out.pending.emplace(path);
  }
#else
  if (path == "-") {
    out.fd = STDOUT_FILENO;
  } else {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) throw Failure(path + ": is a folder, not an audio file");
      // A FIFO, a terminal or another device: written as it is. A FIFO opens once it has a reader;
      // the wait is a poll, so that Ctrl-C still stops it.
      const bool fifo = S_ISFIFO(info.st_mode);
      for (;;) {
        out.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
        if (out.fd >= 0 || !fifo || errno != ENXIO) break;
        StopIfInterrupted();
        ::usleep(20000);
      }
      if (out.fd < 0) throw Failure(path + ": cannot open for writing: " + Reason(errno));
      if (fifo) ::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);
      out.ownsFd = true;
    } else if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) {
      // /dev/stdout and its kind name an open file of this process: write into it, do not replace it.
      out.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (out.fd < 0) throw Failure(path + ": cannot open for writing: " + Reason(errno));
      out.ownsFd = true;
    } else {
      // A regular file, new or old, is replaced only when complete; a symlink keeps pointing at it.
      out.pending.emplace(path);
    }
  }

#endif
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format.SndfileFormat();
  // A WAV file keeps the speaker positions of its channels only as WAVE_FORMAT_EXTENSIBLE.
  if (!channelMap.empty() && format.container == SF_FORMAT_WAV) {
    info.format = (info.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;
  }
  if (out.pending) {
    file = sf_open_fd(out.pending->Descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) throw Failure(name + ": cannot write: " + sf_strerror(nullptr));
  } else {
    int fd = out.fd;
#if defined(_WIN32)
    const bool canSeek = false;  // a console or pipe's position means nothing
#else
    const bool canSeek = ::lseek(fd, 0, SEEK_CUR) >= 0;
#endif
#if defined(_WIN32)
    const bool streams = false;
#else
    // FLAC and AU streams need no length in their header: libsndfile writes them straight into a
    // pipe, so that a player downstream starts at once.
    const bool streams = format.container == SF_FORMAT_FLAC || format.container == SF_FORMAT_AU;
#endif
    if (!canSeek && !streams) {
      // Pipes, FIFOs and terminals cannot seek, and the other containers write their length into
      // the header at the end: the file is made in an unnamed temporary file and copied at Commit.
      out.spool = std::tmpfile();
      if (out.spool == nullptr) throw Failure(name + ": cannot make a temporary file to stream through: " + Reason(errno));
      fd = fileno(out.spool);
    }
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) throw Failure(name + ": cannot write: " + sf_strerror(nullptr));
  }
  if (!channelMap.empty() && static_cast<int>(channelMap.size()) == channels) {
    std::vector<int> map = channelMap;
    sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
  }
}

AudioOutput::~AudioOutput() {
  if (file != nullptr) sf_close(file);
}

double AudioOutput::NextUniform() {
  // splitmix64: fast, and its low bits are as good as its high ones.
  uint64_t z = (ditherState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5;
}

void AudioOutput::Write(const float* frames, int64_t count) {
  if (count <= 0) return;
  const int64_t samples = count * channels;
  if (format.bits == 0) {
    for (int64_t i = 0; i < samples; ++i) {
      if (std::fabs(frames[i]) > 1.0f) ++clipped;
    }
    if (sf_writef_float(file, frames, count) != count) throw Failure(name + ": write error: " + sf_strerror(file));
    return;
  }
  const double scale = std::ldexp(1.0, format.bits - 1);
  const double highest = scale - 1.0;
  const int shift = 32 - format.bits;
  quantised.resize(static_cast<size_t>(samples));
  for (int64_t i = 0; i < samples; ++i) {
    double value = static_cast<double>(frames[i]) * scale;
    // Triangular noise of one step either way: the quantisation error no longer follows the signal.
    if (format.dither) value += NextUniform() + NextUniform();
    double step = std::floor(value + 0.5);
    if (step > highest || step < -scale || !std::isfinite(step)) {
      ++clipped;
      step = std::isnan(step) ? 0.0 : std::clamp(step, -scale, highest);
    }
    // libsndfile takes integer samples left-aligned in 32 bits.
    quantised[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(step)) << shift);
  }
  if (sf_writef_int(file, quantised.data(), count) != count) throw Failure(name + ": write error: " + sf_strerror(file));
}

void AudioOutput::Commit() {
  const int status = sf_close(file);
  file = nullptr;
  if (status != 0) throw Failure(name + ": write error: " + sf_error_number(status));
  Destination& out = *destination;
  if (out.pending) {
    out.pending->Commit();
    return;
  }
  if (out.spool != nullptr) {
    const int from = fileno(out.spool);
    if (::lseek(from, 0, SEEK_SET) < 0) throw Failure(name + ": cannot reread the streamed file: " + Reason(errno));
    std::vector<char> block(1 << 16);
    for (;;) {
      const ssize_t got = ::read(from, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Failure(name + ": cannot reread the streamed file: " + Reason(errno));
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(out.fd, block.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw Failure(name + ": write error: " + Reason(errno));
        done += put;
      }
    }
  }
  if (out.ownsFd) {
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) throw Failure(name + ": write error: " + Reason(errno));
  }
}

}  // namespace tarvok
