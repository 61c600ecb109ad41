// A number written as printf writes it ("%g", "%.1f dB"...), for the tool's messages and reports:
// one place for the buffer, so that no report cuts a long number short.
#pragma once

#include <cstdio>
#include <string>

namespace tarvok {

inline std::string NumberText(double value, const char* format = "%g") {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace tarvok
