// Triple-DES ECB over mbed TLS.
#include "net_layer/pelliq/des3_ecb.h"

#include <mbedtls/platform_util.h>

#include <cstring>

namespace pelliq {
namespace {

// Checks the length before touching data, so 12 bytes give -1 with nothing changed while 16 bytes
// are done as two blocks, each processed in place on its own.
int CryptBlocks(mbedtls_des3_context* ctx, uint8_t* data, std::size_t len) {
  if (len % 8 != 0) return -1;
  for (std::size_t i = 0; i < len; i += 8) mbedtls_des3_crypt_ecb(ctx, data + i, data + i);
  return 0;
}

}  // namespace

Des3Ecb::Des3Ecb(std::string_view key) {
  mbedtls_des3_init(&enc_);
  mbedtls_des3_init(&dec_);
  unsigned char k[kDes3KeyTextSize] = {};
  // A key shorter than 24 bytes is padded with zero bytes, and bytes past 24 are ignored.
  std::memcpy(k, key.data(), key.size() < sizeof k ? key.size() : sizeof k);
  mbedtls_des3_set3key_enc(&enc_, k);
  mbedtls_des3_set3key_dec(&dec_, k);
  // Wipes the stack copy once both schedules are set.
  mbedtls_platform_zeroize(k, sizeof k);
}

Des3Ecb::~Des3Ecb() {
  mbedtls_des3_free(&enc_);  // wipes the key schedules
  mbedtls_des3_free(&dec_);
}

int Des3Ecb::Encrypt(uint8_t* data, std::size_t len) { return CryptBlocks(&enc_, data, len); }
int Des3Ecb::Decrypt(uint8_t* data, std::size_t len) { return CryptBlocks(&dec_, data, len); }

// Builds and drops a whole context per call, so repeated calls under one key redo the key schedule
// each time.
int Des3EcbEncryptBuffer(std::string_view key, uint8_t* data, std::size_t len) {
  return Des3Ecb(key).Encrypt(data, len);
}

int Des3EcbDecryptBuffer(std::string_view key, uint8_t* data, std::size_t len) {
  return Des3Ecb(key).Decrypt(data, len);
}

}  // namespace pelliq
