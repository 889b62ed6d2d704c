// Triple-DES helpers checked against OpenSSL's DES-EDE3-ECB and NIST
// known-answer vectors; the file format byte by byte; hex round trips.
#include "common/des3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time; an odd last digit is dropped, and upper and lower case both work
// through stoi.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower-case hex, the form the DES3_EncodeToHex output is compared against.
std::string ToLowerHex(const Bytes& b) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

// Reference: OpenSSL DES-EDE3 in ECB mode without padding.
Bytes OpenSslDes3(const Bytes& key24, const Bytes& in, bool encrypt) {
  // Padding is off, so the input must be a multiple of 8 bytes; out has a spare block for
  // EVP_CipherUpdate, and with padding off the final call adds nothing, so m ends as 0.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key24.data(), nullptr, encrypt ? 1 : 0));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 8);
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The same seed always gives the same bytes, so a failing case repeats exactly.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// 48 hex digits make the 24-byte key, read as K1, K2 and K3 of 8 bytes each.
const Bytes kKey = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
// Passed as text to the hex functions and as its 24 raw bytes to OpenSSL.
const char kKeyText[] = "abcdefghijklmnopqrstuvwx";  // 24 characters

// ---- Known answers ----

struct Kat {
  // Key, plain and cipher are hex texts; plain and cipher are whole 8-byte blocks.
  const char* key;    // 24 bytes hex (K1 K2 K3)
  const char* plain;
  const char* cipher;
};

// Three-key TDEA example of NIST SP 800-67, and single-DES vectors (as
// K1 = K2 = K3) from the DES validation suite of NIST SP 800-17.
const Kat kKats[] = {
    {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663" "6B2062726F776E20" "666F78206A756D70",
     "A826FD8CE53B855F" "CCE21C8112256FE6" "68D5C05DD9B6B900"},
    {"133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"010101010101010101010101010101010101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"010101010101010101010101010101010101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"800101010101010180010101010101018001010101010101", "0000000000000000", "95A8D72813DAA94D"},
};

// For each vector the in-place encoding must equal both the expected cipher and OpenSSL's output,
// and decoding must restore the plain bytes.
TEST(Des3Test, KnownAnswersAndOpenSsl) {
  for (const Kat& kat : kKats) {
    SCOPED_TRACE(kat.key);
    Bytes key = FromHex(kat.key), plain = FromHex(kat.plain), expect = FromHex(kat.cipher);
    Bytes buf = plain;
    ASSERT_EQ(0, common::DES3_EncodeBuffer(buf.data(), static_cast<int>(buf.size()), key.data()));
    EXPECT_EQ(expect, buf);
    EXPECT_EQ(OpenSslDes3(key, plain, true), buf);
    ASSERT_EQ(0, common::DES3_DecodeBuffer(buf.data(), static_cast<int>(buf.size()), key.data()));
    EXPECT_EQ(plain, buf);
  }
}

TEST(Des3Test, SingleDesEqualsTripleDesWithEqualKeys) {
  for (const Kat& kat : kKats) {
    Bytes key = FromHex(kat.key);
    // Only keys whose first two thirds match are used; in the table those are the last four, whose
    // three thirds are all equal, where encrypt-decrypt-encrypt reduces to single DES under K1.
    if (!std::equal(key.begin(), key.begin() + 8, key.begin() + 8)) continue;
    Bytes plain = FromHex(kat.plain), out(plain.size()), back(plain.size());
    ASSERT_EQ(0, common::DES_EncodeBufferTo(plain.data(), static_cast<int>(plain.size()), out.data(), key.data()));
    EXPECT_EQ(FromHex(kat.cipher), out);
    ASSERT_EQ(0, common::DES_DecodeBufferTo(out.data(), static_cast<int>(out.size()), back.data(), key.data()));
    EXPECT_EQ(plain, back);
    Bytes in_place = plain;
    ASSERT_EQ(0, common::DES_EncodeBuffer(in_place.data(), static_cast<int>(in_place.size()), key.data()));
    EXPECT_EQ(out, in_place);
    ASSERT_EQ(0, common::DES_DecodeBuffer(in_place.data(), static_cast<int>(in_place.size()), key.data()));
    EXPECT_EQ(plain, in_place);
  }
}

TEST(Des3Test, RandomBuffersMatchOpenSsl) {
  // Plain lengths run from 8 to 160 bytes in steps of 8, each with its own random key.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Bytes key = RandomBytes(24, seed * 7);
    Bytes plain = RandomBytes(8 * seed, seed);
    Bytes out(plain.size()), back(plain.size());
    ASSERT_EQ(0, common::DES3_EncodeBufferTo(plain.data(), static_cast<int>(plain.size()), out.data(), key.data()));
    EXPECT_EQ(OpenSslDes3(key, plain, true), out);
    ASSERT_EQ(0, common::DES3_DecodeBufferTo(out.data(), static_cast<int>(out.size()), back.data(), key.data()));
    EXPECT_EQ(plain, back);
    // OpenSSL must also decrypt this cipher back to the plain bytes.
    EXPECT_EQ(OpenSslDes3(key, out, false), plain);
  }
}

// A schedule made once and used block by block must give what OpenSSL gives for the same key.
TEST(Des3Test, ScheduleBlocksMatchBufferFunctions) {
  common::Des3KeySchedule s;
  common::DES3_MakeKeySchedule(&s, kKey.data());
  Bytes plain = RandomBytes(8, 3), cipher(8), back(8);
  common::DES3_EncodeBlock(&s, plain.data(), cipher.data());
  EXPECT_EQ(OpenSslDes3(kKey, plain, true), cipher);
  common::DES3_DecodeBlock(&s, cipher.data(), back.data());
  EXPECT_EQ(plain, back);
}

TEST(Des3Test, BufferLengthsAndArguments) {
  using Fn = int (*)(void*, int, const void*);
  const Fn in_place[] = {common::DES_EncodeBuffer, common::DES_DecodeBuffer, common::DES3_EncodeBuffer,
                         common::DES3_DecodeBuffer};
  struct Row {
    int length;
    int expect;
  };
  // Lengths of 12 and 7 are not multiples of 8 and -8 is negative, so each gives -1; 0 succeeds
  // with nothing done, and 16 encodes both blocks.
  const Row rows[] = {{12, -1}, {7, -1}, {-8, -1}, {0, 0}, {16, 0}};
  for (Fn fn : in_place) {
    for (const Row& row : rows) {
      Bytes buf = RandomBytes(16, 5), before = buf;
      EXPECT_EQ(row.expect, fn(buf.data(), row.length, kKey.data())) << row.length;
      // Only length 16 changes the buffer, so every other row must leave it exactly as it was.
      if (row.expect != 0 || row.length == 0) {
        EXPECT_EQ(before, buf) << row.length;
      }
    }
    Bytes buf(8);
    EXPECT_EQ(-1, fn(nullptr, 8, kKey.data()));
    EXPECT_EQ(-1, fn(buf.data(), 8, nullptr));
    // With length 0 there is nothing to read, so a null buffer is accepted.
    EXPECT_EQ(0, fn(nullptr, 0, kKey.data()));
  }
  Bytes in(8), out(8);
  EXPECT_EQ(-1, common::DES3_EncodeBufferTo(in.data(), 8, nullptr, kKey.data()));
  EXPECT_EQ(-1, common::DES3_DecodeBufferTo(nullptr, 8, out.data(), kKey.data()));
  // 4 is not a whole block, so even the single-DES copy is refused.
  EXPECT_EQ(-1, common::DES_EncodeBufferTo(in.data(), 4, out.data(), kKey.data()));
}

// ---- Hex texts ----

TEST(Des3HexTest, EncodeMatchesOpenSslOfZeroFilledText) {
  const char* texts[] = {"", "a", "12345678", "123456789", "hello, triple des world!"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    size_t n = std::strlen(text);
    // The text is zero-filled up to a multiple of 8: "123456789" (9 bytes) becomes 16 and "" stays
    // 0. Decoding gives the text back because the zero fill ends it as a string.
    Bytes plain((n + 7) / 8 * 8, 0);
    if (n > 0) std::memcpy(plain.data(), text, n);
    char out[128];
    // Filling with 'Z' makes a missing terminator visible in the comparison.
    std::memset(out, 'Z', sizeof out);
    ASSERT_EQ(0, common::DES3_EncodeToHex(text, out, sizeof out, kKeyText));
    Bytes key(kKeyText, kKeyText + 24);
    EXPECT_EQ(ToLowerHex(OpenSslDes3(key, plain, true)), std::string(out));

    char back[128];
    ASSERT_EQ(0, common::DES3_DecodeFromHex(out, back, sizeof back, kKeyText));
    EXPECT_STREQ(text, back);
  }
}

TEST(Des3HexTest, OutputSizeAndKeyLength) {
  char out[64];
  // "123456789" becomes 16 bytes, 32 hex digits plus a terminator, so 32 bytes of room fail with
  // -2 and 33 succeed.
  EXPECT_EQ(-2, common::DES3_EncodeToHex("123456789", out, 32, kKeyText));
  ASSERT_EQ(0, common::DES3_EncodeToHex("123456789", out, 33, kKeyText));
  EXPECT_EQ(32u, std::strlen(out));
  // The key text must be exactly 24 characters: 23 and 25 are both refused with -1.
  EXPECT_EQ(-1, common::DES3_EncodeToHex("x", out, sizeof out, "abcdefghijklmnopqrstuvw"));
  EXPECT_EQ(-1, common::DES3_EncodeToHex("x", out, sizeof out, "abcdefghijklmnopqrstuvwxy"));
  EXPECT_EQ(-1, common::DES3_EncodeToHex("x", out, sizeof out, nullptr));
  EXPECT_EQ(-2, common::DES3_EncodeToHex("x", nullptr, 64, kKeyText));
  EXPECT_EQ(-2, common::DES3_EncodeToHex("x", out, 0, kKeyText));
  EXPECT_EQ(-2, common::DES3_EncodeToHex("x", out, -5, kKeyText));
  // A null text counts as empty.
  ASSERT_EQ(0, common::DES3_EncodeToHex(nullptr, out, 1, kKeyText));
  EXPECT_STREQ("", out);
  // A key that is not terminated within 25 bytes is refused without reading on.
  char long_key[25];
  std::memset(long_key, 'k', sizeof long_key);
  EXPECT_EQ(-1, common::DES3_EncodeToHex("x", out, sizeof out, long_key));
}

TEST(Des3HexTest, DecodeChecksItsOutputSize) {
  char hex[64];
  // "0123456789" is 10 bytes, padded to 16, so the decoded text plus its terminator needs 17
  // bytes: 16 fail with -3 and nothing written, 17 succeed.
  ASSERT_EQ(0, common::DES3_EncodeToHex("0123456789", hex, sizeof hex, kKeyText));  // two blocks
  char out[32];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(-3, common::DES3_DecodeFromHex(hex, out, 16, kKeyText));
  EXPECT_EQ('#', out[0]);  // nothing written
  EXPECT_EQ(-3, common::DES3_DecodeFromHex(hex, nullptr, 32, kKeyText));
  ASSERT_EQ(0, common::DES3_DecodeFromHex(hex, out, 17, kKeyText));
  EXPECT_STREQ("0123456789", out);
}

TEST(Des3HexTest, BadHex) {
  char hex[64];
  ASSERT_EQ(0, common::DES3_EncodeToHex("abcdefg", hex, sizeof hex, kKeyText));
  char out[64];
  // A key of the wrong length is refused with -1, as in encoding.
  EXPECT_EQ(-1, common::DES3_DecodeFromHex(hex, out, sizeof out, "short"));
  std::string odd = std::string(hex) + "a";
  // An odd count of hex digits gives -2.
  EXPECT_EQ(-2, common::DES3_DecodeFromHex(odd.c_str(), out, sizeof out, kKeyText));

  // Upper-case hex of the same bytes is not read as those bytes.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, std::string(hex));
  ASSERT_EQ(0, common::DES3_DecodeFromHex(upper.c_str(), out, sizeof out, kKeyText));
  // Upper-case digits are accepted, yet the decoded text differs, so they do not stand for the
  // same bytes.
  EXPECT_STRNE("abcdefg", out);

  // Bytes of an incomplete last block are ignored.
  std::string partial = std::string(hex) + "0011";
  ASSERT_EQ(0, common::DES3_DecodeFromHex(partial.c_str(), out, sizeof out, kKeyText));
  EXPECT_STREQ("abcdefg", out);

  // Empty and null hex give an empty text.
  ASSERT_EQ(0, common::DES3_DecodeFromHex("", out, 1, kKeyText));
  EXPECT_STREQ("", out);
  ASSERT_EQ(0, common::DES3_DecodeFromHex(nullptr, out, 1, kKeyText));
  EXPECT_STREQ("", out);

  // Non-hex characters decode to some bytes without failing.
  ASSERT_EQ(0, common::DES3_DecodeFromHex("zz!!~~..ZZ??@@``", out, sizeof out, kKeyText));
}

// ---- Files ----

class Des3FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  std::string Path(const char* name) const { return temp_.File(name); }
  // Opening with std::ofstream truncates, so each Write replaces the whole file.
  static void Write(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  test_support::TempDir temp_{"des3_test"};
};

// The expected file is a 4-byte header, the length's low byte, its next byte and two zeros,
// followed by the cipher of the zero-filled text. Example: 1000 = 0x03E8 gives E8 03 00 00 and
// 1000 cipher bytes, while 13 gives 0D 00 00 00 and 16.
TEST_F(Des3FileTest, FormatByteByByte) {
  for (size_t length : {0u, 1u, 7u, 8u, 13u, 16u, 1000u}) {
    SCOPED_TRACE(length);
    Bytes plain = RandomBytes(length, static_cast<unsigned>(length) + 11);
    Write(Path("plain"), plain);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, common::TripleDesEncryptFile(Path("plain").c_str(), Path("enc").c_str(), kKey.data()));
    // Each call prints its result to stdout with CRLF, which is captured and compared.
    EXPECT_EQ("encode ok\r\n", testing::internal::GetCapturedStdout());

    Bytes padded((length + 7) / 8 * 8, 0);
    std::copy(plain.begin(), plain.end(), padded.begin());
    Bytes expect = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8), 0, 0};
    Bytes body = OpenSslDes3(kKey, padded, true);
    expect.insert(expect.end(), body.begin(), body.end());
    EXPECT_EQ(expect, Read(Path("enc")));

    testing::internal::CaptureStdout();
    ASSERT_EQ(0, common::TripleDesDecryptFile(Path("enc").c_str(), Path("dec").c_str(), kKey.data()));
    EXPECT_EQ("decode ok\r\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(plain, Read(Path("dec")));
  }
}

// FileSize is 4 plus the length rounded up to 8: 13 gives 4 + 16 = 20, and INT32_MAX rounds up to
// 2147483648, plus 4, a value needing 64 bits.
static_assert(common::TripleDesFileFormat::FileSize(0) == 4);
static_assert(common::TripleDesFileFormat::FileSize(8) == 12);
static_assert(common::TripleDesFileFormat::FileSize(13) == 20);
static_assert(common::TripleDesFileFormat::FileSize(INT32_MAX) == 2147483652LL);

TEST_F(Des3FileTest, ThirteenBytes) {
  Write(Path("plain"), RandomBytes(13, 1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, common::TripleDesEncryptFile(Path("plain").c_str(), Path("enc").c_str(), kKey.data()));
  ASSERT_EQ(0, common::TripleDesDecryptFile(Path("enc").c_str(), Path("dec").c_str(), kKey.data()));
  testing::internal::GetCapturedStdout();
  // The header's length lets decoding drop the 3 fill bytes: 20 bytes in, 13 out.
  EXPECT_EQ(20u, Read(Path("enc")).size());
  EXPECT_EQ(13u, Read(Path("dec")).size());
}

TEST_F(Des3FileTest, Failures) {
  Write(Path("plain"), RandomBytes(13, 1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, common::TripleDesEncryptFile(Path("plain").c_str(), Path("enc").c_str(), kKey.data()));
  testing::internal::GetCapturedStdout();

  struct Row {
    const char* name;
    Bytes content;  // written to "bad"
    int expect;
    const char* message;
  };
  // The good file has 20 bytes, so the rows hold 21 and 19 bytes.
  Bytes good = Read(Path("enc"));
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes negative = {0xff, 0xff, 0xff, 0xff};  // L = -1 would claim 4 bytes
  // Two bytes are fewer than the 4-byte header.
  Bytes tiny = {1, 0};
  const Row rows[] = {
      {"one byte longer", longer, -2, "File length verify failed.\r\n"},
      {"one byte shorter", shorter, -2, "File length verify failed.\r\n"},
      {"negative length", negative, -2, "File length verify failed.\r\n"},
      {"no full header", tiny, -2, "File length verify failed.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(Path("bad"), row.content);
    // Removing any earlier output makes the access check below prove that this call created
    // nothing.
    std::remove(Path("out").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(row.expect, common::TripleDesDecryptFile(Path("bad").c_str(), Path("out").c_str(), kKey.data()));
    EXPECT_EQ(row.message, testing::internal::GetCapturedStdout());
    EXPECT_NE(0, access(Path("out").c_str(), F_OK));  // nothing written
  }

  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, common::TripleDesEncryptFile(Path("missing").c_str(), Path("x").c_str(), kKey.data()));
  EXPECT_EQ("Can not open the input file.\r\n", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, common::TripleDesDecryptFile(Path("missing").c_str(), Path("x").c_str(), kKey.data()));
  EXPECT_EQ("Can not open the input file.\r\n", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  // An output that cannot be opened gives -2 from encryption but -3 from decryption.
  EXPECT_EQ(-2, common::TripleDesEncryptFile(Path("plain").c_str(), Path("no/such/dir").c_str(), kKey.data()));
  EXPECT_EQ("Can not open the output file.\r\n", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  EXPECT_EQ(-3, common::TripleDesDecryptFile(Path("enc").c_str(), Path("no/such/dir").c_str(), kKey.data()));
  EXPECT_EQ("Can not open the output file.\r\n", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  // A null input or key gives -1 and a null output -2; the messages are captured only to keep
  // stdout quiet.
  EXPECT_EQ(-1, common::TripleDesEncryptFile(nullptr, Path("x").c_str(), kKey.data()));
  EXPECT_EQ(-2, common::TripleDesEncryptFile(Path("plain").c_str(), nullptr, kKey.data()));
  EXPECT_EQ(-1, common::TripleDesEncryptFile(Path("plain").c_str(), Path("x").c_str(), nullptr));
  EXPECT_EQ(-1, common::TripleDesDecryptFile(Path("enc").c_str(), Path("x").c_str(), nullptr));
  testing::internal::GetCapturedStdout();
}

// A write that fails is reported, and the output keeps what it held: it is
// replaced whole or not at all.
TEST_F(Des3FileTest, FailedWriteIsReportedAndLeavesTheOutput) {
  Write(Path("plain"), RandomBytes(64 * 1024, 3));
  Write(Path("enc"), Bytes{'o', 'l', 'd'});
  Write(Path("dec"), Bytes{'o', 'l', 'd'});
  testing::internal::CaptureStdout();
  {
    // With file sizes held to 4096 bytes, the cipher of the 64 KiB input cannot be written in
    // full.
    test_support::ScopedFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(-2, common::TripleDesEncryptFile(Path("plain").c_str(), Path("enc").c_str(), kKey.data()));
  }
  // The limit has ended with its scope, so this full encryption succeeds and serves as the
  // decryption input.
  ASSERT_EQ(0, common::TripleDesEncryptFile(Path("plain").c_str(), Path("whole").c_str(), kKey.data()));
  {
    test_support::ScopedFileSizeLimit limit(4096);
    EXPECT_EQ(-3, common::TripleDesDecryptFile(Path("whole").c_str(), Path("dec").c_str(), kKey.data()));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // A write that fails partway reports the same message as an output that cannot be opened.
  EXPECT_EQ(out, "Can not open the output file.\r\nencode ok\r\nCan not open the output file.\r\n");
  EXPECT_EQ(Read(Path("enc")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Read(Path("dec")), (Bytes{'o', 'l', 'd'}));
}

TEST_F(Des3FileTest, WrongKeyStillSucceeds) {
  Write(Path("plain"), RandomBytes(24, 2));
  Bytes other = kKey;
  // XOR 0x10 rather than 0x01, since DES ignores the low parity bit of each key byte, so this flip
  // really changes the key.
  other[0] ^= 0x10;
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, common::TripleDesEncryptFile(Path("plain").c_str(), Path("enc").c_str(), kKey.data()));
  ASSERT_EQ(0, common::TripleDesDecryptFile(Path("enc").c_str(), Path("dec").c_str(), other.data()));
  testing::internal::GetCapturedStdout();
  // Nothing checks the key, so decryption still succeeds, with the right length and different
  // bytes.
  EXPECT_NE(Read(Path("plain")), Read(Path("dec")));
  EXPECT_EQ(24u, Read(Path("dec")).size());
}

}  // namespace
