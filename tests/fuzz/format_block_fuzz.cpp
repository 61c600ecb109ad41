// Arbitrary wave-format blocks through the module's format rules: validation, storing a block in
// a format object, comparing two objects and reading the uncompressed description back.
//
// Input: one byte that splits the rest into two blocks, four bytes of a rate override, then the
// two blocks. Each block lives in an allocation of exactly its size, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apo/host/media_type_object.h"
#include "fuzz_check.h"

namespace {


struct Object {
  IAudioMediaType* type = nullptr;
  ~Object() {
    if (type != nullptr) type->Release();
  }
};

void Exercise(IAudioMediaType* type) {
  BOOL compressed = 2;
  CHECK(type->IsCompressedFormat(&compressed) == S_OK && (compressed == TRUE || compressed == FALSE));
  UNCOMPRESSEDAUDIOFORMAT description{};
  if (type->GetUncompressedAudioFormat(&description) == S_OK) {
    Object rebuilt;
    if (MakeMediaTypeFromUncompressed(&description, &rebuilt.type) == S_OK) {
      CHECK(rebuilt.type->GetAudioFormat() != nullptr);
      UNCOMPRESSEDAUDIOFORMAT again{};
      CHECK(rebuilt.type->GetUncompressedAudioFormat(&again) == S_OK);
      DWORD flags = 0;
      rebuilt.type->IsEqual(type, &flags);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t rest = size - 5;
  const std::size_t firstSize = rest == 0 ? 0 : data[0] % (rest + 1);
  float rateOverride;
  std::memcpy(&rateOverride, data + 1, sizeof(rateOverride));
  const std::uint8_t* blocks = data + 5;

  // Exactly-sized copies: WAVEFORMATEX-shaped reads must stay inside them.
  std::vector<std::uint8_t> first(blocks, blocks + firstSize);
  std::vector<std::uint8_t> second(blocks + firstSize, blocks + rest);
  const auto* firstBlock = first.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(first.data());
  const auto* secondBlock = second.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(second.data());

  const bool firstValid = IsFormatValid(firstBlock, static_cast<UINT32>(first.size()));
  IsFormatValid(secondBlock, static_cast<UINT32>(second.size()));

  Object a;
  Object b;
  const HRESULT storedA = MakeMediaType(firstBlock, static_cast<UINT32>(first.size()), &a.type, rateOverride);
  const HRESULT storedB = MakeMediaType(secondBlock, static_cast<UINT32>(second.size()), &b.type, 0.0f);
  // A block is stored only when it is valid; an absent block gives an object without format.
  if (firstBlock != nullptr && storedA == S_OK) CHECK(firstValid);
  CHECK(SUCCEEDED(storedA) == (a.type != nullptr));
  CHECK(SUCCEEDED(storedB) == (b.type != nullptr));
  if (a.type == nullptr || b.type == nullptr) return 0;

  Exercise(a.type);
  Exercise(b.type);

  // The flags grow step by step (types, then data, then user data), and the answer is S_OK
  // exactly when all three are set. A zero field only B has is a wildcard for A's side alone, so
  // the comparison is not symmetric and is not checked as such.
  constexpr DWORD kAll = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                         AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  for (int direction = 0; direction < 2; ++direction) {
    DWORD flags = 0xFFFFFFFFu;
    const HRESULT equal = direction == 0 ? a.type->IsEqual(b.type, &flags) : b.type->IsEqual(a.type, &flags);
    CHECK(equal == S_OK || equal == S_FALSE);
    CHECK(flags == 0 || flags == AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES ||
          flags == (AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA) || flags == kAll);
    CHECK((equal == S_OK) == (flags == kAll));
  }

  const WAVEFORMATEX* stored = a.type->GetAudioFormat();
  if (stored != nullptr) {
    const UINT32 storedSize = static_cast<UINT32>(sizeof(WAVEFORMATEX)) +
                              (stored->wFormatTag == WAVE_FORMAT_PCM ? 0u : stored->cbSize);
    Object copy;
    CHECK(MakeMediaType(stored, storedSize, &copy.type, 0.0f) == S_OK);
    DWORD flags = 0;
    CHECK(a.type->IsEqual(copy.type, &flags) == S_OK);
    CHECK(flags == kAll);
  }
  return 0;
}
