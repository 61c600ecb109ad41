/*
 * Builds the document by appending to one string, with a flag per open container deciding where
 * commas and line breaks go. Keys and values pass through BeforeValue first. The caller pairs each
 * Begin with its End and writes a Key before each value in an object.
 */
#include "tools/base/json_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tarvok {

std::string JsonQuote(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonWriter::Indent() {
  text += '\n';
  text.append(hasMembers.size() * 2, ' ');
}

// A value after its key needs no comma or new line, as the key has placed them. Outside any
// container nothing is added either.
void JsonWriter::BeforeValue() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (!hasMembers.empty()) {
    if (hasMembers.back()) text += ',';
    hasMembers.back() = true;
    Indent();
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  text += '{';
  hasMembers.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  // The level is popped before indenting, so the closing brace lines up with the line that opened
  // it; an empty object stays {}.
  const bool any = hasMembers.back();
  hasMembers.pop_back();
  if (any) Indent();
  text += '}';
  if (hasMembers.empty()) text += '\n';
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  text += '[';
  hasMembers.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  const bool any = hasMembers.back();
  hasMembers.pop_back();
  if (any) Indent();
  text += ']';
  return *this;
}

JsonWriter& JsonWriter::Key(const std::string& name) {
  BeforeValue();
  text += JsonQuote(name) + ": ";
  afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
  BeforeValue();
  text += JsonQuote(value);
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    text += "null";
    return *this;
  }
  char number[40];
  // Ten significant digits: 0.1 prints as 0.1, and a third as 0.3333333333.
  std::snprintf(number, sizeof(number), "%.10g", value);
  // A value that rounds to zero from below prints as "-0", which reads as a different number.
  if (std::strcmp(number, "-0") == 0) std::strcpy(number, "0");
  text += number;
  return *this;
}

JsonWriter& JsonWriter::Integer(int64_t value) {
  BeforeValue();
  text += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  text += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  text += "null";
  return *this;
}

}  // namespace tarvok
