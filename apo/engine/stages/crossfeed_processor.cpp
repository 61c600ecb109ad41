/*
 * Turns the stage's times and gains into delay lengths and filters, then runs the stereo pair
 * through the network frame by frame. Each frame's input plus its feedback echo goes straight to
 * the output and also into the filters, whose result is delayed once for the opposite channel and
 * once more for its own. Filter histories, delay lines and the feedback pair carry over from one
 * buffer to the next, and SetParams clears a line only when its length changes.
 */
#include "apo/engine/stages/crossfeed_processor.h"

#include <cstddef>
#include <initializer_list>

#include "apo/engine/stages/crossfeed_coefficients.h"

namespace {

// Milliseconds at a rate to whole samples, truncated, within what a delay line holds.
int32_t DelaySamples(float milliseconds, float rate) {
  // 0.15 ms at 48000 gives 7.2, so 7 samples; at 44100 it gives 6.6, so 6.
  const double samples = static_cast<double>(milliseconds) * static_cast<double>(rate) / 1000.0;
  // Written as a negation so that NaN gives 0 as well and never reaches the integer cast, which is
  // undefined for it.
  if (!(samples > 0.0)) return 0;
  if (samples >= StereoDelay::kCapacity) return StereoDelay::kCapacity;
  return static_cast<int32_t>(samples);
}

__m128d LoadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

}  // namespace

void SetCrossfeedDefaults(CrossfeedParams& params, float sampleRate) {
  params.sampleRate = sampleRate;
  params.inputGain = 0.70794576f;  // -3 dB
  params.crossGain = 1.0f;
  params.crossDelayMs = 0.15f;
  params.echoGain = 0.5f;
  params.echoDelayMs = 0.15f;
  params.feedbackGain = 0.25f;
  params.feedbackDelayMs = 0.15f;
}

CrossfeedProcessor::CrossfeedProcessor() { Prepare(StageFormat{.sampleRate = 48000}); }

Status CrossfeedProcessor::Prepare(const StageFormat& format) {
  CrossfeedParams defaults;
  SetCrossfeedDefaults(defaults, static_cast<float>(format.sampleRate));
  SetParams(defaults);
  return Status::kOk;
}

void CrossfeedProcessor::SetParams(const CrossfeedParams& taken) {
  params = taken;
  const int32_t cross = DelaySamples(params.crossDelayMs, params.sampleRate);
  const int32_t echo = DelaySamples(params.echoDelayMs, params.sampleRate);
  const int32_t feedbackLength = DelaySamples(params.feedbackDelayMs, params.sampleRate);

  if (params.sampleRate != currentSampleRate) {
    currentSampleRate = params.sampleRate;
    const float rate = params.sampleRate;
    // An unlisted rate keeps the coefficients loaded before.
    if (rate >= 0.0f && rate < 1e9f) {
      if (const CrossfeedFilterSet* set = FindCrossfeedFilterSet(static_cast<int64_t>(rate))) {
        crossFilters.Load(*set);
      }
    }
    crossFilters.Clear();
  }
  // An unchanged length keeps the line's contents, so setting the same parameters again does not
  // cut the sound.
  if (crossDelay.Length() != cross) crossDelay.SetDelay(cross);
  if (echoDelay.Length() != echo) echoDelay.SetDelay(echo);
  if (feedbackDelay.Length() != feedbackLength) feedbackDelay.SetDelay(feedbackLength);
}

void CrossfeedProcessor::Reset() {
  crossFilters.Clear();
  // Setting a line to the length it already has empties it.
  for (StereoDelay* line : {&crossDelay, &echoDelay, &feedbackDelay}) line->SetDelay(line->Length());
  feedback[0] = 0.0f;
  feedback[1] = 0.0f;
}

void CrossfeedProcessor::Process(float* buffer, UINT32 channels, UINT32 frameCount) {
  // No stereo pair to work on: the stream passes unchanged.
  if (channels < 2) return;
  const ptrdiff_t stride = channels;
  const auto frames = static_cast<ptrdiff_t>(frameCount);
  const float* in = buffer;
  float* out = buffer;
  // Channels 0 and 1 side by side in the lanes of one vector, delays included.
  const __m128d inputGain = _mm_set1_pd(params.inputGain);
  const __m128d crossGain = _mm_set1_pd(params.crossGain);
  const __m128d echoGain = _mm_set1_pd(params.echoGain);
  const __m128d feedbackGain = _mm_set1_pd(params.feedbackGain);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 minusOne = _mm_set1_ps(-1.0f);
  CrossPathFilters::Running filters = crossFilters.Begin();
  __m128 fedBack = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(feedback)));
  for (ptrdiff_t f = 0; f < frames; ++f) {
    const __m128d a = CrossPathFilters::Running::Round(_mm_mul_pd(inputGain, LoadPair(in + f * stride)));
    // fedBack still holds the previous frame's sum, so the loop is one frame longer than its line,
    // 8 frames at 48000, and never needs its own result.
    const __m128d fed = _mm_cvtps_pd(feedbackDelay.Process(fedBack));
    const __m128 e = _mm_cvtpd_ps(_mm_add_pd(a, _mm_mul_pd(feedbackGain, fed)));
    fedBack = e;
    const __m128d wide = _mm_cvtps_pd(e);
    const __m128 x = crossDelay.Process(_mm_cvtpd_ps(filters.Process(wide)));
    const __m128d echo = _mm_cvtps_pd(echoDelay.Process(x));
    const __m128d crossed = _mm_cvtps_pd(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 2, 0, 1)));  // [right, left]
    // A lone 1.0 on the left at 48000 leaves at 0.708 in the same frame and returns at 0.177 after
    // 8 frames; its filtered copy is subtracted on the right from frame 7 and added at half level
    // on the left from frame 14.
    const __m128 o = _mm_cvtpd_ps(_mm_sub_pd(_mm_add_pd(wide, _mm_mul_pd(echoGain, echo)), _mm_mul_pd(crossGain, crossed)));
    // Limited with the bound as first operand, so that a NaN passes as the plain comparisons let it.
    const __m128 limited = _mm_max_ps(minusOne, _mm_min_ps(one, o));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f * stride), _mm_castps_si128(limited));
  }
  // Saved so that the next buffer continues the echo without a break.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(feedback), _mm_castps_si128(fedBack));
  crossFilters.Store(filters);
}
