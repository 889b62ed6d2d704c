// Triple-DES buffer throughput: DES3_EncodeBuffer (mbed TLS) against
// OpenSSL's DES-EDE3-ECB, key set-up included per call in both.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "common/des3.h"

namespace {

const unsigned char kKey[24] = {1, 35, 69, 103, 137, 171, 205, 239, 35, 69, 103, 137,
                                171, 205, 239, 1, 69, 103, 137, 171, 205, 239, 1, 35};

void BM_Des3EncodeBuffer(benchmark::State& state) {
  // Encrypted in place on each pass, so later passes encrypt the previous ciphertext; sizes are
  // 64, 1400 and 65536 bytes.
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    common::DES3_EncodeBuffer(buf.data(), static_cast<int>(buf.size()), kKey);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Des3EncodeBuffer)->Arg(64)->Arg(1400)->Arg(64 << 10);

void BM_OpenSslDesEde3Ecb(benchmark::State& state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  // Eight spare bytes, one DES block, beyond the input size.
  std::vector<unsigned char> out(buf.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Set up again on each pass, so key set-up is timed per call as in DES3_EncodeBuffer.
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, kKey, nullptr);
    // Without padding only whole blocks are encrypted; every size here is a multiple of 8, as in
    // 1400 = 175 × 8.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  // Throughput is counted from the input bytes of each pass, as in the mbed TLS benchmark.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslDesEde3Ecb)->Arg(64)->Arg(1400)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
