#include "apo/dsp/partitioned_convolver.h"

#include <cstring>
#include <new>

#include "apo/dsp/block_transform.h"

PartitionedConvolver::PartitionedConvolver(int32_t blockSize, int32_t filterLength)
    : blockSize(blockSize), filterLength(filterLength) {}

Status PartitionedConvolver::Initialize() {
  Release();
  if (Status made = scheme.Allocate(sizeof(DoublingPartitionScheme)); !made) return made;
  auto* doubling = new (scheme.Get()) DoublingPartitionScheme(blockSize, filterLength);
  const Status built = doubling->BuildPartitions(*this);
  if (!built) {
    // Return whatever the failed build made: partitions, their buffers and plans, the scheme.
    Release();
    return built;
  }
  partitionCount = doubling->PartitionCount();
  if (Status made = gathered.Allocate(static_cast<UINT32>(blockSize) * sizeof(float)); !made) {
    Release();
    return made;
  }
  // The two smallest partitions have the same block size and take the same samples.
  if (partitionCount >= 2 && Partition(partitionCount - 2)->blockSize == blockSize) {
    Partition(partitionCount - 1)->twin = Partition(partitionCount - 2);
    Partition(partitionCount - 2)->productFromTwin = true;
  }
  state = State::kReady;
  return LoadIdentity();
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
  state = State::kReleased;
  pendingFrames = 0;
}

Status PartitionedConvolver::LoadIdentity() {
  if (state != State::kReady) return Status::kWrongState;
  for (int32_t i = 0; i < partitionCount; ++i) {
    ConvolverPartition& p = *Partition(i);
    float* block = p.inputBlock.As<float>();
    std::memset(block, 0, 2 * static_cast<size_t>(p.blockSize) * sizeof(float));
    if (i == partitionCount - 1) block[0] = 1.0f;
    p.transform.As<BlockTransform>()->LoadFloat(p, block);
  }
  return Status::kOk;
}

Status PartitionedConvolver::LoadFixedPoint(const int32_t* taps) {
  if (state != State::kReady) return Status::kWrongState;
  for (int32_t i = partitionCount - 1; i >= 0; --i) {
    ConvolverPartition& p = *Partition(i);
    p.transform.As<BlockTransform>()->LoadFixedPoint(p, taps);
    taps += p.blockSize;
  }
  return Status::kOk;
}

Status PartitionedConvolver::LoadDouble(const double* taps) {
  if (state != State::kReady) return Status::kWrongState;
  for (int32_t i = partitionCount - 1; i >= 0; --i) {
    ConvolverPartition& p = *Partition(i);
    p.transform.As<BlockTransform>()->LoadDouble(p, taps);
    taps += p.blockSize;
  }
  return Status::kOk;
}

Status PartitionedConvolver::Reset() {
  if (state != State::kReady) return Status::kWrongState;
  for (int32_t i = 0; i < partitionCount; ++i) Partition(i)->Clear();
  pendingFrames = 0;
  return Status::kOk;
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

Status PartitionedConvolver::Process(float* output, const float* input, int32_t stride, int32_t frames) {
  if (state != State::kReady) return Status::kWrongState;
  if (frames <= 0) return Status::kOk;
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
  return Status::kOk;
}
