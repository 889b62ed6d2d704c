// File digests over mbed TLS's message digests.
#include "common/file_digest.h"

#include <mbedtls/md.h>
#include <sys/types.h>

#include <cstdio>
#include <vector>

#include "platform/files/handles.h"

namespace common {

namespace {

// 2 MiB: the most bytes asked of each fread, and the size of the single buffer allocated per call.
constexpr size_t kChunk = 2097152;

// One mbed TLS digest context, freed on every path.
class MdContext {
 public:
  // Init in the constructor and free in the destructor tie the context to scope, so every early
  // return below releases whatever setup allocated.
  MdContext() { mbedtls_md_init(&ctx_); }
  ~MdContext() { mbedtls_md_free(&ctx_); }
  MdContext(const MdContext&) = delete;
  MdContext& operator=(const MdContext&) = delete;
  mbedtls_md_context_t* get() { return &ctx_; }

 private:
  mbedtls_md_context_t ctx_;
};

}  // namespace

std::string FileDigestHex(const std::string& path, DigestKind kind) {
  platform::UniqueFile file = platform::OpenFile(path.c_str(), "rb");
  if (!file) return {};
  std::FILE* f = file.get();
  if (fseeko(f, 0, SEEK_END) != 0) return {};
  const off_t size = ftello(f);
  // A zero size is refused along with a failed ftello (-1), so an empty file yields "" rather than
  // the digest of no bytes.
  if (size <= 0 || fseeko(f, 0, SEEK_SET) != 0) return {};

  const mbedtls_md_info_t* info =
      mbedtls_md_info_from_type(kind == DigestKind::kSha256 ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_MD5);
  MdContext ctx;
  if (info == nullptr || mbedtls_md_setup(ctx.get(), info, 0) != 0 || mbedtls_md_starts(ctx.get()) != 0) return {};
  std::vector<unsigned char> buf(kChunk);
  off_t left = size;
  while (left > 0) {
    // Reads no more than what remains of the size measured at the start; e.g. a 5 MiB file takes
    // reads of 2, 2 and 1 MiB, and bytes appended later are not hashed.
    const size_t want = left < static_cast<off_t>(kChunk) ? static_cast<size_t>(left) : kChunk;
    const size_t got = std::fread(buf.data(), 1, want, f);
    if (got == 0) return {};  // shrank or unreadable: no digest for a partial file
    if (mbedtls_md_update(ctx.get(), buf.data(), got) != 0) return {};
    left -= static_cast<off_t>(got);
  }
  unsigned char md[MBEDTLS_MD_MAX_SIZE];
  if (mbedtls_md_finish(ctx.get(), md) != 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two hex digits per digest byte, high nibble first: 32 characters for MD5, 64 for SHA-256.
  for (unsigned i = 0; i < mbedtls_md_get_size(info); ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

}  // namespace common
