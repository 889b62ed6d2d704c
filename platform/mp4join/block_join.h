// Joining two segments of one recording by block copy: the media data of
// both copied whole and a new moov box whose sample tables are the two
// files' tables one after the other. The packets and their time stamps are
// those WritePieces gives for the two whole files; it only applies where the
// two files' tracks match one to one with identical sample descriptions.
#pragma once

#include <optional>
#include <string>

#include "platform/mp4join/mp4_layout.h"
#include "platform/status/status.h"

namespace platform::remux {

// Writes output as first followed by second, through a temporary file
// beside output and a rename. nullopt when the files are not both plain MP4
// files of matching tracks this join understands (nothing is written then);
// otherwise the outcome, with output untouched on failure. Files the remux
// path cannot read fail with its failure.
std::optional<Status> JoinBlocks(const std::string& first, const std::string& second,
                                 const std::string& output);

// The moov box of the joined file when first's samples are placed from
// first_at and second's from second_at on (each file's data span moved as
// one block); nullopt when the join does not apply.
std::optional<std::string> JoinedMoov(const Mp4Layout& first, std::uint64_t first_at,
                                      const Mp4Layout& second, std::uint64_t second_at);

}  // namespace platform::remux
