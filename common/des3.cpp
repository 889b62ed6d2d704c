// DES and triple-DES helpers over the mbed TLS block functions.
#include "common/des3.h"

#include <mbedtls/des.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/files/files.h"

namespace common {
namespace {

// DES works on 8-byte blocks, and every length in this file is a whole number of them.
constexpr int kBlock = TripleDesFileFormat::kBlockSize;
// Three 8-byte keys in a row, as DES3_MakeKeySchedule reads them.
constexpr size_t kDes3KeyTextLength = 24;

// The schedule's storage holds exactly two triple-DES contexts: encryption first, decryption
// second.
static_assert(sizeof(mbedtls_des3_context) * 2 == sizeof(Des3KeySchedule::storage));

mbedtls_des3_context* EncryptHalf(Des3KeySchedule* s) {
  // std::launder is needed because DES3_MakeKeySchedule creates the contexts by placement new in
  // byte storage. It must run before either half is used.
  return std::launder(reinterpret_cast<mbedtls_des3_context*>(s->storage));
}
mbedtls_des3_context* DecryptHalf(Des3KeySchedule* s) {
  return std::launder(reinterpret_cast<mbedtls_des3_context*>(s->storage) + 1);
}

// The single-DES counterpart of Des3KeySchedule, built on the stack for one call.
struct DesKeySchedule {
  mbedtls_des_context enc;
  mbedtls_des_context dec;
};

// Reads an 8-byte key and sets up both directions, though each call uses only one.
void MakeDesSchedule(DesKeySchedule* s, const void* key) {
  const auto* k = static_cast<const unsigned char*>(key);
  mbedtls_des_init(&s->enc);
  mbedtls_des_init(&s->dec);
  mbedtls_des_setkey_enc(&s->enc, k);
  mbedtls_des_setkey_dec(&s->dec, k);
}

bool BufferArgsValid(const void* input, int length, const void* output, const void* key) {
  // Lengths must be whole blocks. A length of zero is accepted with any pointers, null included,
  // and does nothing.
  if (length < 0 || length % kBlock != 0) return false;
  if (length == 0) return true;
  return input != nullptr && output != nullptr && key != nullptr;
}

// Single DES (encrypt or decrypt) over length bytes; in == out is allowed.
int DesBuffer(const void* input, int length, void* output, const void* key, bool encrypt) {
  if (!BufferArgsValid(input, length, output, key)) return -1;
  if (length == 0) return 0;
  DesKeySchedule s;
  MakeDesSchedule(&s, key);
  mbedtls_des_context* ctx = encrypt ? &s.enc : &s.dec;
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  // ECB mode: each block is ciphered on its own, so equal plain blocks give equal cipher blocks.
  for (int i = 0; i < length; i += kBlock) mbedtls_des_crypt_ecb(ctx, in + i, out + i);
  return 0;
}

int Des3Buffer(const void* input, int length, void* output, const void* key, bool encrypt) {
  if (!BufferArgsValid(input, length, output, key)) return -1;
  if (length == 0) return 0;
  Des3KeySchedule s;
  DES3_MakeKeySchedule(&s, key);
  mbedtls_des3_context* ctx = encrypt ? EncryptHalf(&s) : DecryptHalf(&s);
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  for (int i = 0; i < length; i += kBlock) mbedtls_des3_crypt_ecb(ctx, in + i, out + i);
  return 0;
}

bool KeyTextValid(const char* key) {
  // Reads at most 25 bytes and requires exactly 24 characters.
  return key != nullptr && strnlen(key, kDes3KeyTextLength + 1) == kDes3KeyTextLength;
}

// Lowercase digits only, as the encoder writes them; other characters give
// other (but defined) values.
unsigned HexNibble(char c) {
  unsigned u = static_cast<unsigned char>(c);
  // Example: 'a' gives 10 and '7' gives 7.
  return c >= 'a' ? u - 'a' + 10 : u - '0';
}

}  // namespace

void DES3_MakeKeySchedule(Des3KeySchedule* schedule, const void* key) {
  const auto* k = static_cast<const unsigned char*>(key);
  // The encryption context goes in the first half of storage and the decryption context in the
  // second, matching EncryptHalf and DecryptHalf.
  mbedtls_des3_context* enc = new (schedule->storage) mbedtls_des3_context;
  mbedtls_des3_context* dec = new (schedule->storage + sizeof(mbedtls_des3_context)) mbedtls_des3_context;
  mbedtls_des3_init(enc);
  mbedtls_des3_init(dec);
  mbedtls_des3_set3key_enc(enc, k);
  mbedtls_des3_set3key_dec(dec, k);
}

void DES3_EncodeBlock(Des3KeySchedule* schedule, const unsigned char input[8], unsigned char output[8]) {
  // Needs a schedule made by DES3_MakeKeySchedule.
  mbedtls_des3_crypt_ecb(EncryptHalf(schedule), input, output);
}

void DES3_DecodeBlock(Des3KeySchedule* schedule, const unsigned char input[8], unsigned char output[8]) {
  mbedtls_des3_crypt_ecb(DecryptHalf(schedule), input, output);
}

// Works in place, with input and output the same buffer. Returns -1 for a bad length or pointer,
// otherwise 0.
int DES_EncodeBuffer(void* buffer, int length, const void* key) {
  return DesBuffer(buffer, length, buffer, key, true);
}
int DES_EncodeBufferTo(const void* input, int length, void* output, const void* key) {
  return DesBuffer(input, length, output, key, true);
}
int DES_DecodeBuffer(void* buffer, int length, const void* key) {
  return DesBuffer(buffer, length, buffer, key, false);
}
int DES_DecodeBufferTo(const void* input, int length, void* output, const void* key) {
  return DesBuffer(input, length, output, key, false);
}
int DES3_EncodeBuffer(void* buffer, int length, const void* key) {
  return Des3Buffer(buffer, length, buffer, key, true);
}
int DES3_DecodeBuffer(void* buffer, int length, const void* key) {
  return Des3Buffer(buffer, length, buffer, key, false);
}
int DES3_EncodeBufferTo(const void* input, int length, void* output, const void* key) {
  return Des3Buffer(input, length, output, key, true);
}
int DES3_DecodeBufferTo(const void* input, int length, void* output, const void* key) {
  return Des3Buffer(input, length, output, key, false);
}

int DES3_EncodeToHex(const char* text, char* output, int size, const char* key) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The key is a 24-character text whose bytes are used directly; anything else gives -1.
  if (!KeyTextValid(key)) return -1;
  size_t length = text != nullptr ? std::strlen(text) : 0;
  // Rounded up to whole blocks. For example, 10 characters give 2 blocks, which is 32 hex digits
  // and needs size 33. A null or empty text gives an empty result.
  size_t blocks = (length + kBlock - 1) / kBlock;
  // The hex text and its terminator must fit.
  if (output == nullptr || size <= 0 || 16 * blocks >= static_cast<size_t>(size)) return -2;
  Des3KeySchedule s;
  DES3_MakeKeySchedule(&s, key);
  for (size_t b = 0; b < blocks; ++b) {
    unsigned char plain[kBlock] = {};
    // The last block takes whatever is left and stays zero-padded.
    size_t take = length - b * kBlock < kBlock ? length - b * kBlock : kBlock;
    std::memcpy(plain, text + b * kBlock, take);
    unsigned char cipher[kBlock];
    DES3_EncodeBlock(&s, plain, cipher);
    char* out = output + 16 * b;
    for (int i = 0; i < kBlock; ++i) {
      // Each byte is written high nibble first, in lowercase digits.
      out[2 * i] = kHex[cipher[i] >> 4];
      out[2 * i + 1] = kHex[cipher[i] & 0xF];
    }
  }
  output[16 * blocks] = 0;
  return 0;
}

int DES3_DecodeFromHex(const char* hex, char* output, int size, const char* key) {
  if (!KeyTextValid(key)) return -1;
  size_t hex_length = hex != nullptr ? std::strlen(hex) : 0;
  if (hex_length % 2 != 0) return -2;
  // Whole blocks only: hex digits past the last complete 16 are ignored.
  size_t blocks = hex_length / 2 / kBlock;
  // The deciphered blocks and the terminator must fit.
  if (output == nullptr || size <= 0 || blocks * kBlock >= static_cast<size_t>(size)) return -3;
  Des3KeySchedule s;
  DES3_MakeKeySchedule(&s, key);
  for (size_t b = 0; b < blocks; ++b) {
    unsigned char cipher[kBlock];
    const char* in = hex + 16 * b;
    for (int i = 0; i < kBlock; ++i)
      cipher[i] = static_cast<unsigned char>((HexNibble(in[2 * i]) << 4) + HexNibble(in[2 * i + 1]));
    // The output is the raw deciphered bytes, so zero padding from the encoder shows up as
    // terminators that end the text early.
    DES3_DecodeBlock(&s, cipher, reinterpret_cast<unsigned char*>(output) + kBlock * b);
  }
  output[kBlock * blocks] = 0;
  return 0;
}

namespace {

int64_t FileSize(FILE* f) {
  // Leaves the position at the start, so reading begins at the first byte. Returns -1 when either
  // seek fails.
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  int64_t size = ftello(f);
  if (fseeko(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Output of the file ciphers: whole blocks gathered and written in chunks to
// a temporary file beside the target, which replaces the target only when
// everything was written.
class BlockWriter {
 public:
  explicit BlockWriter(const char* path) : temp_(path != nullptr ? path : "") {}
  bool ok() const { return temp_.ok() && !failed_; }
  void Add(const unsigned char* bytes, size_t n) {
    buffer_.append(reinterpret_cast<const char*>(bytes), n);
    // Buffered bytes are written in chunks of at least 64 KiB.
    if (buffer_.size() >= kChunk) Flush();
  }
  bool Commit() {
    Flush();
    // A cipher that returns before reaching Commit leaves the target untouched. 0644 is the mode
    // passed to KeepModeOrSet.
    return ok() && temp_.KeepModeOrSet(0644) && temp_.Commit();
  }

 private:
  static constexpr size_t kChunk = 65536;
  void Flush() {
    // After one failed write, later chunks are dropped and ok() stays false.
    if (!failed_ && !temp_.Write(buffer_)) failed_ = true;
    buffer_.clear();
  }
  platform::TempBeside temp_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace

// Returns -1 for a null key or an unreadable input, -2 for output that cannot be made or written,
// and 0 on success.
int TripleDesEncryptFile(const char* input_path, const char* output_path, const void* key) {
  if (key == nullptr) return -1;
  platform::UniqueFile in = platform::OpenFile(input_path, "rb");
  // A file that fails to open is reported the same way as one whose size cannot be read.
  int64_t length = in ? FileSize(in.get()) : -1;
  // The header holds a signed 32-bit length.
  if (length < 0 || length > INT32_MAX) {
    std::fputs("Can not open the input file.\r\n", stdout);
    return -1;
  }
  BlockWriter out(output_path);
  if (!out.ok()) {
    std::fputs("Can not open the output file.\r\n", stdout);
    return -2;
  }
  Des3KeySchedule s;
  DES3_MakeKeySchedule(&s, key);
  // Fits in 32 bits because of the check above. The header stores it low byte first.
  uint32_t l = static_cast<uint32_t>(length);
  unsigned char header[TripleDesFileFormat::kHeaderSize] = {static_cast<unsigned char>(l), static_cast<unsigned char>(l >> 8),
                             static_cast<unsigned char>(l >> 16), static_cast<unsigned char>(l >> 24)};
  out.Add(header, sizeof header);
  // Example: 20 bytes give 3 blocks. The last block reads 4 bytes and is zero-padded, so 24 cipher
  // bytes follow the header.
  int64_t blocks = (length + 7) / 8;
  for (int64_t b = 0; b < blocks; ++b) {
    unsigned char plain[kBlock] = {};
    unsigned char cipher[kBlock];
    const size_t want = b + 1 < blocks ? kBlock : static_cast<size_t>(length - 8 * b);
    // A short read gives -1, and the output is never committed.
    if (std::fread(plain, 1, want, in.get()) != want) {
      std::fputs("Can not open the input file.\r\n", stdout);
      return -1;
    }
    DES3_EncodeBlock(&s, plain, cipher);
    out.Add(cipher, kBlock);
  }
  if (!out.Commit()) {
    std::fputs("Can not open the output file.\r\n", stdout);
    return -2;
  }
  std::fputs("encode ok\r\n", stdout);
  return 0;
}

// Returns -1 for a null key or an unreadable input, -2 for a header that does not match the file,
// -3 for output failures, and 0 on success.
int TripleDesDecryptFile(const char* input_path, const char* output_path, const void* key) {
  if (key == nullptr) return -1;
  platform::UniqueFile in = platform::OpenFile(input_path, "rb");
  int64_t size = in ? FileSize(in.get()) : -1;
  if (size < 0) {
    std::fputs("Can not open the input file.\r\n", stdout);
    return -1;
  }
  unsigned char header[TripleDesFileFormat::kHeaderSize] = {};
  size_t got = std::fread(header, 1, sizeof header, in.get());
  int32_t length = static_cast<int32_t>(static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                                        static_cast<uint32_t>(header[2]) << 16 |
                                        static_cast<uint32_t>(header[3]) << 24);
  // The file's size must equal what the format gives for the header's length. A truncated or
  // padded file is refused with -2 before any output is made.
  if (got != sizeof header || length < 0 || size != TripleDesFileFormat::FileSize(length)) {
    std::fputs("File length verify failed.\r\n", stdout);
    return -2;
  }
  BlockWriter out(output_path);
  if (!out.ok()) {
    std::fputs("Can not open the output file.\r\n", stdout);
    return -3;
  }
  Des3KeySchedule s;
  DES3_MakeKeySchedule(&s, key);
  int64_t blocks = (size - TripleDesFileFormat::kHeaderSize) / kBlock;
  for (int64_t b = 0; b < blocks; ++b) {
    unsigned char cipher[kBlock] = {};
    unsigned char plain[kBlock];
    if (std::fread(cipher, 1, kBlock, in.get()) != kBlock) {
      std::fputs("Can not open the input file.\r\n", stdout);
      return -1;
    }
    DES3_DecodeBlock(&s, cipher, plain);
    // Only the last block is cut to the plain length. With length 20 there are 3 blocks, and the
    // last keeps 20 - 16 = 4 bytes.
    size_t keep = b + 1 < blocks ? kBlock : static_cast<size_t>(length - 8 * (blocks - 1));
    out.Add(plain, keep);
  }
  if (!out.Commit()) {
    std::fputs("Can not open the output file.\r\n", stdout);
    return -3;
  }
  std::fputs("decode ok\r\n", stdout);
  return 0;
}

}  // namespace common
