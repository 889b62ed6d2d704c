#include "wirra/conn/upload_files.h"

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace wirra {
namespace {

// The leading decimal number of a text (an optional sign, then digits); 0
// when there is none, clamped to int64.
int64_t LeadingNumber(const std::string& text) {
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// A member as a number: a JSON integer must fit 32 bits; a string, real or
// boolean is read from its text; absent or null is 0. False for an array,
// an object or an integer outside 32 bits.
bool MemberNumber(const Json::Value& item, const char* name, bool text_as_64, int64_t& out) {
  const Json::Value& v = item[name];
  switch (v.type()) {
    case Json::nullValue:
      out = 0;
      return true;
    case Json::intValue:
    case Json::uintValue:
      if (!v.isInt()) return false;
      out = v.asInt();
      return true;
    case Json::stringValue:
    case Json::realValue:
    case Json::booleanValue: {
      const int64_t n = LeadingNumber(v.asString());
      if (text_as_64) {
        out = n;
      } else {
        out = n < std::numeric_limits<int32_t>::min()   ? std::numeric_limits<int32_t>::min()
              : n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : n;
      }
      return true;
    }
    default:
      return false;
  }
}

bool ParseUploadFileItem(const Json::Value& item, UploadFileParam& out) {
  if (!item.isObject()) return false;
  int64_t restype = 0, belongtype = 0, belongto = 0;
  if (!MemberNumber(item, "restype", false, restype) ||
      !MemberNumber(item, "belongtype", false, belongtype) ||
      !MemberNumber(item, "belongto", true, belongto))
    return false;
  const Json::Value& filename = item["filename"];
  if (filename.isArray() || filename.isObject()) return false;
  out.restype = static_cast<int32_t>(restype);
  out.belongtype = static_cast<int32_t>(belongtype);
  out.belongto = belongto;
  out.filename = filename.isNull() ? std::string() : filename.asString();
  return out.restype > 0 && !out.filename.empty();
}

}  // namespace

std::optional<std::vector<UploadFileParam>> ParseUploadFiles(std::string_view files_json) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(files_json.data(), files_json.data() + files_json.size(), &root, &errors))
    return std::nullopt;
  std::vector<UploadFileParam> files;
  if (root.isObject()) {
    files.emplace_back();
    if (!ParseUploadFileItem(root, files.back())) return std::nullopt;
  } else if (root.isArray() && !root.empty()) {
    for (const Json::Value& item : root) {
      files.emplace_back();
      if (!ParseUploadFileItem(item, files.back())) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return files;
}

}  // namespace wirra
