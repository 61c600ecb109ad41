/*
 * Mixes a filtered, delayed copy of each of the first two channels into the other with inverted
 * sign. A frame passes the input gain, the feedback sum, the high-pass, the low-pass and the cross
 * delay; the result is subtracted from the opposite side and, delayed again, added to its own.
 * Process brings filters and delay lengths in line with the parameters before its first frame.
 */
#include "apo/engine/crossfeed_processor.h"

#include <cstddef>
#include <cstring>

#include "apo/engine/crossfeed_coefficients.h"

namespace {

void LoadFilters(const CrossfeedFilterSet& set, IirFilter& lowPass, IirFilter& highPass) {
  lowPass.SetCoefficients(1, set.lowPassB, set.lowPassA);
  highPass.SetCoefficients(2, set.highPassB, set.highPassA);
}

// Milliseconds at a rate to whole samples, truncated, within what a delay line holds.
int32_t DelaySamples(float milliseconds, float rate) {
  // 0.15 ms at 48000 gives 7.2, so 7 samples; at 44100 it gives 6.615, so 6.
  const double samples = static_cast<double>(milliseconds) * static_cast<double>(rate) / 1000.0;
  // Written as a negated comparison so that NaN also ends up as 0, along with zero and negative
  // products.
  if (!(samples > 0.0)) return 0;
  if (samples >= DelayLine::kCapacity) return DelayLine::kCapacity;
  return static_cast<int32_t>(samples);
}

// NaN fails both comparisons and is returned as it is.
inline float Clip(float v) {
  if (v > 1.0f) return 1.0f;
  if (v < -1.0f) return -1.0f;
  return v;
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

CrossfeedProcessor::CrossfeedProcessor() {
  // The lookup's result is dereferenced directly, so the table must hold a set for 48000.
  const CrossfeedFilterSet& set = *FindCrossfeedFilterSet(48000);
  LoadFilters(set, lowPassLeft, highPassLeft);
  LoadFilters(set, lowPassRight, highPassRight);
}

void CrossfeedProcessor::UpdateFromParams(const CrossfeedParams& params) {
  const int32_t cross = DelaySamples(params.crossDelayMs, params.sampleRate);
  const int32_t echo = DelaySamples(params.echoDelayMs, params.sampleRate);
  const int32_t feedback = DelaySamples(params.feedbackDelayMs, params.sampleRate);

  if (params.sampleRate != currentSampleRate) {
    currentSampleRate = params.sampleRate;
    const float rate = params.sampleRate;
    // An unlisted rate keeps the coefficients loaded before.
    if (rate >= 0.0f && rate < 1e9f) {
      if (const CrossfeedFilterSet* set = FindCrossfeedFilterSet(static_cast<int64_t>(rate))) {
        LoadFilters(*set, lowPassLeft, highPassLeft);
        LoadFilters(*set, lowPassRight, highPassRight);
      }
    }
    lowPassLeft.Clear();
    highPassLeft.Clear();
    lowPassRight.Clear();
    highPassRight.Clear();
  }
  // Checking the left line is enough, because both sides are always given the same length
  // together. An unchanged length is left alone so the delayed audio carries over between buffers.
  if (crossDelayLeft.Length() != cross) {
    crossDelayLeft.SetDelay(cross);
    crossDelayRight.SetDelay(cross);
  }
  if (echoDelayLeft.Length() != echo) {
    echoDelayLeft.SetDelay(echo);
    echoDelayRight.SetDelay(echo);
  }
  if (feedbackDelayLeft.Length() != feedback) {
    feedbackDelayLeft.SetDelay(feedback);
    feedbackDelayRight.SetDelay(feedback);
  }
}

void CrossfeedProcessor::Reset() {
  lowPassLeft.Clear();
  highPassLeft.Clear();
  lowPassRight.Clear();
  highPassRight.Clear();
  for (DelayLine* line : {&crossDelayLeft, &echoDelayLeft, &feedbackDelayLeft, &crossDelayRight, &echoDelayRight,
                          &feedbackDelayRight}) {
    // Setting a line to the length it already has empties it without changing the delay.
    line->SetDelay(line->Length());
  }
  feedbackLeft = 0.0f;
  feedbackRight = 0.0f;
}

void CrossfeedProcessor::Process(int32_t frames, int32_t channels, const float* in, const CrossfeedParams& params,
                                 float* out) {
  if (frames <= 0 || channels <= 0) return;
  if (channels < 2) {
    // No stereo pair to work on: the stream passes unchanged.
    if (in != out) std::memmove(out, in, static_cast<size_t>(frames) * sizeof(float));
    return;
  }
  UpdateFromParams(params);
  const ptrdiff_t stride = channels;
  const double inputGain = params.inputGain;
  const double crossGain = params.crossGain;
  const double echoGain = params.echoGain;
  const double feedbackGain = params.feedbackGain;
  for (ptrdiff_t f = 0; f < frames; ++f) {
    // Both inputs are read before either output is written, which lets in and out be the same
    // buffer.
    const float left = in[f * stride];
    const float right = in[f * stride + 1];
    const float aL = static_cast<float>(inputGain * left);
    const float aR = static_cast<float>(inputGain * right);
    // The line takes the previous frame's sum, since this frame's sum depends on what the line
    // returns. With the default gains a left impulse of 1.0 enters at about 0.708 and repeats at
    // 0.177, then 0.044.
    const float eL = static_cast<float>(aL + feedbackGain * feedbackDelayLeft.Process(feedbackLeft));
    const float eR = static_cast<float>(aR + feedbackGain * feedbackDelayRight.Process(feedbackRight));
    feedbackLeft = eL;
    feedbackRight = eR;
    // The filters are loaded as first-order low-passes and second-order high-passes only.
    const float xL = crossDelayLeft.Process(lowPassLeft.ProcessOrder<1>(highPassLeft.ProcessOrder<2>(eL)));
    const float xR = crossDelayRight.Process(lowPassRight.ProcessOrder<1>(highPassRight.ProcessOrder<2>(eR)));
    const float echoL = echoDelayLeft.Process(xL);
    const float echoR = echoDelayRight.Process(xR);
    // The gains are doubles, so the whole sum is formed in double and rounded to float once.
    const float oL = static_cast<float>((eL + echoGain * echoL) - crossGain * xR);
    const float oR = static_cast<float>((eR + echoGain * echoR) - crossGain * xL);
    // Limiting happens only on the way out; the feedback and cross paths keep the unclipped
    // values.
    out[f * stride] = Clip(oL);
    out[f * stride + 1] = Clip(oR);
  }
}
