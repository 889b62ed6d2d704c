// UDP packets encoded, enciphered and decoded per second, next to raw triple
// DES over the same bytes (offset 16 to the trailer).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/des3.h"
#include "net_layer/talvo/core/udp_codec.h"

namespace {

// One key serves both benchmarks, so the packet codec and the raw cipher encipher with the same
// key.
const char kKey[] = "k3Y9aZbQ7mN2pR5sT8uV1wX4";

// Each iteration encodes the payload into a packet and decodes it again, so a packet is one encode
// and one decode.
void BM_UdpPacketRoundTrip(benchmark::State& state) {
  int payload_length = int(state.range(0));
  std::vector<uint8_t> payload(size_t(payload_length), 0x5A);
  uint8_t packet[talvo::kUdpPacketBufferSize];
  talvo::UdpPacketParam param{};
  param.cmd = 7;
  for (auto _ : state) {
    int n = talvo::EncodeUdpPacket(packet, sizeof packet, 42, 9, 1, param, payload.data(),
                                   payload_length, kKey);
    packet[0] = talvo::kUdpServerSymbol;  // decode as if the server sent it
    // The decode gets the length the encode returned; its result only goes to DoNotOptimize, so a
    // failed decode is not counted apart.
    bool ok = talvo::DecodeUdpPacket(packet, n, kKey);
    benchmark::DoNotOptimize(ok);
  }
  // The bytes the cipher works on are the payload plus 16, rounded up to whole 8-byte blocks: a
  // payload of 64 gives (64 + 23) / 8 * 8 = 80, and 0 gives 16.
  int m = (payload_length + 16 + 7) / 8 * 8;
  state.SetItemsProcessed(state.iterations());
  // Each byte is counted twice, once enciphered and once deciphered.
  state.SetBytesProcessed(state.iterations() * int64_t(m) * 2);
  state.counters["packets/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawDes3SameBytes(benchmark::State& state) {
  int payload_length = int(state.range(0));
  // The same size as in the packet benchmark, so the two byte rates compare directly.
  int m = (payload_length + 16 + 7) / 8 * 8;
  std::vector<uint8_t> bytes(size_t(m), 0x5A);
  for (auto _ : state) {
    // The buffer is worked in place, and each iteration enciphers and then deciphers it.
    common::DES3_EncodeBuffer(bytes.data(), m, kKey);
    common::DES3_DecodeBuffer(bytes.data(), m, kKey);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(m) * 2);
  state.counters["packets/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_UdpPacketRoundTrip)->Arg(0)->Arg(64)->Arg(512)->Arg(1360);
BENCHMARK(BM_RawDes3SameBytes)->Arg(0)->Arg(64)->Arg(512)->Arg(1360);

}  // namespace

BENCHMARK_MAIN();
