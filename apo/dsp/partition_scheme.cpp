/*
 * Cuts a filter into blocks of doubling size and builds one partition for each, linked to the one
 * before it as feeder. BuildPartitions constructs, plans and clears each before the next and stops
 * at the first failure, leaving release to the convolver, which goes by builtPartitions.
 */
#include "apo/dsp/partition_scheme.h"

#include <bit>
#include <cstring>
#include <new>

#include "apo/dsp/partitioned_convolver.h"

namespace {

int32_t BitLength(int32_t v) { return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(v))); }

bool IsPowerOfTwo(int32_t v) { return v > 0 && std::has_single_bit(static_cast<uint32_t>(v)); }

}  // namespace

// The count is meaningful only for sizes BuildPartitions accepts: a = 256 and b = 2048 give 12 - 9
// + 1 = 4.
DoublingPartitionScheme::DoublingPartitionScheme(int32_t blockSize, int32_t filterLength)
    : blockSize(blockSize),
      filterLength(filterLength),
      partitionCount(BitLength(filterLength) - BitLength(blockSize) + 1) {}

Status DoublingPartitionScheme::BuildPartitions(PartitionedConvolver& convolver) {
  // The layout below only adds up for powers of two with a <= b.
  if (!IsPowerOfTwo(blockSize) || !IsPowerOfTwo(filterLength) || blockSize > filterLength) {
    return Status::kInvalidArgument;
  }
  const int32_t count = partitionCount;
  if (Status made = convolver.partitions.Allocate(static_cast<UINT32>(count * sizeof(ConvolverPartition))); !made) {
    return made;
  }
  std::memset(convolver.partitions.Get(), 0, count * sizeof(ConvolverPartition));

  ConvolverPartition* array = convolver.partitions.As<ConvolverPartition>();
  auto build = [&](int32_t i, int32_t n) {
    ConvolverPartition* feeder = i == 0 ? nullptr : &array[i - 1];
    new (&array[i]) ConvolverPartition(feeder);
    convolver.builtPartitions = i + 1;  // counted at once, so a failure below still releases it
    if (Status made = array[i].CreateTransform(n); !made) return made;
    return array[i].Prepare();
  };

  int32_t i = 0;
  // With a = 256 and b = 2048 this builds 1024, 512 and 256; the last call adds another 256, which
  // covers all 2048 taps. With a = b the loop is skipped and one partition remains.
  for (int32_t half = filterLength / 2; half >= blockSize; half /= 2, ++i) {
    if (Status built = build(i, blockSize << (count - 2 - i)); !built) return built;
  }
  return build(i, blockSize);
}
