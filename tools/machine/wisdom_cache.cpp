#include "tools/machine/wisdom_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "apo/dsp/fftw_wisdom.h"
#include "apo/dsp/wisdom_format.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/registry_access.h"
#include "tools/base/pending_file.h"

namespace tarvok {
namespace {

using Bytes = std::vector<unsigned char>;

// A cache far larger than the convolver's wisdom is not ours.
constexpr std::uintmax_t kLargestCache = 1u << 20;

std::optional<Bytes> StoredValue() {
  try {
    return ReadBinary(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), kWisdomValue.Wide());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> CachedValue(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > kLargestCache) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) return std::nullopt;
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

void Cache(const std::string& path, const Bytes& bytes) {
  try {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return;
    WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception&) {
    // A read-only or full cache folder costs the next render its measuring, nothing more.
  }
}

// FFTW exports its wisdom from a hash table, so a registration that measured nothing may store
// the wisdom it took up with its entries in another order (sealed anew): the same wisdom, line
// for line.
bool SameWisdom(const Bytes& a, const Bytes& b) {
  if (a == b) return true;
  std::string textA, textB;
  if (UnsealWisdom(std::string(a.begin(), a.end()), &textA) != WisdomVerdict::kAccepted ||
      UnsealWisdom(std::string(b.begin(), b.end()), &textB) != WisdomVerdict::kAccepted) {
    return false;
  }
  auto lines = [](const std::string& text) {
    std::vector<std::string> result;
    size_t at = 0;
    while (at <= text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      result.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    std::sort(result.begin(), result.end());
    return result;
  };
  return lines(textA) == lines(textB);
}

}  // namespace

std::string WisdomCachePath(const std::string& modulePath) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string folder;
  if (cache != nullptr && cache[0] == '/') {
    folder = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = std::string(home) + "/.cache";
  } else {
    return {};
  }
  char id[17];
  std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(WisdomChecksum(modulePath)));
  return folder + "/tarvok/convolver-wisdom-" + id;
}

void RegisterWithCachedWisdom(const EffectModule& module) {
  const std::string path = WisdomCachePath(module.Path());
  if (path.empty()) {
    module.Register();
    return;
  }
  // A machine's own wisdom is left as it is, and is not cached: it may come from another computer.
  if (StoredValue()) {
    module.Register();
    return;
  }
  const std::optional<Bytes> cached = CachedValue(path);
  if (cached) {
    try {
      WriteBinary(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), kWisdomValue.Wide(), *cached);
    } catch (const std::exception&) {
      // Registration measures, as without a cache.
    }
  }
  module.Register();
  // The registration kept the cached wisdom, or measured and stored its own.
  const std::optional<Bytes> stored = StoredValue();
  if (stored && !stored->empty() && !(cached && SameWisdom(*stored, *cached))) Cache(path, *stored);
}

}  // namespace tarvok
