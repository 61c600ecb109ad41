// Reads a fuzz input front to back as typed fields; past its end every read gives zeros, so any
// input, however short, describes a whole case.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  template <typename T>
  T Take() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && position < size; ++i) bytes[i] = data[position++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    std::vector<std::uint8_t> out;
    while (count-- > 0 && position < size) out.push_back(data[position++]);
    return out;
  }
  bool Empty() const { return position >= size; }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// One sample as hostile input may hold it: ordinary, or NaN, an infinity, a denormal, a huge
// finite value, or raw bits from the input.
inline float HostileSample(Input& in, float ordinary) {
  switch (in.Take<std::uint8_t>() % 16) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + in.Take<std::uint8_t>());
    case 4: return 3.0e38f;
    case 5: return -std::numeric_limits<float>::max();
    case 6: return in.Take<float>();
    default: return ordinary;
  }
}

}  // namespace fuzz
