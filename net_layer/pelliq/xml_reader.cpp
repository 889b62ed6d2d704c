// Loading the configuration XML documents.
#include "net_layer/pelliq/xml_reader.h"

#include <cstdio>
#include <memory>

#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_depth.h"
#include "platform/files/handles.h"

namespace pelliq {
namespace {

constexpr long kMaxXmlFileSize = 64L << 20;

}  // namespace

TiXmlElement* LoadConfigRoot(TiXmlDocument& doc, std::string_view name) {
  std::string path = GetConfigFilePath(name);
  platform::UniqueFile f = platform::OpenFile(path.c_str(), "rb");
  if (!f) return nullptr;
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, n);
    if (static_cast<long>(text.size()) > kMaxXmlFileSize) return nullptr;
  }
  return ParseConfigText(doc, std::move(text));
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
