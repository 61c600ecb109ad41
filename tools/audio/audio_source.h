// Where an audio file's bytes come from, for libsndfile's virtual I/O: a regular file read
// through its descriptor, or a stream (a pipe, a FIFO, standard input) read front to back.
//
// A stream cannot seek, but reading a header may step back a little; so a stream keeps the bytes
// it has read until the header has been read (HeaderRead()), and from then on only a window
// behind the read position. While the header is read, a seek far ahead (over the data, to chunks
// behind it) is refused, so that the stream's memory and its first output stay within a buffer.
//
// A stream's header length is not trusted: libsndfile is told that a stream is as long as any
// header may claim, so that it does not cut the data short, and the real end is where reading
// stops. A regular file reports its real size (TrustFileLength()).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

class AudioSource {
 public:
  // Opens `path`, or takes standard input for "-"; throws Failure naming the file.
  explicit AudioSource(const std::string& path);
  // Reads from an open descriptor that the source then owns; `name` is for messages.
  AudioSource(int descriptor, std::string name);
  ~AudioSource();

  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  bool IsStream() const { return stream; }
  // A regular file: report its real length from now on, and start again from its beginning.
  void TrustFileLength();
  // An AU file states its data size in its header, and libsndfile gives no frames at all for a
  // size beyond what it accepts, so the source shows libsndfile that size as unknown (which
  // reads to the end) and keeps the claim: the claimed frames, or -1 for other files. Call
  // before the header is read.
  int64_t HideAuDataSize();
  // The header has been read: a stream keeps only a window behind the read position from now on,
  // and running out of bytes while reading the header (which may look past the data) is forgotten.
  void HeaderRead() {
    keepEverything = false;
    exhausted = false;
  }
  // The callbacks, with this object as their user data.
  static SF_VIRTUAL_IO& Callbacks();

  // What the callbacks do; -1 where the call cannot be done.
  sf_count_t Length();
  sf_count_t Seek(sf_count_t offset, int whence);
  sf_count_t Read(void* out, sf_count_t count);
  sf_count_t Tell() const;
  // A read has come back short: the bytes have run out.
  bool Exhausted() const { return exhausted; }
  // The last read failed (not just ended); errno's text.
  const std::string& ReadError() const { return readError; }

 private:
  sf_count_t ReadBytes(void* out, sf_count_t count);
  // Stream: reads until the window holds bytes up to `end` (an absolute offset) or the input ends.
  void FillTo(sf_count_t end);

  int descriptor = -1;
  bool ownsDescriptor = true;
  bool stream = false;             // not a regular file: no seeking, no length
  bool realLength = false;         // a regular file reports its size (see TrustFileLength)
  std::string name;                // for messages
  sf_count_t position = 0;         // the read position the callbacks see
  // Stream state.
  std::vector<unsigned char> window;  // bytes [windowStart, windowStart + window.size())
  bool hideAuSize = false;            // bytes 8 to 11 read as 0xFFFFFFFF
  sf_count_t windowStart = 0;
  bool ended = false;                 // the input has no more bytes
  bool keepEverything = true;
  bool exhausted = false;             // a read came back short
  std::string readError;
};

}  // namespace tarvok
