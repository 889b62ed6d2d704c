// Loading the configuration XML documents.
#include "net_layer/pelliq/xml_reader.h"

#include <cstdio>
#include <memory>

#include "net_layer/pelliq/res_frame.h"

namespace pelliq {
namespace {

// TinyXML parses recursively; a document nested deeper than any real table
// is refused before it can exhaust the stack. The scan over-counts (tags in
// comments), never under-counts, so the limit is generous.
constexpr int kMaxNesting = 1000;
constexpr long kMaxFileSize = 64L << 20;

bool NestingWithinLimit(const std::string& text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<' || i + 1 >= text.size()) continue;
    char next = text[i + 1];
    if (next == '/') {
      if (depth > 0) --depth;
    } else if (next != '!' && next != '?') {
      std::size_t close = text.find('>', i);
      if (close == std::string::npos) break;
      if (text[close - 1] != '/' && ++depth > kMaxNesting) return false;
      i = close;
    }
  }
  return true;
}

}  // namespace

TiXmlElement* LoadConfigRoot(TiXmlDocument& doc, std::string_view name) {
  std::string path = GetConfigFilePath(name);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return nullptr;
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, n);
    if (static_cast<long>(text.size()) > kMaxFileSize) return nullptr;
  }
  if (!NestingWithinLimit(text)) return nullptr;
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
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
