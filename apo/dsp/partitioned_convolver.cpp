#include "apo/dsp/partitioned_convolver.h"

#include <cstring>
#include <new>

#include "apo/dsp/block_transform.h"

PartitionedConvolver::PartitionedConvolver(int32_t blockSize, int32_t filterLength)
    : blockSize(blockSize), filterLength(filterLength) {}

bool PartitionedConvolver::Initialize() {
  Release();
  if (!scheme.Allocate(sizeof(DoublingPartitionScheme))) return false;
  auto* doubling = new (scheme.Get()) DoublingPartitionScheme(blockSize, filterLength);
  if (!doubling->BuildPartitions(*this)) {
    // Return whatever the failed build made: partitions, their buffers and plans, the scheme.
    Release();
    return false;
  }
  partitionCount = doubling->PartitionCount();
  if (!gathered.Allocate(static_cast<UINT32>(blockSize) * sizeof(float))) {
    Release();
    return false;
  }
  // The two smallest partitions have the same block size and take the same samples.
  if (partitionCount >= 2 && Partition(partitionCount - 2)->blockSize == blockSize) {
    Partition(partitionCount - 1)->twin = Partition(partitionCount - 2);
    Partition(partitionCount - 2)->productFromTwin = true;
  }
  ready = true;
  LoadIdentity();
  return true;
}

void PartitionedConvolver::DestroyPartitions(int32_t count) {
  if (partitions.Empty()) return;
  for (int32_t i = 0; i < count; ++i) Partition(i)->~ConvolverPartition();
  partitions.Free();
}

void PartitionedConvolver::Release() {
  DestroyPartitions(builtPartitions);
  builtPartitions = 0;
  if (!scheme.Empty()) {
    scheme.As<PartitionScheme>()->~PartitionScheme();
    scheme.Free();
  }
  gathered.Free();
  partitionCount = 0;
  ready = false;
  pendingFrames = 0;
}

void PartitionedConvolver::LoadIdentity() {
  if (!ready) return;
  for (int32_t i = 0; i < partitionCount; ++i) {
    ConvolverPartition& p = *Partition(i);
    float* block = p.inputBlock.As<float>();
    std::memset(block, 0, 2 * static_cast<size_t>(p.blockSize) * sizeof(float));
    if (i == partitionCount - 1) block[0] = 1.0f;
    p.transform.As<BlockTransform>()->LoadFloat(p, block);
  }
}

void PartitionedConvolver::LoadFixedPoint(const int32_t* taps) {
  if (!ready) return;
  for (int32_t i = partitionCount - 1; i >= 0; --i) {
    ConvolverPartition& p = *Partition(i);
    p.transform.As<BlockTransform>()->LoadFixedPoint(p, taps);
    taps += p.blockSize;
  }
}

void PartitionedConvolver::LoadDouble(const double* taps) {
  if (!ready) return;
  for (int32_t i = partitionCount - 1; i >= 0; --i) {
    ConvolverPartition& p = *Partition(i);
    p.transform.As<BlockTransform>()->LoadDouble(p, taps);
    taps += p.blockSize;
  }
}

void PartitionedConvolver::Reset() {
  for (int32_t i = 0; i < partitionCount; ++i) Partition(i)->Clear();
  pendingFrames = 0;
}

// The smallest partition must take its block, and read its feeder's output, before that feeder
// processes the block ending at the same frame; the larger ones then follow in index order.
// The column is gathered once per chunk, then copied whole into each partition.
void PartitionedConvolver::PushInput(const float* input, int32_t stride, int32_t count) {
  float* __restrict column = gathered.As<float>();
  for (int32_t j = 0; j < count; ++j) column[j] = input[static_cast<ptrdiff_t>(j) * stride];
  Partition(partitionCount - 1)->Push(column, count);
  for (int32_t i = 0; i < partitionCount - 1; ++i) Partition(i)->Push(column, count);
}

void PartitionedConvolver::Process(float* output, const float* input, int32_t stride, int32_t frames) {
  if (!ready || frames <= 0) return;
  ConvolverPartition* last = Partition(partitionCount - 1);
  const ptrdiff_t step = stride;
  ptrdiff_t done = 0;  // frames of this call pushed so far
  int32_t remaining = pendingFrames + frames;
  // Chunks never cross a multiple of the smallest block, hence no block boundary of any partition.
  while (remaining >= blockSize) {
    const int32_t chunk = blockSize - pendingFrames;
    PushInput(input + done * step, stride, chunk);
    const float* y = last->ReadOutput(chunk);
    float* out = output + done * step;
    for (int32_t j = 0; j < chunk; ++j) out[j * step] = y[j];
    done += chunk;
    remaining -= blockSize;
    pendingFrames = 0;
  }
  const int32_t rest = remaining - pendingFrames;
  if (rest > 0) {
    PushInput(input + done * step, stride, rest);
    const float* y = last->ReadOutput(rest);
    float* out = output + done * step;
    for (int32_t j = 0; j < rest; ++j) out[j * step] = y[j];
  }
  pendingFrames = remaining;
}
