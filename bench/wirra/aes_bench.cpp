// AES-128-CBC throughput of the string cipher (Crypto++) against OpenSSL's
// EVP on the same data in the same run. Compare bytes_per_second of the two.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "wirra/utils/aes_cipher_key.h"

namespace {

const char kKeyHex[] = "9e3fa1c07b5d28e46fb0c93d17a2e85c";
const char kIvHex[] = "d8b2e7f41ac60b3be5d7f2a8c41b6e0a";

void BM_StringCipherEncrypt(benchmark::State& state) {
  wirra::AesCipherKey key;
  key.SetKeyFromHex(kKeyHex, kIvHex);
  std::string plain(static_cast<size_t>(state.range(0)), 'p'), cipher;
  for (auto _ : state) {
    key.EncryptCbc(plain, cipher);
    benchmark::DoNotOptimize(cipher.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslEvpEncrypt(benchmark::State& state) {
  wirra::AesCipherKey key;
  key.SetKeyFromHex(kKeyHex, kIvHex);
  std::string plain(static_cast<size_t>(state.range(0)), 'p');
  std::string cipher(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + n1, &n2);
    benchmark::DoNotOptimize(cipher.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_StringCipherDecrypt(benchmark::State& state) {
  wirra::AesCipherKey key;
  key.SetKeyFromHex(kKeyHex, kIvHex);
  std::string plain(static_cast<size_t>(state.range(0)), 'p'), cipher, back;
  key.EncryptCbc(plain, cipher);
  for (auto _ : state) {
    key.DecryptCbc(cipher, back);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslEvpDecrypt(benchmark::State& state) {
  wirra::AesCipherKey key;
  key.SetKeyFromHex(kKeyHex, kIvHex);
  std::string plain(static_cast<size_t>(state.range(0)), 'p'), cipher;
  key.EncryptCbc(plain, cipher);
  std::string back(cipher.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(back.data()), &n1,
                      reinterpret_cast<const unsigned char*>(cipher.data()),
                      static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(back.data()) + n1, &n2);
    benchmark::DoNotOptimize(back.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_StringCipherEncrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslEvpEncrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_StringCipherDecrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslEvpDecrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
