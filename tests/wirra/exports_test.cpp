// libwirra.so exports exactly its C API; the string cipher and the
// string-list export checked against OpenSSL and hand-built bodies.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>

#include "openssl_ref.h"
#include "support/hex_text.h"
#include "support/library_exports.h"
#include "wirra_host.h"

namespace wirra_test {
namespace {

// Every test reaches the exports through the one instance that WirraLibrary::Get returns.
WirraLibrary& Lib() { return WirraLibrary::Get(); }

// OpenSSL's Base64, as a reference for the library's output: four characters per three bytes,
// rounded up, plus one for the terminator EVP_EncodeBlock writes. For a 16-byte cipher the buffer
// is 4*6+1 = 25 and is cut to the 24 characters it returns.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(WirraExports, ExactlyTheCApi) {
  const std::set<std::string> exports = {
      "NetInit", "NetUnInit", "NetLogin", "NetLoginByToken", "NetCancelLogin", "NetLogout",
      "NetGetSessionKey", "NetGetServerTime", "NetGetNetworkStatus", "NetOnForeground",
      "NetOnNetworkChange", "NetQueryWebConfig", "NetQueryWebUrl", "NetQueryWebApi",
      "NetGetSchoolGrade", "NetSendTask", "NetSendHttpTask", "NetUploadFile", "NetCancelUpload",
      "NetDownloadWebFile", "NetCancelDownload", "NetGetWebPage", "NetGetWebPageBlock",
      "NetSetAesCryptKey", "NetAesEncryptData", "NetAesDecryptData", "NetAesEncryptString",
      "NetAesDecryptString", "NetAesEncryptStringBase64", "NetGetStringParamFromNetData",
      "NetCheckMobilePhoneAvailable", "NetGetCaptcha", "NetSendCaptcha", "NetRegisterNewUser",
      "NetModifyPassword"};
  // A std::set drops duplicates, so this count catches a name listed twice or left out.
  ASSERT_EQ(exports.size(), 35u);
  zv_test::ExpectExactExports(ZV_PROGRAM_DIR "/libwirra.so", Lib().handle(), exports);
}

TEST(WirraExports, StringCipherAgreesWithOpenSsl) {
  // The library's documented default key and IV.
  const std::string key = zv_test::HexBytes("9e3fa1c07b5d28e46fb0c93d17a2e85c");
  const std::string iv = zv_test::HexBytes("d8b2e7f41ac60b3be5d7f2a8c41b6e0a");
  // Five bytes of plain text pad to one 16-byte block, which the size check pins down.
  const std::string cipher = RefAesCbcEncrypt(key, iv, "hello");
  ASSERT_EQ(cipher.size(), 16u);

  char out[64];
  std::memset(out, 'z', sizeof out);
  // Hex of 16 bytes is 32 characters plus a terminator, so 32 is refused and 33 is the smallest
  // buffer accepted. A refusal writes nothing to the buffer.
  EXPECT_EQ(Lib().NetAesEncryptString("hello", out, 32), nullptr);
  EXPECT_EQ(out[0], 'z');  // untouched
  ASSERT_EQ(Lib().NetAesEncryptString("hello", out, 33), out);
  EXPECT_EQ(std::string(out), zv_test::HexText(cipher));

  // Base64 of 16 bytes is 24 characters, so 25 is the least that fits.
  EXPECT_EQ(Lib().NetAesEncryptStringBase64("hello", out, 24), nullptr);
  ASSERT_EQ(Lib().NetAesEncryptStringBase64("hello", out, 25), out);
  EXPECT_EQ(std::string(out), Base64(cipher));

  std::memset(out, 'z', sizeof out);
  // The data form returns the byte count and writes no terminator. A buffer one byte short, or
  // null input, gives 0.
  ASSERT_EQ(Lib().NetAesEncryptData("hello", 5, out, 16), 16);
  EXPECT_EQ(std::string(out, 16), cipher);
  EXPECT_EQ(out[16], 'z');  // no terminator
  EXPECT_EQ(Lib().NetAesEncryptData("hello", 5, out, 15), 0);
  EXPECT_EQ(Lib().NetAesEncryptData(nullptr, 5, out, 64), 0);

  const std::string theirs = RefAesCbcEncrypt(key, iv, "from openssl");
  // Twelve plain bytes fill one padded block, and the call returns the unpadded length.
  ASSERT_EQ(Lib().NetAesDecryptData(theirs.data(), static_cast<int>(theirs.size()), out, 64), 12);
  EXPECT_EQ(std::string(out, 12), "from openssl");
  // Fifteen bytes are no whole number of blocks, and the call refuses them.
  EXPECT_EQ(Lib().NetAesDecryptData(theirs.data(), 15, out, 64), 0);  // not whole blocks
  ASSERT_EQ(Lib().NetAesDecryptString(zv_test::HexText(theirs).c_str(), out, 64), out);
  EXPECT_STREQ(out, "from openssl");
  EXPECT_EQ(Lib().NetAesDecryptString("no digits here", out, 64), nullptr);
  // Two extra hex digits add one byte, so the input is no longer whole blocks.
  EXPECT_EQ(Lib().NetAesDecryptString((zv_test::HexText(theirs) + "AB").c_str(), out, 64), nullptr);
  // Twelve plain bytes and their terminator need 13, so a buffer of 12 is refused.
  EXPECT_EQ(Lib().NetAesDecryptString(zv_test::HexText(theirs).c_str(), out, 12),
            nullptr);  // no room
  // An empty string gives no cipher text.
  EXPECT_EQ(Lib().NetAesEncryptString("", out, 64), nullptr);

  // A new key: 16 bytes each, or nothing changes.
  EXPECT_FALSE(Lib().NetSetAesCryptKey("fifteen bytes..", "0123456789abcdef"));
  // The rejected key left the default key in place, so the output matches the first cipher.
  ASSERT_EQ(Lib().NetAesEncryptString("hello", out, 64), out);
  EXPECT_EQ(std::string(out), zv_test::HexText(cipher));
  ASSERT_TRUE(Lib().NetSetAesCryptKey("0123456789abcdef", "fedcba9876543210"));
  ASSERT_EQ(Lib().NetAesEncryptString("hello", out, 64), out);
  EXPECT_EQ(std::string(out),
            zv_test::HexText(RefAesCbcEncrypt("0123456789abcdef", "fedcba9876543210", "hello")));
  char back[64];
  const char* old = Lib().NetAesDecryptString(zv_test::HexText(cipher).c_str(), back, 64);
  // Under the new key, the old cipher either fails to decrypt or yields other text, and both
  // outcomes pass.
  EXPECT_TRUE(old == nullptr || std::string(old) != "hello");
}

TEST(WirraExports, StringParamFromNetData) {
  const std::string body = zv_test::HexBytes(
      "0002616200036364650005"
      "6869006A6B");  // ab, cde, "hi\0jk"
  char out[16];
  // An index past the last element gives nullptr.
  EXPECT_EQ(Lib().NetGetStringParamFromNetData(body.data(), 21, out, 16), nullptr);
  ASSERT_EQ(Lib().NetGetStringParamFromNetData(body.data(), 1, out, 16), out);
  EXPECT_STREQ(out, "cde");
  ASSERT_EQ(Lib().NetGetStringParamFromNetData(body.data(), 2, out, 16), out);
  EXPECT_STREQ(out, "hi");  // a zero byte ends the text
  const std::string five = zv_test::HexBytes("00056162636465");
  // This element does not fit a 5-byte buffer with its terminator, so the call returns nullptr and
  // leaves the output as an empty string.
  EXPECT_EQ(Lib().NetGetStringParamFromNetData(five.data(), 0, out, 5), nullptr);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace wirra_test
