// A wirra client (login, account or file-server connection) whose server is
// a function of the target instead of the network: each request packet is
// checked for the header layout, handed over as module, command and body, and
// the answer goes back as one reply packet built from the byte layout. No
// socket is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "wirra/test_login_server.h"
#include "wirra/utils/net_packet.h"

namespace wirra_fuzz {

struct Reply {
  uint16_t command = 0;
  std::string body;
};
using Server = std::function<Reply(uint16_t module, uint16_t command, const std::string& body)>;

template <class Client>
class Scripted final : public Client {
 public:
  template <class... Args>
  explicit Scripted(Server server, Args&&... args)
      : Client(std::forward<Args>(args)...), server_(std::move(server)) {}

  bool connect(const std::atomic<uint8_t>*) override { return true; }

  bool SendPacketAndReadReply(wirra::PacketWriter& writer, wirra::PacketReader& reader) override {
    const std::string request(reinterpret_cast<const char*>(writer.data()),
                              static_cast<size_t>(writer.length()));
    FUZZ_CHECK(request.size() >= 16);
    const auto u16 = [&request](size_t at) {
      return static_cast<uint16_t>((static_cast<uint8_t>(request[at]) << 8) |
                                   static_cast<uint8_t>(request[at + 1]));
    };
    const uint16_t module = u16(4), command = u16(6);
    const std::string body = request.substr(16);
    FUZZ_CHECK(wirra_test::BuildHeader(module, command, static_cast<uint32_t>(body.size())) ==
               request.substr(0, 16));
    ++exchanges_;
    const Reply reply = server_(module, command, body);
    const std::string packet =
        wirra_test::BuildHeader(module, reply.command, static_cast<uint32_t>(reply.body.size())) +
        reply.body;
    FUZZ_CHECK(reader.Append(packet.data(), static_cast<uint32_t>(packet.size())));
    return reader.CheckComplete() == wirra::PacketReader::kComplete;
  }

  int exchanges() const { return exchanges_; }

 private:
  Server server_;
  int exchanges_ = 0;
};

}  // namespace wirra_fuzz
