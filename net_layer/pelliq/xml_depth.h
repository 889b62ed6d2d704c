// How deep TinyXML would recurse into a document, found without recursion,
// so that a document nested beyond any real table is refused before TinyXML
// (which parses recursively) can exhaust the stack.
#pragma once

#include <string_view>

namespace pelliq {

// The deepest element nesting that TinyXML's byte-wise reading
// (TIXML_ENCODING_LEGACY) reaches in text, which ends at its first zero byte;
// counting stops at limit + 1. A leading UTF-8 byte-order mark is skipped.
int TinyXmlNestingDepth(const char* text, int limit);

// True when TinyXML's UTF-8 reading of text steps over exactly the bytes its
// byte-wise reading does: no lead byte is followed, inside its sequence, by
// an ASCII byte, and no byte-order mark stands after the start. Otherwise the
// text must be parsed byte-wise for TinyXmlNestingDepth to hold.
bool ReadsAlikeInEveryEncoding(std::string_view text);

}  // namespace pelliq
