// Digests of a file's bytes as lower-case hexadecimal text: MD5 for the
// update file sets, SHA-256 (or MD5) for a full installer.
#pragma once

#include <string>

namespace common {

enum class DigestKind { kMd5, kSha256 };

// The digest of the file's bytes. The size is taken once at the start and
// the file read in chunks of 2 MiB, so that large files never need their
// size in memory. Empty when the file cannot be read, is empty, or yields
// fewer bytes than that size.
std::string FileDigestHex(const std::string& path, DigestKind kind);

}  // namespace common
