// The nesting scan against TinyXML itself: on documents built from the
// constructs that hide tags (comments, CDATA, declarations, quoted '>',
// character references, byte-order marks, broken UTF-8), the scan's depth is
// TinyXML's depth when TinyXML parses, and never below it when it fails.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "net_layer/pelliq/xml_depth.h"

namespace {

using pelliq::ReadsAlikeInEveryEncoding;
using pelliq::TinyXmlNestingDepth;

constexpr int kNoLimit = 1 << 20;

// Deepest element in the tree TinyXML built (also a partial one).
int TreeDepth(const TiXmlNode* root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->ToElement()) deepest = std::max(deepest, depth);
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
      stack.emplace_back(c, c->ToElement() ? depth + 1 : depth);
  }
  return deepest;
}

// Parses as the library does: UTF-8-ambiguous texts byte-wise, without BOM.
std::pair<int, bool> TinyXmlDepth(std::string text) {
  TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING;
  if (!ReadsAlikeInEveryEncoding(text)) {
    encoding = TIXML_ENCODING_LEGACY;
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  }
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, encoding);
  return {TreeDepth(&doc), !doc.Error()};
}

int ScanDepth(std::string text) {
  if (!ReadsAlikeInEveryEncoding(text) && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return TinyXmlNestingDepth(text.c_str(), kNoLimit);
}

TEST(PelliqXmlDepth, KnownConstructs) {
  const std::pair<std::string, int> cases[] = {
      {"<a><b><c/></b></a>", 3},
      {"<a><!-- </a> --><b/></a>", 2},
      {"<a><![CDATA[</a></a>]]><b><c/></b></a>", 3},
      {"<a x=\"/>\"><b/></a>", 2},
      {"<a x='</a>'><b/></a>", 2},
      {"<a>&#</a>#;<b/></a>", 2},
      {"<a>&#x</a>x;<b/></a>", 2},
      {"<a x=\"&#x\"></a>x;\"><b/></a>", 2},
      {"<?xml version=\"></a>\"?><a><b/></a>", 2},
      {"<?xml foo=\"a><b><c/></b>", 2},
      {"<a><?pi </a>?><b/></a>", 2},
      {"<!DOCTYPE x><a><b/></a>", 2},
      {"\xEF\xBB\xBF<a><b/></a>", 2},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xE4<b><c/></b></a>", 3},
      {"text<a><b/></a>", 0},
  };
  for (const auto& [xml, depth] : cases) {
    EXPECT_EQ(ScanDepth(xml), depth) << xml;
    auto [tinyDepth, parsed] = TinyXmlDepth(xml);
    EXPECT_GE(ScanDepth(xml), tinyDepth) << xml;
  }
  EXPECT_EQ(TinyXmlNestingDepth("<a><a><a><a>", 2), 3);  // counting stops past the limit
  EXPECT_EQ(TinyXmlNestingDepth(nullptr, 2), 0);
}

TEST(PelliqXmlDepth, AgreesWithTinyXml) {
  const std::vector<std::string> pieces = {
      "<a>", "</a>", "<b>", "</b>", "<a/>", "<b x=\"1\">", "<a x='", "'>", "\"", "'", ">",
      "/>", "<", "</", "<!--", "-->", "<![CDATA[", "]]>", "<?xml", " version=\"", " encoding=",
      "utf-8", "?>", "<?pi", "<!DOCTYPE", "&#", "#;", "&#x", "x;", "&amp;", ";", "=", " ",
      "\n", "t", "_", "<_c>", "</_c>", "\xEF\xBB\xBF", "\xC3\xA9", "\xE4", "\xF0\x9F", "\x80",
      "\xEF\xBF\xBE", "-", ":", "/", "<a x=y>", "<a x=\"</a>\">", "<a x=\">\">"};
  std::mt19937 random(20261212);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 60);
  int parsedDocs = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string xml = i % 2 ? "<a>" : "";  // half of them start inside an element
    for (int n = length(random); n > 0; --n) xml += pieces[pick(random)];
    auto [tinyDepth, parsed] = TinyXmlDepth(xml);
    const int scan = ScanDepth(xml);
    if (parsed) {
      ++parsedDocs;
      ASSERT_EQ(scan, tinyDepth) << xml;
    } else {
      ASSERT_GE(scan, tinyDepth) << xml;
    }
  }
  EXPECT_GT(parsedDocs, 1000);  // the comparison covered documents TinyXML accepts
}

}  // namespace
