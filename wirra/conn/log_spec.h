// The log setting text of NetInit: "folder*name?kitfolder". The part before
// the first '?' is the library's own log: with a '*', daily files named
// `name` (default "wirra") in `folder` (default the debug-log folder); without
// one, a single fixed file; empty, no file. The part after it (up to a second
// '?') is the network kit's log folder. Each part is the host's own choice
// and is used as given.
#pragma once

#include <string>

namespace wirra {

struct LogSpec {
  enum Kind { kNone, kDaily, kFixed };
  Kind kind = kNone;
  std::string folder;      // kDaily: with a trailing '/'; empty: the debug-log folder
  std::string base_name;   // kDaily
  std::string fixed_path;  // kFixed
  std::string kit_folder;  // empty: the kit keeps no log
};

LogSpec ParseLogSpec(const char* spec);

}  // namespace wirra
