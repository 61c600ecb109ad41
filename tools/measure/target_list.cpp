/*
 * Lists the built-in target curves, as JSON or as readable text, from the table of their bands.
 * When a rate is given, the summed response of every target is worked out first, and both formats
 * then read the same values and differ only in layout and rounding. Bands that are not enabled are
 * left out of either listing.
 */
#include "tools/measure/target_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apo/dsp/target_curve.h"
#include "apo/settings/registry_layout.h"
#include "tools/base/json_writer.h"
#include "tools/base/number_text.h"

namespace tarvok {
namespace {

// In Hz; Respond drops those not below half the rate, so 32000 Hz loses 16000 and 20000.
const double kShownFrequencies[] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 20000};

const char* BandTypeName(uint32_t type) {
  switch (type) {
    case Peak:
      return "peak";
    case LowShelf:
      return "low shelf";
    case HighShelf:
      return "high shelf";
    case LowPass:
      return "low pass";
    case HighPass:
      return "high pass";
    default:
      return "unknown";
  }
}

// The other types are listed without a gain, in the text and in the JSON alike.
bool HasGain(uint32_t type) { return type == Peak || type == LowShelf || type == HighShelf; }

std::string BandText(const TargetBand& band) {
  std::string text = std::string(BandTypeName(band.type)) + " " + NumberText(band.frequencyHz, "%g Hz");
  if (HasGain(band.type)) text += " " + NumberText(band.gainDb, "%+g dB");
  if (band.type == Peak) text += ", width " + NumberText(band.width, "%g");
  return text;
}

// The summed response of each target at `rate`, in dB at the grid points nearest kShownFrequencies.
struct Response {
  // Entry i here belongs to entry i of each target's row in db.
  std::vector<double> frequencies;        // shown, below the rate's Nyquist frequency
  std::vector<std::vector<double>> db;    // per target, per frequency
};

// The curve writes into the vectors declared here, so they must outlive it. One set serves all
// targets: each build puts its result in sum, and the shown values have to be copied out before
// the next target is built.
Response Respond(uint32_t rate) {
  Response response;
  std::vector<double> sum(kCurvePointCount), grid(kCurvePointCount), scratch(kCurvePointCount);
  TargetCurve curve{sum.data(), grid.data(), scratch.data(), 0, -1};
  for (double frequency : kShownFrequencies) {
    // Dividing by 2.0 keeps the half of an odd rate exact.
    if (frequency < rate / 2.0) response.frequencies.push_back(frequency);
  }
  for (int32_t target = 0; target < kTargetCount; ++target) {
    BuildTargetCurve(curve, target, rate);
    std::vector<double> values;
    for (double frequency : response.frequencies) {
      const double step = static_cast<double>(rate) / (kCurvePointCount - 1);
      // The frequency is rounded to the nearest grid point: at 48000 Hz the points lie about 2.93
      // Hz apart, so 1000 Hz reads point 341. The clamp on the next line keeps the index inside
      // the vector.
      const auto index = static_cast<size_t>(std::lround(frequency / step));
      values.push_back(sum[std::min(index, sum.size() - 1)]);
    }
    response.db.push_back(values);
  }
  return response;
}

}  // namespace

// A rate of 0 or less means that no response is computed or printed, only the bands.
void PrintTargets(int64_t rate, bool asJson) {
  const bool withResponse = rate > 0;
  const Response response = withResponse ? Respond(static_cast<uint32_t>(rate)) : Response{};
  if (asJson) {
    JsonWriter json;
    json.BeginObject();
    if (withResponse) json.Key("sampleRate").Integer(rate);
    json.Key("targets").BeginArray();
    for (int32_t target = 0; target < kTargetCount; ++target) {
      json.BeginObject();
      json.Key("target").Integer(target);
      json.Key("bands").BeginArray();
      for (const TargetBand& band : kTargetTable[target]) {
        if (!band.enabled) continue;
        json.BeginObject();
        json.Key("type").String(BandTypeName(band.type));
        json.Key("frequencyHz").Number(band.frequencyHz);
        if (HasGain(band.type)) json.Key("gainDb").Number(band.gainDb);
        if (band.type == Peak) json.Key("width").Number(band.width);
        json.EndObject();
      }
      json.EndArray();
      if (withResponse) {
        json.Key("responseDb").BeginArray();
        for (size_t i = 0; i < response.frequencies.size(); ++i) {
          json.BeginObject();
          json.Key("frequencyHz").Number(response.frequencies[i]);
          // Rounded to two decimals, so -3.14159 is written as -3.14.
          json.Key("db").Number(std::round(response.db[target][i] * 100.0) / 100.0);
          json.EndObject();
        }
        json.EndArray();
      }
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
    return;
  }
  // The text below says that having no value gives a flat curve; this stops the build if the
  // default ever becomes one of the built-in targets.
  static_assert(!IsBuiltInSoundTarget(SoundTargetDefault()), "none gives a flat curve");
  std::string text = std::string(kSoundTargetSetting.name.Text()) +
                     " chooses the curve the 3D stage shapes the correction filters toward (with " +
                     kThreeDSetting.name.Text() + " 1);\nany value outside 0 to " +
                     std::to_string(kBuiltInSoundTargetCount - 1) +
                     ", or none, gives a flat curve. The bands of each curve, summed in dB:\n";
  for (int32_t target = 0; target < kTargetCount; ++target) {
    text += "target " + std::to_string(target) + ":\n";
    for (const TargetBand& band : kTargetTable[target]) {
      if (band.enabled) text += "  " + BandText(band) + "\n";
    }
    if (withResponse) {
      text += "  response at " + std::to_string(rate) + " Hz:";
      for (size_t i = 0; i < response.frequencies.size(); ++i) {
        // Adding 0.0 turns a negative zero into a positive one: -0.04 dB rounds to -0.0 and would
        // otherwise print with a minus sign.
        text += (i == 0 ? " " : ", ") + NumberText(response.frequencies[i], "%g Hz ") +
                NumberText(std::round(response.db[target][i] * 10.0) / 10.0 + 0.0, "%+.1f dB");
      }
      text += "\n";
    }
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace tarvok
