// The stored form of the convolver's FFTW wisdom, which anyone who can write the registry can
// change: FFTW's import asserts (and so aborts the audio engine's process) on some malformed
// plans, so the text reaches FFTW only when it proves itself. Stored is one header line
//   TarvokWisdom <format version> fnv1a64 <16 hex digits>
// and FFTW's single-precision wisdom text after it; the digits are the 64-bit FNV-1a hash of that
// text. A text is taken only with this version, a matching hash, and every line exactly in the
// shape FFTW writes, each plan's flag fields within the range FFTW keeps for them.
//
// Pure functions of their arguments: any thread.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kWisdomFormatVersion = 1;

// What a stored value is judged to be; also what an effect's import of it came to.
enum class WisdomVerdict : uint8_t {
  kAbsent,         // nothing stored
  kAccepted,       // this version, the hash of its text, every line in FFTW's shape
  kUnversioned,    // no header of ours: wisdom as earlier versions stored it, or anything else
  kOtherVersion,   // our header with another format version
  kBadChecksum,    // the text is not the one the header was written for
  kBadPlan,        // a line not in FFTW's shape, or a plan's flags out of range
  kNotTaken,       // accepted here, but FFTW refused it (another FFTW version or processor)
};

// A few words for reports, e.g. "its checksum does not match its text".
const char* WisdomVerdictText(WisdomVerdict verdict);

// The stored value for FFTW's wisdom text `fftwText`.
std::string SealWisdom(const std::string& fftwText);

// Judges a stored value; on kAccepted, *fftwText (when given) receives FFTW's text. Never
// kNotTaken, which only an import can find.
WisdomVerdict UnsealWisdom(const std::string& stored, std::string* fftwText);

// The 64-bit FNV-1a hash of `text`.
uint64_t WisdomChecksum(const std::string& text);
