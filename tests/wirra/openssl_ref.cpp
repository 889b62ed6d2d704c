// OpenSSL-based reference crypto for the wirra tests.
#include "openssl_ref.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace wirra_test {
namespace {

// A 32-byte key selects AES-256-CBC and anything else AES-128-CBC; RunCipher calls this only once
// the key is 16 or 32 bytes.
const EVP_CIPHER* CipherFor(size_t key_size) {
  return key_size == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
}

// Serves both directions through the EVP direction flag; init, update and final are chained with
// && so the first failing step skips the rest.
std::string RunCipher(bool encrypt, std::string_view key, std::string_view iv,
                      std::string_view in, bool* ok) {
  if ((key.size() != 16 && key.size() != 32) || iv.size() != 16) {
    if (ok != nullptr) *ok = false;
    return std::string();  // no usable key: nothing to run
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // EVP pads by default, so encryption adds up to one 16-byte block; 32 spare bytes cover that.
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  bool good = EVP_CipherInit_ex(ctx, CipherFor(key.size()), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()),
                                encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                               reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  // The context is freed on success and failure alike, before the result is examined.
  EVP_CIPHER_CTX_free(ctx);
  if (ok != nullptr) *ok = good;
  // A failed step, such as bad padding when decrypting, yields empty text.
  if (!good) return std::string();
  // n1 + n2 is the real output size, e.g. 5 plain bytes encrypt to 16 after padding.
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

// No ok flag here; since padding makes any encryption at least 16 bytes, an empty result signals
// failure.
std::string RefAesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  return RunCipher(true, key, iv, plain, nullptr);
}

std::string RefAesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                             bool* ok) {
  return RunCipher(false, key, iv, cipher, ok);
}

std::string RefMd5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

std::string RefSha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), n);
}

std::string RefRandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0) RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

RefRsaKey::RefRsaKey(int bits) {
  key_ = EVP_RSA_gen(static_cast<unsigned>(bits));
  // A failed generation throws, so a constructed object always owns a key.
  if (key_ == nullptr) throw std::runtime_error("EVP_RSA_gen failed");
}

std::unique_ptr<RefRsaKey> RefRsaKey::FromPemFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  // The file is closed before the key is checked, so both outcomes release it.
  std::fclose(f);
  if (key == nullptr) throw std::runtime_error("no private key in " + path);
  // The private constructor takes ownership of the EVP_PKEY, which the destructor frees.
  return std::unique_ptr<RefRsaKey>(new RefRsaKey(static_cast<void*>(key)));
}

RefRsaKey::~RefRsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string RefRsaKey::PublicKeyHex() const {
  unsigned char* der = nullptr;
  // With der set to nullptr, i2d_PUBKEY allocates the DER buffer itself and returns its length,
  // hence the OPENSSL_free below.
  int n = i2d_PUBKEY(static_cast<EVP_PKEY*>(key_), &der);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out.push_back(kDigits[der[i] >> 4]);
    out.push_back(kDigits[der[i] & 15]);
  }
  OPENSSL_free(der);
  return out;
}

bool RefRsaKey::OaepDecrypt(std::string_view cipher, std::string* plain) const {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1;
  size_t n = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  // The first call passes no output buffer and only learns an upper bound for n; the second
  // decrypts into a buffer of that size and sets n to the real length.
  ok = ok && EVP_PKEY_decrypt(ctx, nullptr, &n, in, cipher.size()) == 1;
  std::string out(n, '\0');
  ok = ok && EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, in,
                              cipher.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  // plain is written only when every step succeeded.
  if (!ok) return false;
  out.resize(n);
  *plain = std::move(out);
  return true;
}

}  // namespace wirra_test
