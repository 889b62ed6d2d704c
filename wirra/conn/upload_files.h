// The host's file list of NetUploadFile: one JSON object, or an array of
// them, each with restype, belongtype, belongto and filename.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "wirra/fileupload/upload_types.h"

namespace wirra {

// The files in order; none when the text does not parse, is neither an
// object nor a non-empty array, or holds one entry that is not valid.
std::optional<std::vector<UploadFileParam>> ParseUploadFiles(std::string_view files_json);

}  // namespace wirra
