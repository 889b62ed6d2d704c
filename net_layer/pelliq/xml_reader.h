// Small helpers over TinyXML for the library's tables.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pelliq {

// The largest resource table read (schools.xml and its kind).
inline constexpr std::size_t kMaxTableFileBytes = 64u << 20;

// Loads <program folder>config/<name>, a regular file of at most max_bytes
// (settings files pass platform::kMaxSettingsFileBytes); returns the
// document's first element or null when the file is missing, refused (said
// on the standard error), does not parse or has no element.
TiXmlElement* LoadConfigRoot(TiXmlDocument& doc, std::string_view name,
                             std::size_t max_bytes = kMaxTableFileBytes);

// The same for a document's text, once read.
TiXmlElement* ParseConfigText(TiXmlDocument& doc, std::string text);

// The deepest nesting a table may have; deeper documents are refused.
inline constexpr int kMaxConfigNesting = 1000;

// Attribute text, or null when absent.
inline const char* Attr(const TiXmlElement* e, const char* name) {
  return e ? e->Attribute(name) : nullptr;
}
// Attribute text, or the empty text when absent.
inline std::string_view AttrText(const TiXmlElement* e, const char* name) {
  const char* v = Attr(e, name);
  return v ? std::string_view(v) : std::string_view();
}
// The element's text (its first child, when that is text), else empty.
std::string_view ElementText(const TiXmlElement* e);

inline TiXmlElement* Child(TiXmlElement* e, const char* name) {
  return e ? e->FirstChildElement(name) : nullptr;
}

}  // namespace pelliq
