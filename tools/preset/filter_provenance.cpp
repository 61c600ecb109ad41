/*
 * Writes and reads the note that tells where each filter came from, and turns it into text for
 * display. The writer puts an eight-byte header (tag, then length) before one text line per
 * filter; the reader checks that header before it parses any line. Both sides must keep the same
 * byte order and field order.
 */
#include "tools/preset/filter_provenance.h"

#include <sstream>

namespace tarvok {

std::vector<unsigned char> ProvenanceChunk(const std::vector<FilterSource>& sources) {
  std::string text;
  for (const FilterSource& source : sources) {
    std::string line = source.source;
    for (char& c : line) {
      // A line break inside a source would split its entry, and the second half would then make
      // the reader reject the whole note.
      if (c == '\n' || c == '\r') c = ' ';  // one filter per line
    }
    text += std::to_string(source.channel) + " " + std::to_string(source.rate) + " " + line + "\n";
  }
  std::vector<unsigned char> chunk;
  // The tag goes out high byte first so that its characters read in order, while the length below
  // goes out low byte first.
  for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<unsigned char>(kProvenanceChunkTag >> (8 * i)));
  const uint32_t size = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<unsigned char>(size >> (8 * i)));
  chunk.insert(chunk.end(), text.begin(), text.end());
  return chunk;
}

std::optional<std::vector<FilterSource>> ReadProvenance(const unsigned char* trailing, size_t size) {
  if (size < 8) return std::nullopt;
  const uint32_t tag = (uint32_t{trailing[0]} << 24) | (uint32_t{trailing[1]} << 16) | (uint32_t{trailing[2]} << 8) |
                       uint32_t{trailing[3]};
  if (tag != kProvenanceChunkTag) return std::nullopt;
  const uint32_t count = uint32_t{trailing[4]} | (uint32_t{trailing[5]} << 8) | (uint32_t{trailing[6]} << 16) |
                         (uint32_t{trailing[7]} << 24);
  // The subtraction cannot wrap because size is at least 8 here. Bytes beyond the claimed length
  // are ignored.
  if (count > size - 8) return std::nullopt;
  std::istringstream text(std::string(reinterpret_cast<const char*>(trailing + 8), count));
  std::vector<FilterSource> sources;
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream fields(line);
    FilterSource source;
    // One line without two leading numbers discards the whole note. "0 48000 given (left.wav)"
    // yields channel 0, rate 48000 and the rest of the line, spaces included, as the source.
    if (!(fields >> source.channel >> source.rate)) return std::nullopt;
    std::getline(fields >> std::ws, source.source);
    sources.push_back(std::move(source));
  }
  return sources;
}

std::string ProvenanceText(const std::optional<std::vector<FilterSource>>& sources) {
  if (!sources) return "where the filters came from: the preset carries no note of it\n";
  std::string out = "where the filters came from (the build's note):\n";
  for (const FilterSource& source : *sources) {
    out += "  channel " + std::to_string(source.channel) + ", " + std::to_string(source.rate) + " Hz: " + source.source +
           "\n";
  }
  return out;
}

}  // namespace tarvok
