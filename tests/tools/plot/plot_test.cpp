// tarvok plot and render --plot end to end: the CSV data against analytic answers and against
// what the effect really loads, the pictures in every format, and refused requests.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <png.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <sstream>

#include "apo/dsp/target_curve.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// One table of a plot's CSV: its column names and its rows (NaN for an empty cell).
struct CsvTable {
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;

  // The values of the column called `name`; fails the test when there is none.
  std::vector<double> Column(const std::string& name) const {
    // The first column with the name wins, so a duplicate further right is never seen.
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] != name) continue;
      std::vector<double> values;
      // A row shorter than the header gives NaN here, so the result has one value per row and can
      // be indexed alongside other columns of the same table.
      for (const auto& row : rows) values.push_back(c < row.size() ? row[c] : std::nan(""));
      return values;
    }
    // ADD_FAILURE records the failure but does not stop the test. The caller goes on with an empty
    // vector, so a size check belongs before any indexing.
    ADD_FAILURE() << "no column \"" << name << "\"";
    return {};
  }
};

// Tables by their "# name" line.
std::map<std::string, CsvTable> ParseCsv(const std::string& text) {
  std::map<std::string, CsvTable> tables;
  std::istringstream in(text);
  std::string line;
  // Points into the map. Adding entries to a std::map does not move the existing ones, so the
  // pointer stays valid as more tables are added.
  CsvTable* current = nullptr;
  // True only between a "# name" line and the line after it, which is read as column names instead
  // of numbers.
  bool header = false;
  while (std::getline(in, line)) {
    // A blank line closes the table. Until the next "# name" line, any further text is reported as
    // a failure instead of being added to the previous table.
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (line.rfind("# ", 0) == 0) {
      // Creates the table at its first mention. A repeated name would go on filling the same
      // table: its column names are replaced and its earlier rows stay.
      current = &tables[line.substr(2)];
      header = true;
      continue;
    }
    if (current == nullptr) {
      ADD_FAILURE() << "a CSV line outside a table: " << line;
      continue;
    }
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream fields(line);
    while (std::getline(fields, cell, ',')) cells.push_back(cell);
    // std::getline gives no cell after a final comma: "10,-3," splits into "10" and "-3" only. The
    // missing empty cell is added here, otherwise a row whose last value is empty would come out
    // one short of its header.
    if (!line.empty() && line.back() == ',') cells.push_back("");
    if (header) {
      current->columns = cells;
      header = false;
      continue;
    }
    std::vector<double> row;
    // An empty cell becomes NaN, because std::stod throws on an empty string, as it does on text
    // that does not begin with a number.
    for (const std::string& c : cells) row.push_back(c.empty() ? std::nan("") : std::stod(c));
    EXPECT_EQ(row.size(), current->columns.size()) << line;
    current->rows.push_back(row);
  }
  return tables;
}

// Returns a reference into `tables`, so the caller must keep the map in a variable for as long as
// it uses the table. A missing name fails the test and gives a table without columns or rows.
const CsvTable& Table(const std::map<std::string, CsvTable>& tables, const std::string& name) {
  // Static, so that the reference returned for a missing table outlives the call.
  static const CsvTable empty;
  const auto found = tables.find(name);
  if (found == tables.end()) {
    ADD_FAILURE() << "no table \"" << name << "\"";
    return empty;
  }
  return found->second;
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long text
// is not scanned.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

class PlotTest : public ToolTest {
 protected:
  // A preset whose channel 0 has `taps` at each of `rates` (and channel 1 the same, bypassed when
  // asked); returns its path.
  std::string PresetFile(const std::vector<float>& taps, const std::vector<int>& rates, bool bypassSecond = false) {
    // Collects the arguments channel by channel: "--channel 0", its "--ir RATE=FILE" pairs, then
    // "--channel 1", perhaps "--bypass", and its pairs. An option must stay behind the --channel
    // it is meant for. The -3 dB master gain is what the effect's total response is checked
    // against further down.
    std::vector<std::string> build = {"preset", "build", "-o", folder / "p.tkp", "--master-db", "-3"};
    for (int channel = 0; channel < 2; ++channel) {
      build.insert(build.end(), {"--channel", std::to_string(channel)});
      if (channel == 1 && bypassSecond) build.push_back("--bypass");
      for (int rate : rates) {
        // The name depends on the rate alone, so channel 1 writes the same file again with the
        // same taps, and both channels refer to one WAV per rate.
        const std::string ir = folder / ("ir" + std::to_string(rate) + ".wav");
        Audio audio;
        audio.sampleRate = rate;
        audio.channels = 1;
        audio.samples = taps;
        WriteWav(ir, audio, SF_FORMAT_FLOAT);
        build.insert(build.end(), {"--ir", std::to_string(rate) + "=" + ir});
      }
    }
    const ToolResult built = RunTool(build);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void. The path is returned even after a failed build.
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return folder / "p.tkp";
  }

  // Runs a plot command that writes --csv; returns its tables.
  std::map<std::string, CsvTable> PlotCsv(std::vector<std::string> args) {
    // Each call within a test uses this same file. The tables are parsed before returning, so
    // those of an earlier call stay valid when the next one replaces the file.
    const std::string csv = folder / "data.csv";
    args.insert(args.end(), {"--csv", csv});
    const ToolResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A successful plot must also be silent on the error stream, so a warning fails the test even
    // when the exit code is 0.
    EXPECT_TRUE(run.err.empty()) << run.err;
    if (run.exitCode != 0) return {};
    return ParseCsv(ReadText(csv));
  }
};

// Gives 1024 taps that are zero but for one. `position` must lie in 0..1023; it is not checked,
// and a negative one would turn into a huge index.
std::vector<float> Spike(int position, float value) {
  std::vector<float> taps(1024, 0.0f);
  taps[static_cast<size_t>(position)] = value;
  return taps;
}

// ---- analytic answers -------------------------------------------------------------------------

struct SpikeCase {
  int position;       // the single non-zero tap
  float value;        // its value
  double expectedDb;  // 20 log10 |value|, flat
};

class SpikeResponse : public PlotTest, public ::testing::WithParamInterface<SpikeCase> {};

// A single tap v at position n has the transform v * e^(-jwn): its magnitude is |v| at every
// frequency and its group delay is n samples. A negative v only shifts the phase by a constant,
// which leaves the delay alone.
TEST_P(SpikeResponse, IsFlatWithAGroupDelayOfItsPosition) {
  const SpikeCase c = GetParam();
  const auto tables = PlotCsv({"plot", "preset", PresetFile(Spike(c.position, c.value), {44100, 48000})});
  const CsvTable& response = Table(tables, "frequency response");
  const std::vector<double> frequencies = response.Column("frequency_hz");
  // The size is asserted first because front() and back() need a non-empty vector. With both rates
  // plotted, the shared frequency axis runs to 24000 Hz, the Nyquist frequency of the higher one.
  ASSERT_GT(frequencies.size(), 400u);
  EXPECT_NEAR(frequencies.front(), 10.0, 1e-9);
  EXPECT_NEAR(frequencies.back(), 24000.0, 1e-6);
  for (const char* rate : {"44100", "48000"}) {
    SCOPED_TRACE(rate);
    const std::string name = std::string("channel 0 ") + rate + " Hz ";
    const std::vector<double> magnitude = response.Column(name + "magnitude dB");
    const std::vector<double> delay = response.Column(name + "group delay samples");
    // For 44100 this is 22050 Hz, so the rows between there and 24000 Hz must be empty in that
    // rate's columns.
    const double nyquist = std::stod(rate) / 2;
    size_t checked = 0;
    for (size_t i = 0; i < frequencies.size(); ++i) {
      if (frequencies[i] > nyquist) {
        // A rate's curve ends at its Nyquist frequency.
        EXPECT_TRUE(std::isnan(magnitude[i])) << frequencies[i];
        continue;
      }
      ASSERT_NEAR(magnitude[i], c.expectedDb, 1e-6) << frequencies[i] << " Hz";
      ASSERT_NEAR(delay[i], c.position, 1e-6) << frequencies[i] << " Hz";
      ++checked;
    }
    // Guards against a loop that passes because it skipped nearly all the rows as lying above
    // Nyquist.
    EXPECT_GT(checked, 400u);
  }
  // The impulse table holds the taps as the preset stores them.
  const std::vector<double> taps = Table(tables, "impulse response (1.0 = unity gain)").Column("channel 0 48000 Hz");
  ASSERT_EQ(taps.size(), 1024u);
  for (size_t i = 0; i < taps.size(); ++i) {
    // 4194304 is 2^22, so a tap may be off by at most one 24-bit step, about 2.4e-7.
    EXPECT_NEAR(taps[i], static_cast<int>(i) == c.position ? c.value : 0.0, 1.0 / 4194304) << "tap " << i;
  }
}

// Covers the first tap, one in the middle and one near the end, with gains of 0 dB, about -6.02 dB
// and about +3.52 dB. The last value is negative and larger than 1, so sign and headroom are tried
// too.
INSTANTIATE_TEST_SUITE_P(Taps, SpikeResponse,
                         ::testing::Values(SpikeCase{0, 1.0f, 0.0}, SpikeCase{37, 0.5f, 20 * std::log10(0.5)},
                                           SpikeCase{1000, -1.5f, 20 * std::log10(1.5)}));

TEST_F(PlotTest, SecondOrderSectionMatchesItsAnalyticMagnitude) {
  // A 48000 Hz peaking section, +6 dB at 1 kHz with Q 2 (the audio cookbook's design), its impulse
  // response cut at 1024 taps, where it has decayed far below the 24-bit step.
  const double rate = 48000, f0 = 1000, q = 2, gainDb = 6;
  // `a` is the square root of the peak gain: 10^(6/40) is about 1.413, and its square about 1.995,
  // which is +6 dB.
  const double a = std::pow(10.0, gainDb / 40), w0 = 2 * std::numbers::pi * f0 / rate;
  const double alpha = std::sin(w0) / (2 * q);
  const double a0 = 1 + alpha / a;
  const double b[3] = {(1 + alpha * a) / a0, -2 * std::cos(w0) / a0, (1 - alpha * a) / a0};
  // Both polynomials are divided by a0, so den[0] is 1 and the recursion below needs no division.
  // The poles' radius is the square root of den[2], about 0.977; over 1024 taps that decays to
  // about 5e-11, against a 24-bit step of about 2.4e-7.
  const double den[3] = {1, -2 * std::cos(w0) / a0, (1 - alpha / a) / a0};
  std::vector<float> taps(1024);
  // The last two inputs and outputs, zero before the impulse arrives. They stay in double, so
  // rounding a stored tap to float does not feed back into the recursion.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < taps.size(); ++n) {
    const double x = n == 0 ? 1.0 : 0.0;
    const double y = b[0] * x + b[1] * x1 + b[2] * x2 - den[1] * y1 - den[2] * y2;
    // The older value must be overwritten first; with the order reversed, x2 would receive the new
    // input and one sample of history would be lost. The same holds for y2 and y1.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    taps[n] = static_cast<float>(y);
  }
  const auto tables = PlotCsv({"plot", "preset", PresetFile(taps, {48000}), "--channel", "0", "--rate", "48000"});
  const CsvTable& response = Table(tables, "frequency response");
  const std::vector<double> frequencies = response.Column("frequency_hz");
  const std::vector<double> magnitude = response.Column("channel 0 48000 Hz magnitude dB");
  ASSERT_EQ(frequencies.size(), magnitude.size());
  double peak = -100;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    // This is e^(-jw), the delay of one sample, so b and den are evaluated in ascending powers of
    // it.
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * frequencies[i] / rate);
    const double analytic =
        20 * std::log10(std::abs((b[0] + b[1] * z + b[2] * z * z) / (den[0] + den[1] * z + den[2] * z * z)));
    // 24-bit taps (steps of 2^-22) move the magnitude by far less than this.
    ASSERT_NEAR(magnitude[i], analytic, 2e-3) << frequencies[i] << " Hz";
    peak = std::max(peak, magnitude[i]);
  }
  // The wider tolerance allows for a frequency axis that need not contain exactly 1 kHz, where the
  // peak lies.
  EXPECT_NEAR(peak, gainDb, 0.01);
}

TEST_F(PlotTest, TargetDataIsTheEffectsOwnCurveDesign) {
  for (uint32_t rate : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    const auto tables = PlotCsv({"plot", "targets", "--rate", std::to_string(rate)});
    const CsvTable& curves = Table(tables, "target curves at " + std::to_string(rate) + " Hz");
    const std::vector<double> frequencies = curves.Column("frequency_hz");
    ASSERT_GT(frequencies.size(), 300u);
    // Only a lower bound, because the listed points are multiples of rate / 16384. At 48000 Hz the
    // step is about 2.93 Hz, so the points near the limit are 8.79 and 11.72 Hz, and none falls on
    // 10.
    EXPECT_GE(frequencies.front(), 10.0);
    EXPECT_NEAR(frequencies.back(), rate / 2.0, 1e-9);
    // These vectors own the memory that each TargetCurve points to, and every target's design
    // reuses them. The comparison therefore has to happen inside the loop, before the next design
    // overwrites the results.
    std::vector<double> response(kCurvePointCount), grid(kCurvePointCount), scratch(kCurvePointCount);
    for (int32_t target = 0; target < kTargetCount; ++target) {
      TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};
      BuildTargetCurve(curve, target, rate);
      const std::vector<double> values = curves.Column("target " + std::to_string(target) + " dB");
      ASSERT_EQ(values.size(), frequencies.size());
      for (size_t i = 0; i < frequencies.size(); ++i) {
        // Every listed point is a point of the design's grid.
        const long index = std::lround(frequencies[i] * 16384 / rate);
        // Confirms that rounding to an index did not hide a frequency lying between grid points.
        // For example, 24000 Hz at a rate of 48000 gives index 8192.
        ASSERT_NEAR(frequencies[i], grid[static_cast<size_t>(index)], 1e-7);
        // The tolerance grows with the value: 1e-9 near 0 dB, but 6.1e-8 at -60 dB.
        ASSERT_NEAR(values[i], response[static_cast<size_t>(index)], 1e-9 * (1 + std::fabs(values[i])))
            << "target " << target << " at " << frequencies[i] << " Hz";
      }
    }
    // The band table lists every band of every target, disabled ones too.
    const CsvTable& bands = Table(tables, "bands (type: 0 peak, 1 low shelf, 2 high shelf, 3 low pass, 4 high pass)");
    // Asserted, because the loops below index the columns by a computed row number.
    ASSERT_EQ(bands.rows.size(), static_cast<size_t>(kTargetCount * kTargetBandCount));
    const std::vector<double> enabled = bands.Column("enabled"), gain = bands.Column("gain_db");
    for (int32_t target = 0; target < kTargetCount; ++target) {
      for (int32_t band = 0; band < kTargetBandCount; ++band) {
        // The rows run through all bands of target 0, then those of target 1 and so on, so band 1
        // of target 2 is row 2 * kTargetBandCount + 1.
        const size_t row = static_cast<size_t>(target * kTargetBandCount + band);
        EXPECT_EQ(enabled[row] != 0, kTargetTable[target][band].enabled);
        // Compared exactly, so the CSV must print enough digits for a gain to read back as the
        // very same number.
        EXPECT_EQ(gain[row], kTargetTable[target][band].gainDb);
      }
    }
  }
}

// ---- what the effect loads --------------------------------------------------------------------

struct LoadCase {
  int rate;         // the stream's
  int presetRate;   // the preset's filter's (192000 streams use the 96000 one, spread)
  // Switches the resynthesis: in the cases below the loaded taps differ from the measured ones
  // only where this is 1, and not even then when the synthesis fails.
  uint32_t threeD;
  uint32_t target;
  bool synthesised;  // the loaded taps differ from the measured ones
  bool synthesisFails = false;  // a filter with a zero at the Nyquist frequency, which has no logarithm
};

class EffectPlotLoads : public PlotTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(EffectPlotLoads, TheSameTapsTheEngineConvolvesWith) {
  // The plot's claim about the loaded taps is compared with what the effect does to an impulse.
  // Both commands read the same machine file, so a difference can only come from how each arrives
  // at the taps.
  const LoadCase c = GetParam();
  // Not minimum phase, so that the resynthesis visibly changes it; or one it fails on, so that
  // the measured taps are loaded with the 3D switch on.
  const Taps taps = c.synthesisFails ? Taps{{0, 0.5f}, {1, 0.5f}} : Taps{{0, 0.25f}, {5, 0.8f}, {9, -0.3f}, {40, 0.1f}};
  const std::string machine =
      MachineWithFilter(taps, {c.presetRate}, {.enabled = 1, .threeD = c.threeD, .autoVolume = 0, .soundTarget = c.target});
  const auto tables = PlotCsv({"plot", "effect", "--registry", machine, "--rate", std::to_string(c.rate)});
  const CsvTable& loadedTable = Table(tables, "taps loaded into the convolver (1.0 = unity gain)");
  const std::vector<double> loaded = loadedTable.Column("channel 0 loaded");
  const std::vector<double> measured = loadedTable.Column("channel 0 measured");
  ASSERT_EQ(loaded.size(), 1024u);

  // A one-channel stream skips the stereo stages but loads the same filter: an impulse through
  // the effect returns exactly the taps it convolves with (within the convolver's rounding).
  std::vector<float> impulse(1300, 0.0f);
  // The input is 1300 frames long so that all 1024 taps fit in the output. Output sample i is
  // compared with tap i without any offset, so a delay added by the effect would show up as a
  // mismatch.
  impulse[0] = 1.0f;
  Audio input;
  input.sampleRate = c.rate;
  input.channels = 1;
  input.samples = impulse;
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {});
  ASSERT_EQ(output.Frames(), 1300);
  double worst = 0, change = 0;
  for (size_t i = 0; i < 1024; ++i) {
    worst = std::max(worst, std::fabs(output.samples[i] - loaded[i]));
    change = std::max(change, std::fabs(loaded[i] - measured[i]));
  }
  // Loose enough for the convolver's rounding and for float output, yet far below the change of
  // more than 0.05 that the synthesised cases must show.
  EXPECT_LE(worst, 2e-6);
  if (c.synthesised) {
    EXPECT_GT(change, 0.05);
  } else {
    // Exactly zero: without resynthesis both columns must print identical numbers. For a 192000 Hz
    // stream this means that the "measured" column too shows the 96000 Hz filter after it has been
    // spread.
    EXPECT_EQ(change, 0.0);
  }
}

// The 3D switch on, the switch off and a failing synthesis are each tried both with a filter of
// the stream's own rate and with the spread 96000 Hz one.
INSTANTIATE_TEST_SUITE_P(Settings, EffectPlotLoads,
                         ::testing::Values(LoadCase{48000, 48000, 1, 2, true}, LoadCase{44100, 44100, 1, 4, true},
                                           LoadCase{48000, 48000, 1, 0xFFFFFFFFu, true},
                                           LoadCase{48000, 48000, 0, 2, false}, LoadCase{192000, 96000, 1, 1, true},
                                           LoadCase{192000, 96000, 0, 1, false},
                                           LoadCase{48000, 48000, 1, 2, false, true},
                                           LoadCase{192000, 96000, 1, 2, false, true}));

TEST_F(PlotTest, EffectTotalIncludesTheGainsAndABypassedEffectLoadsNothing) {
  // A unity spike at tap 0 adds neither gain nor delay, so the total response consists of the
  // gains alone.
  const std::string preset = PresetFile(Spike(0, 1.0f), {48000}, true);
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({.enabled = 1, .threeD = 0}));
  ASSERT_EQ(RunTool({"preset", "install", preset, "--registry", machine}).exitCode, 0);
  auto tables = PlotCsv({"plot", "effect", "--registry", machine});
  const CsvTable& response = Table(tables, "frequency response at 48000 Hz");
  // Channel 0: unity filter, 0 dB channel gain and -3 dB master; channel 1 is bypassed.
  for (double v : response.Column("channel 0 total with gains dB")) ASSERT_NEAR(v, -3.0, 1e-3);
  // A bypassed channel must not appear in any column at all, not even with empty cells.
  for (const std::string& column : response.columns) EXPECT_EQ(column.find("channel 1"), std::string::npos) << column;

  // The machine file is written anew with the effect switched off, and the preset is installed
  // after that, in the same order as above.
  WriteText(machine, MachineText({.enabled = 0, .threeD = 0}));
  ASSERT_EQ(RunTool({"preset", "install", preset, "--registry", machine}).exitCode, 0);
  // `response` refers into the old tables and must not be used after this assignment.
  tables = PlotCsv({"plot", "effect", "--registry", machine});
  EXPECT_EQ(Table(tables, "frequency response at 48000 Hz").columns, std::vector<std::string>{"frequency_hz"});
}

// ---- render -----------------------------------------------------------------------------------

TEST_F(PlotTest, RenderDataShowsAKnownGainInSpectrumAndLevel) {
  // OUT is IN at half amplitude: -6.02 dB at every frequency and at every moment.
  const Audio in = Noise(48000, 2, 48000 * 3, 0.5f);
  Audio out = in;
  for (float& v : out.samples) v *= 0.5f;
  WriteWav(folder / "in.wav", in, SF_FORMAT_FLOAT);
  WriteWav(folder / "out.wav", out, SF_FORMAT_FLOAT);
  const auto tables = PlotCsv({"plot", "render", folder / "in.wav", folder / "out.wav", "--fade", "1.5"});
  const double half = 20 * std::log10(0.5);
  const CsvTable& spectrum = Table(tables, "average spectrum, 1/6-octave smoothed");
  const std::vector<double> difference = spectrum.Column("output minus input dB");
  ASSERT_GT(difference.size(), 200u);
  for (double v : difference) ASSERT_NEAR(v, half, 1e-6);
  // White noise of amplitude 0.5 has the same level at every frequency.
  const std::vector<double> frequencies = spectrum.Column("frequency_hz");
  const std::vector<double> input = spectrum.Column("input dB");
  for (size_t i = 0; i < input.size(); ++i) {
    // The ends are left out because a smoothing band there averages less noise: a 1/6-octave band
    // is about 23 Hz wide at 200 Hz but about 1156 Hz at 10 kHz. The middle row serves as the
    // reference level.
    if (frequencies[i] > 200 && frequencies[i] < 20000) {
      EXPECT_NEAR(input[i], input[input.size() / 2], 1.5) << frequencies[i];
    }
  }
  const CsvTable& level = Table(tables, "level over 50 ms windows");
  const std::vector<double> gain = level.Column("output minus input dB");
  const std::vector<double> inputLevel = level.Column("input dBFS");
  // 3 seconds in windows of 50 ms make 60 rows.
  ASSERT_EQ(gain.size(), 60u);
  // Uniform noise in [-0.5, 0.5] has an RMS of 0.5 / sqrt(3).
  for (size_t i = 0; i < gain.size(); ++i) {
    ASSERT_NEAR(gain[i], half, 1e-6);
    // 0.5 / sqrt(3) is about 0.289, or -10.8 dBFS. The 0.2 dB allows for the chance variation of
    // the noise from window to window.
    ASSERT_NEAR(inputLevel[i], 20 * std::log10(0.5 / std::sqrt(3.0)), 0.2);
  }
  const CsvTable& fades = Table(tables, "cross-fades");
  ASSERT_EQ(fades.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(fades.rows[0][0], 1.5);
  // The fade's last frame lies 8191 frames after its first, so at 48000 Hz it ends about 0.171 s
  // after the 1.5 s start.
  EXPECT_NEAR(fades.rows[0][1], 1.5 + 8191.0 / 48000, 1e-9);
}

TEST_F(PlotTest, RenderPlotMarksEachSettingChange) {
  const std::string machine = MachineWithFilter({{0, 1.0f}}, {48000});
  WriteWav(folder / "in.wav", Noise(48000, 2, 48000 * 2, 0.25f), SF_FORMAT_FLOAT);
  const ToolResult run = RunTool({"render", folder / "in.wav", folder / "out.wav", "--registry", machine, "--at", "0.5",
                                  "TarvokEnabled=0", "--at", "1.25", "TarvokEnabled=1", "--plot", folder / "r.png",
                                  "--csv", folder / "r.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto tables = ParseCsv(ReadText(folder / "r.csv"));
  const std::vector<double> starts = Table(tables, "cross-fades").Column("start_s");
  // Exact comparison works because 0.5 and 1.25 have exact binary representations. The order must
  // follow the --at options, which are given in ascending time.
  EXPECT_EQ(starts, (std::vector<double>{0.5, 1.25}));
  // These eight bytes open every PNG file. None of them is zero, so the literal converts to a
  // std::string in full.
  EXPECT_TRUE(StartsWith(ReadText(folder / "r.png"), "\x89PNG\r\n\x1a\n"));
}

// ---- pictures ---------------------------------------------------------------------------------

struct PictureCase {
  std::string extension;
  std::string command;  // preset, targets, effect or render
};

class Pictures : public PlotTest, public ::testing::WithParamInterface<PictureCase> {
 protected:
  // Builds the command without an output option, creating first the files it reads. Any name other
  // than the three tested falls through to the render plot.
  std::vector<std::string> Arguments(const std::string& command) {
    if (command == "preset") return {"plot", "preset", PresetFile(Spike(3, 0.5f), {44100, 48000}, true)};
    if (command == "targets") return {"plot", "targets"};
    if (command == "effect") return {"plot", "effect"};
    WriteWav(folder / "in.wav", Noise(44100, 1, 30000, 0.5f), SF_FORMAT_FLOAT);
    WriteWav(folder / "out.wav", Noise(44100, 1, 30000, 0.25f, 7), SF_FORMAT_FLOAT);
    return {"plot", "render", folder / "in.wav", folder / "out.wav"};
  }
};

TEST_P(Pictures, AreWrittenAndDecode) {
  const PictureCase c = GetParam();
  const std::string picture = folder / ("picture." + c.extension);
  std::vector<std::string> args = Arguments(c.command);
  args.insert(args.end(), {"-o", picture, "--size", "640x480"});
  const ToolResult run = RunTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const std::string bytes = ReadText(picture);
  ASSERT_GT(bytes.size(), 1000u);
  if (c.extension == "png") {
    png_image image{};
    // libpng's simplified API refuses an image whose version is not set, and expects the rest of
    // the structure to be zero before reading begins.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0) << image.message;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    // Has to come after the header is read, which sets the file's own format, and before
    // PNG_IMAGE_SIZE, which derives the buffer size from it: 640 * 480 * 3 = 921600 bytes here.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    // Something was drawn: not every pixel is the white page.
    size_t dark = 0;
    // Counts colour bytes rather than pixels, so one black pixel adds three.
    for (unsigned char v : pixels) dark += v < 128;
    EXPECT_GT(dark, 1000u);
  } else if (c.extension == "svg") {
    xmlDocPtr document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "picture.svg", nullptr, XML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    // The root node belongs to the document, so its name must be read before xmlFreeDoc.
    const xmlNode* root = xmlDocGetRootElement(document);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
    xmlFreeDoc(document);
  } else {
    EXPECT_TRUE(StartsWith(bytes, "%PDF-")) << bytes.substr(0, 16);
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
  }
  // No temporary file may be left beside the finished picture.
  for (const std::string& name : folder.Files()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

std::vector<PictureCase> AllPictures() {
  std::vector<PictureCase> cases;
  for (const char* extension : {"png", "svg", "pdf"}) {
    for (const char* command : {"preset", "targets", "effect", "render"}) cases.push_back({extension, command});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, Pictures, ::testing::ValuesIn(AllPictures()),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and requires them to be unique, as in "preset_png".
                           return info.param.command + "_" + info.param.extension;
                         });

// ---- refused requests -------------------------------------------------------------------------

TEST_F(PlotTest, InvalidRequestsGiveOneLineAndNoFile) {
  const std::string preset = PresetFile(Spike(0, 1.0f), {48000});
  const std::string picture = folder / "x.png", csv = folder / "x.csv";
  struct Refusal {
    std::vector<std::string> args;
    std::string says;  // part of the one line
  };
  // Each row is meant to be refused for the reason its text names. The last one asks to render an
  // in.wav that does not exist, yet expects the complaint about the picture's ending, so that
  // check must come before the input is opened.
  const std::vector<Refusal> refusals = {
      {{"plot", "preset", preset, "--channel", "5", "-o", picture, "--csv", csv}, "has no channel 5 (it has 0, 1)"},
      {{"plot", "preset", preset, "--rate", "44100", "-o", picture, "--csv", csv}, "no usable filter for 44100 Hz"},
      {{"plot", "preset", preset, "--channel", "0", "--rate", "96000", "-o", picture}, "no usable filter for 96000 Hz"},
      {{"plot", "preset", preset, "-o", folder / "x.jpg"}, "must be a .png, .svg or .pdf"},
      {{"plot", "preset", preset}, "give -o PICTURE, --csv FILE or both"},
      {{"plot", "preset", folder / "missing.tkp", "-o", picture}, "missing.tkp"},
      {{"plot", "targets", "--rate", "0", "-o", picture}, "--rate 0"},
      {{"plot", "targets", "-o", picture, "--size", "big"}, "--size big"},
      {{"plot", "effect", "--registry", folder / "none.reg", "-o", picture}, "none.reg"},
      {{"plot", "render", folder / "absent.wav", folder / "absent.wav", "-o", picture}, "absent.wav"},
      {{"plot", "targets", "-o", folder / "no-such-folder/x.png"}, "cannot write"},
      {{"render", "-", folder / "out.wav", "--plot", picture}, "need IN and OUT to be files"},
      {{"render", folder / "in.wav", folder / "out.wav", "--plot", folder / "x.gif"}, "must be a .png, .svg or .pdf"},
  };
  // Taken after the preset has been built, so its files count as already there. Every refusal must
  // leave exactly this list, with neither picture nor CSV added.
  const std::vector<std::string> before = folder.Files();
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.args[1] + " " + refusal.says);
    const ToolResult run = RunTool(refusal.args);
    EXPECT_NE(run.exitCode, 0);
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
    EXPECT_EQ(folder.Files(), before);
  }
}

// ---- layout -----------------------------------------------------------------------------------

constexpr const char* kLayout = "layout (page and frame fractions; a legend box beyond 1 lies outside its frame)";

// Every kind of plot, at its default size and at 800x600, puts each legend where it covers no
// point of any curve (the curves sampled along their segments too) and keeps it on the page.
TEST_F(PlotTest, LegendsCoverNoCurveAndStayOnThePage) {
  // A correction at the seven rates --fill-rates makes, as design writes them: many legend entries.
  ASSERT_EQ(RunTool({"preset", "extract", "--example", folder / "example"}).exitCode, 0);
  const std::string preset = folder / "seven.tkp";
  ASSERT_EQ(RunTool({"preset", "build", "-o", preset, "--fill-rates", "--channel", "0", "--filter",
                     "48000=" + (folder / "example/channel0-48000.wav"), "--channel", "1", "--filter",
                     "48000=" + (folder / "example/channel1-48000.wav")})
                .exitCode,
            0);
  const std::string machine = folder / "m.reg";
  ASSERT_EQ(RunTool({"machine", "init", machine}).exitCode, 0);
  ASSERT_EQ(RunTool({"preset", "install", preset, "--registry", machine}).exitCode, 0);
  WriteWav(folder / "in.wav", Noise(48000, 2, 48000, 0.3f, 3), SF_FORMAT_FLOAT);
  // The input lasts one second and the bypass starts at its middle, which is why the render plot
  // below is given --fade 0.5.
  ASSERT_EQ(RunTool({"render", folder / "in.wav", folder / "out.wav", "--registry", machine, "--at", "0.5",
                     "BypassRequest=1"})
                .exitCode,
            0);
  const std::vector<std::vector<std::string>> plots = {
      {"plot", "preset", preset},
      {"plot", "effect", "--registry", machine, "--rate", "44100"},
      {"plot", "targets"},
      {"plot", "render", folder / "in.wav", folder / "out.wav", "--fade", "0.5"},
  };
  for (const std::vector<std::string>& plot : plots) {
    // The empty string stands for the default size: no --size option is passed for it.
    for (const std::string size : {"", "800x600"}) {
      SCOPED_TRACE(plot[1] + " " + size);
      std::vector<std::string> args = plot;
      if (!size.empty()) args.insert(args.end(), {"--size", size});
      const auto tables = PlotCsv(args);
      const CsvTable& layout = Table(tables, kLayout);
      const std::vector<double> drawn = layout.Column("legend");
      ASSERT_FALSE(drawn.empty());
      int legends = 0;
      for (size_t i = 0; i < drawn.size(); ++i) {
        // The layout has one row per panel. A panel without a legend is skipped, and the count
        // after the loop makes sure that at least one legend was really checked.
        if (drawn[i] == 0) continue;
        ++legends;
        EXPECT_EQ(layout.Column("curve_points_under_legend")[i], 0) << "panel " << i;
        const double left = layout.Column("legend_left")[i], right = layout.Column("legend_right")[i];
        const double bottom = layout.Column("legend_bottom")[i], top = layout.Column("legend_top")[i];
        EXPECT_LT(left, right);
        EXPECT_LT(bottom, top);
        EXPECT_GE(bottom, 0.0) << "panel " << i;
        EXPECT_LE(top, 1.0) << "panel " << i;
        // Beside the frame or in it, never off the page.
        const double frameLeft = layout.Column("frame_left")[i], frameRight = layout.Column("frame_right")[i];
        // Legend positions are fractions of the frame, so they are converted to page fractions
        // first. With a frame from 0.1 to 0.7, a legend ending at 1.3 ends at 0.1 + 1.3 * 0.6 =
        // 0.88 of the page.
        EXPECT_LE(frameLeft + right * (frameRight - frameLeft), 1.0) << "panel " << i;
        if (layout.Column("legend_outside")[i] == 0) {
          EXPECT_GE(left, 0.0);
          EXPECT_LE(right, 1.0);
        } else {
          EXPECT_GT(left, 1.0);
        }
      }
      EXPECT_GT(legends, 0);
    }
  }
}

// The impulse panels show where the taps' energy is, not the whole 1024 taps: a response at tap
// 300 with an echo 40 taps later gets a narrow range around both (stated in its title).
TEST_F(PlotTest, ImpulsePanelsZoomToTheEnergy) {
  std::vector<float> taps = Spike(300, 0.8f);
  taps[340] = -0.3f;
  const auto tables = PlotCsv({"plot", "preset", PresetFile(taps, {48000})});
  const CsvTable& layout = Table(tables, kLayout);
  ASSERT_EQ(layout.Column("panel").size(), 6u);  // magnitude, group delay, impulse for two channels
  // The panels are listed by kind, two channels each, so the impulse panels are the last two,
  // counted from 0.
  for (size_t panel : {4u, 5u}) {
    const double from = layout.Column("x_from")[panel], to = layout.Column("x_to")[panel];
    EXPECT_LE(from, 300.0);
    EXPECT_GE(to, 340.0);
    // The range may keep some margin around taps 300 and 340, but must stay well short of the full
    // 1024.
    EXPECT_LT(to - from, 200.0) << from << " to " << to;
  }
  // A response over all the taps is shown whole.
  std::vector<float> spread(1024);
  // Gives a repeating ramp from -0.06 to 0.06, so the energy is even along the whole length. The
  // inner cast to int is needed because subtracting 3 from an unsigned remainder would wrap around
  // below zero.
  for (size_t i = 0; i < spread.size(); ++i) spread[i] = 0.02f * static_cast<float>(static_cast<int>(i % 7) - 3);
  const auto whole = PlotCsv({"plot", "preset", PresetFile(spread, {48000})});
  EXPECT_EQ(Table(whole, kLayout).Column("x_from")[4], 0.0);
  // The range is given in tap indices, so 1024 taps end at 1023.
  EXPECT_EQ(Table(whole, kLayout).Column("x_to")[4], 1023.0);
}

}  // namespace
}  // namespace tarvok::testing
