// File digests against the standard tools, across the 2 MiB read chunks.
#include "common/file_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace {

using common::DigestKind;
using common::FileDigestHex;

// Both formats are checked against the command-line tools on the same file, so a wrong chunk loop
// shows up as a mismatch with sha256sum or md5sum.
TEST(FileDigest, MatchesTheStandardTools) {
  test_support::TempDir dir("file-digest");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "f";
  // The second input is two full 2097152-byte chunks plus 4097 bytes, so the digest must carry a
  // partial final chunk after whole ones.
  for (const std::string& data : {std::string("a"), zv_test::RandomBytes(2 * 2097152 + 4097, 7)}) {
    ASSERT_TRUE(zv_test::WriteFile(path, data));
    // The tools print the hex digest first, so the first 64 (or 32) characters are the reference;
    // the size checks catch a tool that printed nothing.
    const std::string sha256 = test_support::Capture("sha256sum '" + path + "'").substr(0, 64);
    const std::string md5 = test_support::Capture("md5sum '" + path + "'").substr(0, 32);
    ASSERT_EQ(sha256.size(), 64u);
    ASSERT_EQ(md5.size(), 32u);
    EXPECT_EQ(FileDigestHex(path, DigestKind::kSha256), sha256);
    EXPECT_EQ(FileDigestHex(path, DigestKind::kMd5), md5);
  }
  ASSERT_TRUE(zv_test::WriteFile(dir / "empty", ""));
  // An empty file, a missing path and a directory all give an empty string, not a digest.
  for (const std::string& none : {dir / "empty", dir / "missing", dir.path()}) {
    EXPECT_EQ(FileDigestHex(none, DigestKind::kSha256), "") << none;
    EXPECT_EQ(FileDigestHex(none, DigestKind::kMd5), "") << none;
  }
}

}  // namespace
