/*
 * Drives one audio effect through the calls an audio engine makes, turning a failed HRESULT from a
 * control call into a Failure. The constructor leaves an initialised effect. Negotiate has to come
 * next, because it sets the format, channel count and rate that Lock and LatencyFrames read. Lock
 * then allocates the buffers and prepares the two connection properties, which ProcessRealtime
 * rewrites for each buffer. Process is the throwing wrapper around ProcessRealtime, and the locked
 * state ends in Unlock or, failing that, in the destructor.
 */
#include "audio_engine/emulated_stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio_engine/effect_module.h"
#include "audio_engine/failure.h"
#include "audio_engine/media_type.h"
#include "platform/testing.h"

namespace tarvok {
namespace {

// S_FALSE is a success code and passes here, so a caller that cares about it has to test the
// result itself.
void Check(HRESULT result, const std::string& call) {
  if (FAILED(result)) throw Failure("the effect's " + call + " failed with " + HresultText(result));
}

}  // namespace

ConnectionBuffer::ConnectionBuffer(size_t count) {
  // Rounds the size up to whole 16-byte blocks: 5 floats are 20 bytes, and (20 + 15) / 16 * 16
  // gives 32. A count of zero still gets one block, so Data() is not null after this constructor.
  const size_t bytes = ((count * sizeof(float) + 15) / 16) * 16;
  void* block = ::operator new(bytes == 0 ? 16 : bytes, std::align_val_t{16});
  std::memset(block, 0, bytes == 0 ? 16 : bytes);
  samples.reset(static_cast<float*>(block));
}

// Has to name the same alignment as the operator new in the constructor; memory from the aligned
// form may not go to the plain operator delete.
void ConnectionBuffer::Free::operator()(float* block) const { ::operator delete(block, std::align_val_t{16}); }

EmulatedStream::EmulatedStream(const WideString& endpointGuid, const EffectModule* module) {
  std::string failedCall;
  HRESULT result = effect.Create(&failedCall, module);
  Check(result, failedCall);
  result = stores.Open(endpointGuid, &failedCall);
  Check(result, failedCall);
  Check(stores.InitializeEffect(effect.apo.Get()), "Initialize");
}

EmulatedStream::~EmulatedStream() {
  // The result is dropped because a destructor must not throw; call Unlock to learn of a failure.
  if (locked) effect.config->UnlockForProcess();
}

NegotiatedFormat EmulatedStream::Negotiate(int channelCount, int sampleRate, bool isFloat, int bits) {
  NegotiatedFormat result;
  const std::vector<unsigned char> block = FileFormatBlock(channelCount, sampleRate, isFloat, bits);
  ComPtr<IAudioMediaType> requested = EngineMediaType::FromBlock(reinterpret_cast<const WAVEFORMATEX*>(block.data()));
  requested->GetUncompressedAudioFormat(&result.requested);

  ComPtr<IAudioMediaType> inputSuggestion;
  const HRESULT inputAnswer = effect.apo->IsInputFormatSupported(nullptr, requested.Get(), inputSuggestion.Receive());
  // Success without a suggested type counts as a refusal too, since the suggestion is dereferenced
  // below.
  if (FAILED(inputAnswer) || !inputSuggestion) {
    throw Failure("the effect refuses the input format " + DescribeFormat(result.requested) + " (" +
                  HresultText(inputAnswer) + ")");
  }
  // The engine keeps its own copy of whatever the effect answered.
  ComPtr<IAudioMediaType> inputFormat = EngineMediaType::FromBlock(inputSuggestion->GetAudioFormat());

  ComPtr<IAudioMediaType> outputSuggestion;
  const HRESULT outputAnswer =
      effect.apo->IsOutputFormatSupported(inputFormat.Get(), inputFormat.Get(), outputSuggestion.Receive());
  if (FAILED(outputAnswer) || !outputSuggestion) {
    UNCOMPRESSEDAUDIOFORMAT asked{};
    inputFormat->GetUncompressedAudioFormat(&asked);
    throw Failure("the effect refuses the output format " + DescribeFormat(asked) + " (" +
                  HresultText(outputAnswer) + ")");
  }
  format = EngineMediaType::FromBlock(outputSuggestion->GetAudioFormat());
  format->GetUncompressedAudioFormat(&result.accepted);
  // S_FALSE is how an effect says that it does not take the format as asked but suggests another.
  result.changed = inputAnswer == S_FALSE || outputAnswer == S_FALSE;

  const UNCOMPRESSEDAUDIOFORMAT& accepted = result.accepted;
  if (accepted.guidFormatType != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT || accepted.dwBytesPerSampleContainer != 4 ||
      accepted.dwValidBitsPerSample != 32) {
    throw Failure("the effect settled on " + DescribeFormat(accepted) + "; the tool delivers only 32-bit float");
  }
  if (accepted.dwSamplesPerFrame != static_cast<DWORD>(channelCount) ||
      accepted.fFramesPerSecond != static_cast<float>(sampleRate)) {
    throw Failure("the effect suggests " + DescribeFormat(accepted) + " for " + DescribeFormat(result.requested) +
                  "; the tool does not convert channel counts or rates");
  }
  channels = channelCount;
  framesPerSecond = accepted.fFramesPerSecond;
  return result;
}

void EmulatedStream::Lock(uint32_t maxFrames, bool inPlace) {
  maxFrameCount = maxFrames;
  // Widened to size_t before multiplying, so the product is not cut to 32 bits; 480 stereo frames
  // need 960 samples.
  const size_t samples = size_t{maxFrames} * static_cast<size_t>(channels);
  input = ConnectionBuffer(samples);
  if (inPlace) {
    // In place, both connections share one buffer, so processing overwrites the caller's input.
    output = input.Data();
  } else {
    separateOutput = ConnectionBuffer(samples);
    output = separateOutput.Data();
  }
  APO_CONNECTION_DESCRIPTOR inputDescriptor{APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                                            reinterpret_cast<UINT_PTR>(input.Data()), maxFrames, format.Get(),
                                            APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR outputDescriptor{
      inPlace ? APO_CONNECTION_BUFFER_TYPE_DEPENDANT : APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
      reinterpret_cast<UINT_PTR>(output), maxFrames, format.Get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR* inputs[] = {&inputDescriptor};
  APO_CONNECTION_DESCRIPTOR* outputs[] = {&outputDescriptor};
  Check(effect.config->LockForProcess(1, inputs, 1, outputs), "LockForProcess");
  // Set only after the lock succeeded, so a refused lock is never followed by an unlock.
  locked = true;
  inputProperty = {reinterpret_cast<UINT_PTR>(input.Data()), 0, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  outputProperty = {reinterpret_cast<UINT_PTR>(output), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
}

HNSTIME EmulatedStream::Latency() const {
  HNSTIME latency = 0;
  Check(effect.apo->GetLatency(&latency), "GetLatency");
  return latency;
}

int64_t EmulatedStream::LatencyFrames() const {
  // HNSTIME counts units of 100 ns, 1e7 to the second: a latency of 100000 at 48000 Hz is 100000 *
  // 48000 / 1e7 = 480 frames.
  return std::llround(static_cast<double>(Latency()) * framesPerSecond / 1e7);
}

bool EmulatedStream::ProcessRealtime(uint32_t frames) noexcept {
  inputProperty.u32ValidFrameCount = frames;
  inputProperty.u32BufferFlags = BUFFER_VALID;
  // Cleared before each call, so an effect that leaves the output property alone cannot pass with
  // the previous buffer's values.
  outputProperty.u32ValidFrameCount = 0;
  outputProperty.u32BufferFlags = BUFFER_INVALID;
  APO_CONNECTION_PROPERTY* inputs[] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[] = {&outputProperty};
#if defined(_WIN32)
  effect.rt->APOProcess(1, inputs, 1, outputs);
#else
  // The call is watched for what a real-time thread must never do (locks, waits, allocations).
  platform::testing::BeginRealtimeWatch();
  effect.rt->APOProcess(1, inputs, 1, outputs);
  platform::testing::EndRealtimeWatch();
#endif
  return outputProperty.u32ValidFrameCount == frames && outputProperty.u32BufferFlags == BUFFER_VALID;
}

const float* EmulatedStream::Process(uint32_t frames) {
  if (!ProcessRealtime(frames)) {
    throw Failure("the effect's APOProcess returned " + std::to_string(outputProperty.u32ValidFrameCount) +
                  " frames with flags " + std::to_string(outputProperty.u32BufferFlags) + " for " +
                  std::to_string(frames) + " valid frames");
  }
  return output;
}

void EmulatedStream::Unlock() {
  if (!locked) return;
  // Cleared before the call, so that the destructor does not unlock a second time when Check
  // throws.
  locked = false;
  Check(effect.config->UnlockForProcess(), "UnlockForProcess");
}

}  // namespace tarvok
