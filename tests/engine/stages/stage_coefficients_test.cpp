// The coefficient tables of the two stereo stages, every value at every rate, against the values
// the stages are designed with, written out here on their own.
#include <gtest/gtest.h>

#include <cstdint>

#include "apo/engine/stages/crossfeed_coefficients.h"
#include "apo/engine/stages/dynamics_coefficients.h"

namespace {

// One expected band filter, keyed by rate and band, the same pair that DynamicsCoefficientSet
// takes. A rate needs three rows, one per band, to be covered in full, because the test walks
// these rows and not the table it checks.
struct DynamicsRow {
  int64_t rate;     // frames per second
  int32_t band;     // 0 low, 1 mid, 2 high
  // c0 and c1 weigh a section's last two outputs, c2 to c4 its current and two previous inputs; c5
  // to c9 repeat that layout for the second section. Feedback is added, so the gain at 0 Hz is (c2
  // + c3 + c4) / (1 - c0 - c1): for the low band at 48000 about 0.0002606 / 0.0002565 = 1.016 in
  // the first section. In the mid band the section with negative c3 blocks 0 Hz; it comes second
  // at 48000 but first at 88200 and 192000, so the order must not be evened out.
  float set[10];    // c0..c9
};

// Automatic volume: two second-order sections per band, feedback signs flipped.
constexpr DynamicsRow kDynamicsRows[] = {
    {32000, 0,
     {1.95569158f, -0.956264436f, 0.000145809667f, 0.000291648263f, 0.000145838596f,
      1.98106873f, -0.981649041f, 0.000145809667f, 0.000291590404f, 0.000145780752f}},
    {32000, 1,
     {1.39396155f, -0.554092288f, 0.195832938f, 0.391665876f, 0.195832938f,
      1.95182526f, -0.953159213f, 0.195832938f, -0.391665876f, 0.195832938f}},
    {32000, 2,
     {0.969455361f, -0.258541912f, 0.629535735f, -1.25899744f, 0.629461765f,
      1.23839521f, -0.607678235f, 0.629535735f, -1.2591455f, 0.629609764f}},
    {44100, 0,
     {1.96776795f, -0.968071401f, 7.71033228e-05f, 0.00015422194f, 7.71186169e-05f,
      1.98634362f, -0.98664993f, 7.71033228e-05f, 0.000154191352f, 7.70880288e-05f}},
    {44100, 1,
     {1.56123614f, -0.651283324f, 0.147309974f, 0.294619948f, 0.147309974f,
      1.9650954f, -0.965803146f, 0.147309974f, -0.294619948f, 0.147309974f}},
    {44100, 2,
     {1.21402073f, -0.384700656f, 0.71754688f, -1.43500936f, 0.71746254f,
      1.48090494f, -0.689106345f, 0.71754688f, -1.43517804f, 0.717631221f}},
    {48000, 0,
     {1.97037077f, -0.970627308f, 6.51432056e-05f, 0.000130299333f, 6.51561277e-05f,
      1.9874692f, -0.987727821f, 6.51432056e-05f, 0.000130273489f, 6.51302907e-05f}},
    {48000, 1,
     {1.59720981f, -0.674348116f, 0.136434808f, 0.272869617f, 0.136434808f,
      1.96794152f, -0.968539774f, 0.136434808f, -0.272869617f, 0.136434808f}},
    {48000, 2,
     {1.26949632f, -0.417461097f, 0.737605989f, -1.47512531f, 0.737519324f,
      1.53066015f, -0.709064603f, 0.737605989f, -1.47529876f, 0.737692714f}},
    {88200, 0,
     {1.98373282f, -0.983810246f, 1.98743674e-05f, 3.97487311e-05f, 1.98743655e-05f,
      1.99318433f, -0.993262053f, 1.98743674e-05f, 3.97487347e-05f, 1.98743674e-05f}},
    {88200, 1,
     {1.78155291f, -0.806408405f, 0.077731505f, -0.15546301f, 0.077731505f,
      1.98264861f, -0.982825637f, 0.077731505f, 0.15546301f, 0.077731505f}},
    {88200, 2,
     {1.57653522f, -0.627323151f, 0.848617792f, -1.69723547f, 0.848617733f,
      1.76970673f, -0.826717615f, 0.848617792f, -1.69723558f, 0.848617792f}},
    {96000, 0,
     {1.98513997f, -0.985204518f, 1.63713248e-05f, 3.27445596e-05f, 1.63732329e-05f,
      1.99378002f, -0.993844867f, 1.63713248e-05f, 3.27407397e-05f, 1.63694149e-05f}},
    {96000, 1,
     {1.8000989f, -0.821148396f, 0.0715466738f, 0.143093348f, 0.0715466738f,
      1.98399818f, -0.984149098f, 0.0715466738f, -0.143093348f, 0.0715466738f}},
    {96000, 2,
     {1.60775924f, -0.651433885f, 0.859873056f, -1.71957552f, 0.859702528f,
      1.79056251f, -0.839203f, 0.859873056f, -1.7199167f, 0.860043585f}},
    {192000, 0,
     {1.99251401f, -0.992530346f, 4.20671086e-06f, 8.41342171e-06f, 4.20671086e-06f,
      1.9968828f, -0.996899188f, 4.20671086e-06f, 8.41342171e-06f, 4.20671086e-06f}},
    {192000, 1,
     {1.90047979f, -0.906006455f, 0.0367371514f, -0.0734743029f, 0.0367371514f,
      1.99203706f, -0.992074609f, 0.0367371514f, 0.0734743029f, 0.0367371514f}},
    {192000, 2,
     {1.7960732f, -0.808050096f, 0.927479804f, -1.85495949f, 0.927479744f,
      1.90306509f, -0.915755451f, 0.927479804f, -1.85495961f, 0.927479804f}},
};

// Unlike the dynamics rows, the feedback terms here keep the sign they have in the denominator,
// and a leading 1 is left out. Copying values between the two layouts would need a sign change.
struct CrossfeedRow {
  int64_t rate;           // frames per second
  float lowPassB[2];      // b0, b1
  // With this sign the low-pass gain at 0 Hz is (b0 + b1) / (1 + a1): at 48000, 0.0995960 / (1 -
  // 0.9004040), which is 1.
  float lowPassA1;        // a1 (a0 is 1)
  float highPassB[3];     // b0, b1, b2
  float highPassA[2];     // a1, a2 (a0 is 1)
};

// 3D: first-order 800 Hz low-pass, second-order 200 Hz Butterworth high-pass.
constexpr CrossfeedRow kCrossfeedRows[] = {
    {32000, {0.072959654f, 0.072959654f}, -0.854080677f,
     {0.972613871f, -1.94522774f, 0.972613871f}, {-1.94447768f, 0.945977926f}},
    {44100, {0.0539728552f, 0.0539728552f}, -0.89205426f,
     {0.980052471f, -1.96010494f, 0.980052471f}, {-1.95970702f, 0.960502923f}},
    {48000, {0.0497979783f, 0.0497979783f}, -0.900404036f,
     {0.98165828f, -1.96331656f, 0.98165828f}, {-1.96298003f, 0.963652968f}},
    {88200, {0.0277129859f, 0.0277129859f}, -0.944573998f,
     {0.989975989f, -1.97995198f, 0.989975989f}, {-1.97985148f, 0.980052531f}},
    {96000, {0.025517717f, 0.025517717f}, -0.948964596f,
     {0.990786672f, -1.98157334f, 0.990786672f}, {-1.98148847f, 0.98165828f}},
    {192000, {0.0129215643f, 0.0129215643f}, -0.974156857f,
     {0.995382667f, -1.99076533f, 0.995382667f}, {-1.99074411f, 0.990786672f}},
};

// Rates the tables do not list, among them the usual ones below 32000 and the doubled 88200.
constexpr int64_t kUnlistedRates[] = {0, 8000, 11025, 16000, 22050, 24000, 176400, 352800, 384000, 48001};

// The comparison is exact, with no tolerance: nine significant digits are enough to identify a
// float, so a literal altered in its last digits can already fail.
TEST(DynamicsCoefficients, EveryCoefficientOfEveryListedRate) {
  for (const DynamicsRow& row : kDynamicsRows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz, band " << row.band);
    EXPECT_TRUE(HasDynamicsCoefficients(row.rate));
    const float* set = DynamicsCoefficientSet(row.rate, row.band);
    // A null set must end the test here, since the loop below reads through the pointer.
    ASSERT_NE(set, nullptr);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(set[k], row.set[k]) << "c" << k;
  }
}

// An unlisted rate still yields a readable set for each band, and its ten zeros make the filter
// output zero. Rate 48001 shows that a near miss is not rounded to 48000. A rate that gains a
// table entry has to leave kUnlistedRates, or this test fails.
TEST(DynamicsCoefficients, UnlistedRatesHaveOnlyTheZeroSet) {
  for (const int64_t rate : kUnlistedRates) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    EXPECT_FALSE(HasDynamicsCoefficients(rate));
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
      const float* set = DynamicsCoefficientSet(rate, band);
      for (int k = 0; k < 10; ++k) EXPECT_EQ(set[k], 0.0f) << "band " << band << " c" << k;
    }
  }
}

// The stored sets include the leading 1 of each denominator, so a row's feedback values are
// compared one index further on.
TEST(CrossfeedCoefficients, EveryCoefficientOfEveryListedRate) {
  for (const CrossfeedRow& row : kCrossfeedRows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz");
    const CrossfeedFilterSet* set = FindCrossfeedFilterSet(row.rate);
    ASSERT_NE(set, nullptr);
    // Catches a lookup that returns the entry of another rate.
    EXPECT_EQ(set->rate, row.rate);
    EXPECT_EQ(set->lowPassB[0], row.lowPassB[0]);
    EXPECT_EQ(set->lowPassB[1], row.lowPassB[1]);
    // A leading coefficient of exactly 1 means the set is already normalised.
    EXPECT_EQ(set->lowPassA[0], 1.0f);
    EXPECT_EQ(set->lowPassA[1], row.lowPassA1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(set->highPassB[k], row.highPassB[k]) << "high-pass b" << k;
    EXPECT_EQ(set->highPassA[0], 1.0f);
    // Row index 0 holds a1, which the set keeps at index 1.
    EXPECT_EQ(set->highPassA[1], row.highPassA[0]);
    EXPECT_EQ(set->highPassA[2], row.highPassA[1]);
  }
}

// Here a missing rate gives null, not a zero set as in the dynamics lookup, so a caller has to
// test the pointer before reading from it.
TEST(CrossfeedCoefficients, UnlistedRatesHaveNoSet) {
  for (const int64_t rate : kUnlistedRates) EXPECT_EQ(FindCrossfeedFilterSet(rate), nullptr) << rate;
}

}  // namespace
