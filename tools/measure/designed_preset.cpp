/*
 * Repacks a finished design as the channel and response lists that AssemblePreset takes, keeping
 * the design's channel order and numbering from 0.
 */
#include "tools/measure/designed_preset.h"

#include <filesystem>

#include "tools/measure/correction_design.h"
#include "tools/preset/preset_builder.h"

namespace tarvok {

std::vector<unsigned char> DesignedPreset(const CorrectionDesign& design, int measuredRate,
                                          const std::string& responsePath) {
  const std::string name = std::filesystem::path(responsePath).filename().string();
  std::vector<ChannelResponses> channels;
  for (size_t c = 0; c < design.channels.size(); ++c) {
    ChannelResponses channel;
    channel.channel = static_cast<int>(c);
    for (const auto& [rate, taps] : design.channels[c].filters) {
      GivenResponse filter;
      filter.rate = rate;
      filter.taps = taps;
      // The full path goes into `where`, while `source` gets only the file name: "/data/room.wav"
      // becomes "designed from room.wav channel 0 (measured at 48000 Hz)".
      filter.where = responsePath + " (channel " + std::to_string(c) + " at " + std::to_string(rate) + " Hz)";
      filter.source = "designed from " + name + " channel " + std::to_string(c) + " (measured at " +
                      std::to_string(measuredRate) + " Hz)";
      channel.responses.push_back(std::move(filter));
    }
    channels.push_back(std::move(channel));
  }
  return AssemblePreset(0.0, channels, false, false);
}

}  // namespace tarvok
