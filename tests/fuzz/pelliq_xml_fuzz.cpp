// pelliq's XML tables as read from config/: the depth guard in front of
// TinyXML, and the walk every table makes over elements and attributes.
// TinyXML's own nesting of any document it accepts never exceeds what the
// guard counted.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/pelliq/xml_depth.h"
#include "net_layer/pelliq/xml_reader.h"

namespace {

// Deepest element nesting of the parsed tree, walked without recursion.
int TreeDepth(const TiXmlNode* root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> stack;
  for (const TiXmlNode* n = root; n != nullptr; n = n->NextSibling()) stack.emplace_back(n, 1);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->ToElement() == nullptr) continue;
    deepest = std::max(deepest, depth);
    const TiXmlElement* e = node->ToElement();
    pelliq::AttrText(e, "id");
    pelliq::AttrText(e, "name");
    pelliq::ElementText(e);
    for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) FUZZ_CHECK(a->Value() != nullptr);
    for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) stack.emplace_back(c, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int limit = pelliq::kMaxConfigNesting;

  TiXmlDocument doc;
  TiXmlElement* root = pelliq::ParseConfigText(doc, text);
  if (root != nullptr) {
    std::string scanned = text;
    if (!pelliq::ReadsAlikeInEveryEncoding(scanned) && scanned.starts_with("\xEF\xBB\xBF")) scanned.erase(0, 3);
    const int guard = pelliq::TinyXmlNestingDepth(scanned.c_str(), limit);
    FUZZ_CHECK(guard <= limit);
    FUZZ_CHECK(TreeDepth(doc.FirstChild()) <= guard);
  }

  // TinyXML's byte-wise reading, whenever the guard lets it run.
  const std::string plain = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  const int guard = pelliq::TinyXmlNestingDepth(plain.c_str(), limit);
  if (guard <= limit) {
    TiXmlDocument legacy;
    legacy.Parse(plain.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    if (!legacy.Error()) FUZZ_CHECK(TreeDepth(legacy.FirstChild()) <= guard);
  }
  return 0;
}
