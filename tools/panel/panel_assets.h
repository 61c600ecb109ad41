// The panel's page, style sheet and script, compiled into the tool from tools/panel/web (so
// nothing is installed beside it and nothing is fetched when it runs).
#pragma once

#include <cstddef>

namespace tarvok {

struct EmbeddedFile {
  const char* name;           // the file's name in tools/panel/web, e.g. "panel.js"
  const unsigned char* data;  // its bytes
  size_t size;                // how many
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace tarvok
