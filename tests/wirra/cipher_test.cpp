// Hex, Base64, AES-CBC, RSA-OAEP, CRC-32 and MD5 against fixed vectors and
// against OpenSSL (and zlib for CRC-32) on the same inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <random>

#include "openssl_ref.h"
#include "temp_dir.h"
#include "wirra/utils/aes_cipher_key.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/md5.h"

namespace wirra {
namespace {

using wirra_test::RefRandomBytes;

// zlib's CRC-32 of data as the digest bytes' text, least significant first.
std::string ZlibCrcHex(const std::string& data) {
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  char text[9];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", unsigned(crc & 0xFF),
                unsigned((crc >> 8) & 0xFF), unsigned((crc >> 16) & 0xFF),
                unsigned((crc >> 24) & 0xFF));
  return text;
}

TEST(HexTest, EncodeAndDecodeRules) {
  EXPECT_EQ(HexEncode(std::string("\x01\xAB", 2)), "01AB");
  for (const char* text : {"01ab", "01 AB", "01AB5", "0x01zAb"}) {
    uint8_t out[4] = {};
    size_t n = sizeof(out);
    // "0x01zAb": the x is skipped, so the digits are 0 0 1 A b -> 00 1A, lone b dropped.
    if (std::string_view(text) == "0x01zAb") {
      ASSERT_TRUE(HexDecode(text, out, &n));
      EXPECT_EQ(n, 2u);
      EXPECT_EQ(out[0], 0x00);
      EXPECT_EQ(out[1], 0x1A);
      continue;
    }
    ASSERT_TRUE(HexDecode(text, out, &n)) << text;
    EXPECT_EQ(n, 2u) << text;
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0xAB);
  }
}

TEST(HexTest, DecodeFailuresLeaveBufferAndLength) {
  uint8_t out[2] = {0x55, 0x66};
  size_t n = sizeof(out);
  EXPECT_FALSE(HexDecode("", out, &n));
  EXPECT_FALSE(HexDecode("zz-!", out, &n));
  EXPECT_FALSE(HexDecode("010203", out, &n));  // 3 bytes do not fit 2
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(out[1], 0x66);
}

TEST(Base64Test, Rfc4648VectorsAndOpenSsl) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, expected] : rows) {
    char out[16];
    std::string_view s(in);
    EXPECT_EQ(Base64Encode(out, reinterpret_cast<const uint8_t*>(s.data()), s.size()),
              static_cast<int>(std::string_view(expected).size()));
    EXPECT_STREQ(out, expected);
  }
  for (size_t n = 0; n < 70; ++n) {
    std::string data = RefRandomBytes(n);
    std::string mine;
    ASSERT_TRUE(Base64EncodeString(data, mine));
    std::string ref(4 * ((n + 2) / 3) + 1, '\0');
    int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()),
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(n));
    ref.resize(static_cast<size_t>(m));
    EXPECT_EQ(mine, ref) << n;
  }
}

TEST(AesCipherKeyTest, SetKeyFromHexRules) {
  AesCipherKey k;
  const std::string key16(32, 'a'), iv16(32, 'b');
  ASSERT_TRUE(k.SetKeyFromHex(key16, iv16));
  EXPECT_EQ(k.key_length, 16);
  EXPECT_EQ(k.KeyHex(), std::string(32, 'A'));
  EXPECT_EQ(k.IvHex(), std::string(32, 'B'));

  EXPECT_FALSE(k.SetKeyFromHex(std::string(30, 'c'), iv16));  // 15 bytes
  EXPECT_EQ(k.KeyHex(), std::string(32, 'A'));

  ASSERT_TRUE(k.SetKeyFromHex(std::string(64, 'd'), ""));  // AES-256, IV kept
  EXPECT_EQ(k.key_length, 32);
  EXPECT_EQ(k.IvHex(), std::string(32, 'B'));

  EXPECT_FALSE(k.SetKeyFromHex(std::string(66, 'e'), iv16));  // text too long
  EXPECT_FALSE(k.SetKeyFromHex(key16, std::string(33, 'f')));
  EXPECT_EQ(k.key_length, 32);

  // A short IV fails after the key was already replaced.
  EXPECT_FALSE(k.SetKeyFromHex(key16, std::string(30, '1')));
  EXPECT_EQ(k.key_length, 16);
  EXPECT_EQ(k.IvHex(), std::string(32, 'B'));

  // No digits at all: nothing changes and the call succeeds.
  EXPECT_TRUE(k.SetKeyFromHex("xyz", "--"));
  EXPECT_EQ(k.KeyHex(), std::string(32, 'A'));
}

TEST(AesCipherKeyTest, MatchesOpenSslBothWays) {
  for (int key_bytes : {16, 32}) {
    AesCipherKey k;
    std::string key = RefRandomBytes(static_cast<size_t>(key_bytes)), iv = RefRandomBytes(16);
    ASSERT_TRUE(k.SetKeyFromHex(HexEncode(key), HexEncode(iv)));
    for (size_t n : {1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1000u}) {
      std::string plain = RefRandomBytes(n);
      std::string cipher;
      ASSERT_TRUE(k.EncryptCbc(plain, cipher));
      EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1));
      EXPECT_EQ(cipher, wirra_test::RefAesCbcEncrypt(key, iv, plain)) << n;
      std::string back;
      ASSERT_TRUE(k.DecryptCbc(wirra_test::RefAesCbcEncrypt(key, iv, plain), back));
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(AesCipherKeyTest, EmptyInputAndBadCipherText) {
  AesCipherKey k;
  k.Generate();
  std::string out = "x";
  EXPECT_TRUE(k.EncryptCbc("", out));
  EXPECT_TRUE(out.empty());

  std::string error;
  out = "x";
  EXPECT_FALSE(k.DecryptCbc(std::string(17, 'q'), out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(error.empty());

  // Valid length, wrong key: the padding check fails (or, rarely, passes
  // with garbage); it never throws.
  AesCipherKey other;
  other.Generate();
  std::string cipher;
  ASSERT_TRUE(k.EncryptCbc("some secret text", cipher));
  std::string garbage;
  other.DecryptCbc(cipher, garbage, &error);
  EXPECT_NE(garbage, "some secret text");
}

TEST(AesCipherKeyTest, GenerateMakesFreshKeys) {
  AesCipherKey a, b;
  a.Generate();
  b.Generate();
  EXPECT_EQ(a.KeyHex().size(), 32u);
  EXPECT_EQ(a.IvHex().size(), 32u);
  EXPECT_NE(a.KeyHex(), b.KeyHex());
  EXPECT_NE(a.KeyHex(), a.IvHex());
}

TEST(RsaOaepTest, OpenSslDecryptsAndLimitsHold) {
  wirra_test::RefRsaKey key(2048);
  const std::string hex = key.PublicKeyHex();
  EXPECT_EQ(hex.size(), 588u);  // 294 bytes of DER for a 2048-bit key
  EXPECT_EQ(RsaPublicKeyBytes(hex), 256u);

  for (size_t n : {0u, 1u, 100u, 214u}) {
    std::string plain = RefRandomBytes(n), cipher;
    ASSERT_TRUE(RsaOaepEncrypt(cipher, hex, plain) || n == 0);
    if (n == 0 && cipher.empty()) continue;
    EXPECT_EQ(cipher.size(), 256u);
    std::string back;
    ASSERT_TRUE(key.OaepDecrypt(cipher, &back));
    EXPECT_EQ(back, plain);
  }
  std::string cipher = "x";
  EXPECT_FALSE(RsaOaepEncrypt(cipher, hex, RefRandomBytes(215)));
  EXPECT_TRUE(cipher.empty());
}

TEST(RsaOaepTest, UnusableKeysGiveEmptyResults) {
  for (const char* bad : {"", "zz", "30820122300D06092A864886F70D0101", "00112233445566778899"}) {
    std::string cipher = "x";
    EXPECT_FALSE(RsaOaepEncrypt(cipher, bad, "hello")) << bad;
    EXPECT_TRUE(cipher.empty());
    EXPECT_EQ(RsaPublicKeyBytes(bad), 0u);
  }
}

TEST(FileCrc32Test, MatchesZlibAndKnownValue) {
  wirra_test::TempDir dir;
  std::string out;
  wirra_test::WriteFile(dir.File("digits"), "123456789");
  FileCrc32Hex(out, dir.File("digits"));
  EXPECT_EQ(out, "2639F4CB");
  wirra_test::WriteFile(dir.File("empty"), "");
  FileCrc32Hex(out, dir.File("empty"));
  EXPECT_EQ(out, "00000000");
  FileCrc32Hex(out, dir.File("missing"));
  EXPECT_EQ(out, "");
  FileCrc32Hex(out, dir.path());  // a folder cannot be read as a file
  EXPECT_EQ(out, "");

  // Lengths around the 64- and 16-byte steps of the folded CRC and the 1 MiB
  // read block.
  for (size_t n : {1u, 15u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 143u, 1000u, 65551u, 300000u,
                   (1u << 20) + 17, (2u << 20) + 69}) {
    std::string data = RefRandomBytes(n);
    wirra_test::WriteFile(dir.File("r"), data);
    FileCrc32Hex(out, dir.File("r"));
    EXPECT_EQ(out, ZlibCrcHex(data)) << n;
  }
}

// A large file is read in ranges whose CRCs are combined; the gzip tool's
// own CRC in its trailer is the reference.
TEST(FileCrc32Test, LargeFileMatchesGzipTrailer) {
  wirra_test::TempDir dir;
  std::string data((33u << 20) + 3, '\0');
  uint32_t x = 99;
  for (char& c : data) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::string path = dir.File("large");
  wirra_test::WriteFile(path, data);
  std::string out;
  FileCrc32Hex(out, path);

  const std::string command = "gzip -1 -c '" + path + "' | tail -c 8";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  unsigned char trailer[8] = {};
  const size_t got = fread(trailer, 1, sizeof trailer, pipe);
  pclose(pipe);
  ASSERT_EQ(got, 8u);
  char expected[9];
  std::snprintf(expected, sizeof(expected), "%02X%02X%02X%02X", trailer[0], trailer[1],
                trailer[2], trailer[3]);
  EXPECT_EQ(out, expected);
}

TEST(Md5Test, StreamingMatchesOpenSsl) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 100000u}) {
    std::string data = RefRandomBytes(n);
    CMd5 md5;
    EXPECT_EQ(md5.HexDigest(), "");
    size_t pos = 0;
    while (pos < n) {  // feed in random pieces
      size_t piece = std::min<size_t>(n - pos, rng() % 130);
      md5.Update(data.data() + pos, piece);
      pos += piece;
    }
    md5.Finalize();
    EXPECT_EQ(md5.HexDigest(), wirra_test::RefMd5Hex(data)) << n;
  }
  CMd5 abc;
  abc.Update("abc", 3);
  abc.Finalize();
  EXPECT_EQ(abc.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, SampledFileDigest) {
  wirra_test::TempDir dir;
  std::string out = "x";
  CMd5::SampledFileDigest(out, dir.File("missing"));
  EXPECT_EQ(out, "");
  out = "x";
  CMd5::SampledFileDigest(out, dir.path());
  EXPECT_EQ(out, "");
  wirra_test::WriteFile(dir.File("empty"), "");
  CMd5::SampledFileDigest(out, dir.File("empty"));
  EXPECT_EQ(out, "");

  std::string small = RefRandomBytes(3000000);
  wirra_test::WriteFile(dir.File("small"), small);
  CMd5::SampledFileDigest(out, dir.File("small"));
  EXPECT_EQ(out, wirra_test::RefMd5Hex(small));

  const size_t kTen = 10485760;
  std::string exact = RefRandomBytes(kTen);
  wirra_test::WriteFile(dir.File("exact"), exact);
  CMd5::SampledFileDigest(out, dir.File("exact"));
  EXPECT_EQ(out, wirra_test::RefMd5Hex(exact));

  std::string big = exact + "z";
  wirra_test::WriteFile(dir.File("big"), big);
  std::string samples;
  const size_t step = big.size() / 10;
  for (size_t i = 0; i < 10; ++i) samples += big.substr(i * step, 0x100000);
  CMd5::SampledFileDigest(out, dir.File("big"));
  EXPECT_EQ(out, wirra_test::RefMd5Hex(samples));
  EXPECT_NE(out, wirra_test::RefMd5Hex(big));
}

// The upload's one pass gives both digests as the references compute them
// apart: zlib's CRC of every byte, and OpenSSL's MD5 of the whole file up to
// 10 MiB, of the ten 1 MiB samples at multiples of size / 10 above. Sizes
// around the 1 MiB read block, the whole-file limit (samples on block
// bounds) and the threads of a large file (samples across block bounds).
TEST(FileUploadDigestsTest, OnePassMatchesBothReferences) {
  wirra_test::TempDir dir;
  const size_t kTen = 10485760;
  for (size_t n : {size_t(9), (size_t(1) << 20) + 1, size_t(3000000), kTen, kTen + 1,
                   (size_t(33) << 20) + 3}) {
    const std::string data = RefRandomBytes(n);
    std::string samples = data;
    if (n > kTen) {
      samples.clear();
      for (size_t i = 0; i < 10; ++i) samples += data.substr(i * (n / 10), 0x100000);
    }
    const std::string path = dir.File("f" + std::to_string(n));
    wirra_test::WriteFile(path, data);
    std::string crc = "x", md5 = "x";
    FileUploadDigests(path, crc, md5);
    EXPECT_EQ(crc, ZlibCrcHex(data)) << n;
    EXPECT_EQ(md5, wirra_test::RefMd5Hex(samples)) << n;
  }

  // An empty file has a CRC but no sampled digest; what cannot be read as a
  // file has neither.
  wirra_test::WriteFile(dir.File("empty"), "");
  std::string crc = "x", md5 = "x";
  FileUploadDigests(dir.File("empty"), crc, md5);
  EXPECT_EQ(crc, "00000000");
  EXPECT_EQ(md5, "");
  for (const std::string& path : {dir.File("missing"), dir.path()}) {
    crc = md5 = "x";
    FileUploadDigests(path, crc, md5);
    EXPECT_EQ(crc, "") << path;
    EXPECT_EQ(md5, "") << path;
  }
}

}  // namespace
}  // namespace wirra
