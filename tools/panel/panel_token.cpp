/*
 * Makes the panel's token and compares a given text with it. RandomToken has FillRandom fill the
 * whole buffer or throw, so a token is never built from partly filled bytes.
 */
#include "tools/panel/panel_token.h"

#include <cstddef>
#include <cstdint>

#include "tools/base/tool_error.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#include <cerrno>
#endif

namespace tarvok {
namespace {

constexpr size_t kTokenBytes = 16;

void FillRandom(unsigned char* bytes, size_t count) {
#if defined(_WIN32)
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw Failure("panel: the system's random generator (BCryptGenRandom) failed");
  }
#else
  size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes + filled, count - filled, 0);
    // A signal may interrupt the call before it delivers a byte; that is retried, while another
    // error or a zero result throws.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Failure("panel: the system's random generator (getrandom) failed");
    filled += static_cast<size_t>(got);
  }
#endif
}

}  // namespace

std::string RandomToken() {
  unsigned char bytes[kTokenBytes];
  FillRandom(bytes, sizeof(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: 0x3f becomes "3f".
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

bool TokensEqual(const std::string& given, const std::string& expected) {
  // Differences are gathered with OR and tested once after the loop, which runs over the expected
  // length; a missing character counts as 0.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

}  // namespace tarvok
