// The JSON bodies the library posts to the tests' web servers, read with
// jsoncpp (link it: pkg-config jsoncpp).
#pragma once

#include <json/json.h>

#include <sstream>
#include <string>

namespace talvo_test {

// False when text is not a JSON document.
inline bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string errors;
  return Json::parseFromStream(builder, in, out, &errors);
}

}  // namespace talvo_test
