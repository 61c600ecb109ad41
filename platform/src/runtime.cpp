// _controlfp_s for the denormal field, mapped onto the SSE control register of the calling
// thread: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
#include "platform/runtime.h"

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Reads and writes the denormal mode of the calling thread through two control register bits, or
// through a thread-local variable on other processors.
constexpr unsigned int kFlushBits = 0x8040u;  // FTZ | DAZ

// Both bits must be set to report flushing; with just one set the answer is _DN_SAVE.
unsigned int ReadWord() { return (_mm_getcsr() & kFlushBits) == kFlushBits ? _DN_FLUSH : _DN_SAVE; }
void WriteDenormalField(unsigned int field) {
  unsigned int csr = _mm_getcsr();
  csr = field == _DN_FLUSH ? (csr | kFlushBits) : (csr & ~kFlushBits);
  _mm_setcsr(csr);
}
#else
thread_local unsigned int emulatedField = _DN_SAVE;
unsigned int ReadWord() { return emulatedField; }
void WriteDenormalField(unsigned int field) { emulatedField = field; }
#endif

}  // namespace

extern "C" int _controlfp_s(unsigned int* current, unsigned int newValue, unsigned int mask) {
  // A mask bit outside the denormal field refuses the whole call before anything is written, so
  // the word reported is the unchanged one.
  if ((mask & ~_MCW_DN) != 0) {
    if (current != nullptr) *current = ReadWord();
    return EINVAL;
  }
  // A zero mask skips the write, making the call a plain query.
  if ((mask & _MCW_DN) != 0) {
    const unsigned int field = newValue & _MCW_DN;
    if (field != _DN_SAVE && field != _DN_FLUSH) {
      if (current != nullptr) *current = ReadWord();
      return EINVAL;
    }
    WriteDenormalField(field);
  }
  if (current != nullptr) *current = ReadWord();
  return 0;
}
