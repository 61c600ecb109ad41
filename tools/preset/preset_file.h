// A preset file: built from a recipe, written and reported (its size, its loudest filter, a
// warning when a full-scale input would clip behind it), and read back as bytes.
#pragma once

#include <string>
#include <vector>

#include "tools/preset/preset_builder.h"

namespace tarvok {

// Validates and builds the recipe, writes `output` whole or not at all, and prints what it holds.
// Throws UsageError (a bad recipe) or Failure (a filter cannot be read, the file written).
void WritePresetFile(const PresetRecipe& recipe, const std::string& output);

// The file's bytes; throws Failure naming it when it cannot be read.
std::vector<unsigned char> ReadPresetFile(const std::string& path);

}  // namespace tarvok
