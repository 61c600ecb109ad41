/*
 * Holds the cross-path coefficients per sample rate and looks them up by exact rate. In each set
 * the low-pass passes a constant signal at unity and the high-pass cancels it: at 32000, 2 *
 * 0.07296 equals 1 - 0.85408, and the three high-pass b values sum to 0.
 */
#include "apo/engine/stages/crossfeed_coefficients.h"

namespace {

// First-order 800 Hz low-pass (bilinear) and second-order 200 Hz Butterworth high-pass.
constexpr CrossfeedFilterSet kSets[] = {
    {32000, {0.072959654f, 0.072959654f}, {1.0f, -0.854080677f},
     {0.972613871f, -1.94522774f, 0.972613871f}, {1.0f, -1.94447768f, 0.945977926f}},
    {44100, {0.0539728552f, 0.0539728552f}, {1.0f, -0.89205426f},
     {0.980052471f, -1.96010494f, 0.980052471f}, {1.0f, -1.95970702f, 0.960502923f}},
    {48000, {0.0497979783f, 0.0497979783f}, {1.0f, -0.900404036f},
     {0.98165828f, -1.96331656f, 0.98165828f}, {1.0f, -1.96298003f, 0.963652968f}},
    {88200, {0.0277129859f, 0.0277129859f}, {1.0f, -0.944573998f},
     {0.989975989f, -1.97995198f, 0.989975989f}, {1.0f, -1.97985148f, 0.980052531f}},
    {96000, {0.025517717f, 0.025517717f}, {1.0f, -0.948964596f},
     {0.990786672f, -1.98157334f, 0.990786672f}, {1.0f, -1.98148847f, 0.98165828f}},
    {192000, {0.0129215643f, 0.0129215643f}, {1.0f, -0.974156857f},
     {0.995382667f, -1.99076533f, 0.995382667f}, {1.0f, -1.99074411f, 0.990786672f}},
};

}  // namespace

const CrossfeedFilterSet* FindCrossfeedFilterSet(int64_t rate) {
  for (const CrossfeedFilterSet& set : kSets) {
    // The pointer is into static storage and needs no release; a rate such as 176400 matches
    // nothing.
    if (set.rate == rate) return &set;
  }
  return nullptr;
}
