// A small streaming JSON writer for the tool's machine-readable output (two-space indentation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the enclosing object.
  JsonWriter& Key(const std::string& name);
  JsonWriter& String(const std::string& value);
  JsonWriter& Number(double value);  // non-finite numbers are written as null
  JsonWriter& Integer(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  const std::string& Text() const { return text; }

 private:
  void BeforeValue();
  void Indent();

  std::string text;               // the document so far
  std::vector<bool> hasMembers;   // per open container: something written in it already
  bool afterKey = false;          // a key was written and its value comes next
};

// The JSON spelling of a string, quotes included.
std::string JsonQuote(const std::string& value);

}  // namespace tarvok
