// AES-128-CBC throughput of the string cipher (Crypto++) against OpenSSL's
// EVP on the same data in the same run. Compare bytes_per_second of the two.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "wirra/utils/aes_cipher_key.h"

namespace {

// Fixed key and IV, so every benchmark and both libraries cipher with the same key material.
const char kKeyHex[] = "9e3fa1c07b5d28e46fb0c93d17a2e85c";
const char kIvHex[] = "d8b2e7f41ac60b3be5d7f2a8c41b6e0a";

// Both sides read the key and IV through this object: EncryptCbc and DecryptCbc use it, and
// TimeEvp reads key.key and key.iv.
wirra::AesCipherKey BenchKey() {
  wirra::AesCipherKey key;
  key.SetKeyFromHex(kKeyHex, kIvHex);
  return key;
}

// OpenSSL's EVP AES-128-CBC of input into output (encrypt 1, decrypt 0),
// once per iteration.
void TimeEvp(benchmark::State& state, const wirra::AesCipherKey& key, int encrypt,
             const std::string& input, std::string& output) {
  // One context is made outside the timed loop, so the loop times only the ciphering.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    // Each iteration reinitialises the context, so each pass starts a fresh CBC chain from the
    // same IV.
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv, encrypt);
    // Output needs room for one more block than the input when encrypting. The encrypt caller
    // sizes it as plain plus 16, so 64 bytes get 80.
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(output.data()), &n1,
                     reinterpret_cast<const unsigned char*>(input.data()),
                     static_cast<int>(input.size()));
    // Final writes the last padded block right after the n1 bytes from Update.
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(output.data()) + n1, &n2);
    benchmark::DoNotOptimize(output.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  // Counts the plaintext length range(0), not the output length, so encrypt and decrypt rates
  // compare over the same bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_StringCipherEncrypt(benchmark::State& state) {
  const wirra::AesCipherKey key = BenchKey();
  std::string plain(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    // The result is read through ->, so it is taken as holding a value.
    auto cipher = key.EncryptCbc(plain);
    benchmark::DoNotOptimize(cipher->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslEvpEncrypt(benchmark::State& state) {
  const std::string plain(static_cast<size_t>(state.range(0)), 'p');
  std::string cipher(plain.size() + 16, '\0');
  TimeEvp(state, BenchKey(), 1, plain, cipher);
}

void BM_StringCipherDecrypt(benchmark::State& state) {
  const wirra::AesCipherKey key = BenchKey();
  std::string plain(static_cast<size_t>(state.range(0)), 'p');
  // The ciphertext is made once, untimed; only decryption is inside the loop.
  const std::string cipher = key.EncryptCbc(plain).value();
  for (auto _ : state) {
    auto back = key.DecryptCbc(cipher);
    benchmark::DoNotOptimize(back->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslEvpDecrypt(benchmark::State& state) {
  const wirra::AesCipherKey key = BenchKey();
  std::string plain(static_cast<size_t>(state.range(0)), 'p');
  const std::string cipher = key.EncryptCbc(plain).value();
  // A padded decrypt yields no more than its input, so the cipher's size is enough room.
  std::string back(cipher.size(), '\0');
  TimeEvp(state, key, 0, cipher, back);
}

}  // namespace

// Each pair runs at 64 bytes, 4 KiB and 1 MiB.
BENCHMARK(BM_StringCipherEncrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslEvpEncrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_StringCipherDecrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslEvpDecrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
