// Loading the configuration XML documents.
#include "net_layer/pelliq/xml_reader.h"

#include <cstdio>
#include <optional>

#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_depth.h"
#include "platform/files/files.h"

namespace pelliq {

TiXmlElement* LoadConfigRoot(TiXmlDocument& doc, std::string_view name, std::size_t max_bytes) {
  platform::StatusOr<std::optional<std::string>> text =
      platform::ReadSettingsFile(GetConfigFilePath(name), max_bytes);
  if (!text.ok()) {
    std::fprintf(stderr, "pelliq: config/%.*s %s; not read\n", static_cast<int>(name.size()), name.data(),
                 text.status().message().c_str());
    return nullptr;
  }
  if (!*text) return nullptr;
  return ParseConfigText(doc, std::move(**text));
}

// No real table nests deeper than a few levels; TinyXML parses recursively,
// so anything deeper than the limit is refused before it can exhaust the
// stack.
TiXmlElement* ParseConfigText(TiXmlDocument& doc, std::string text) {
  // The depth scan follows TinyXML's byte-wise reading; a text that its UTF-8
  // reading would step through differently is parsed byte-wise (without the
  // byte-order mark, which only the UTF-8 reading skips).
  TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING;
  if (!ReadsAlikeInEveryEncoding(text)) {
    encoding = TIXML_ENCODING_LEGACY;
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  }
  if (TinyXmlNestingDepth(text.c_str(), kMaxConfigNesting) > kMaxConfigNesting) return nullptr;
  doc.Parse(text.c_str(), nullptr, encoding);
  if (doc.Error()) return nullptr;
  return doc.FirstChildElement();
}

std::string_view ElementText(const TiXmlElement* e) {
  if (!e) return {};
  const TiXmlNode* first = e->FirstChild();
  if (!first) return {};
  const TiXmlText* text = first->ToText();
  if (!text || !text->Value()) return {};
  return text->Value();
}

}  // namespace pelliq
