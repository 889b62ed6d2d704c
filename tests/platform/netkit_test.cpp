// The network kit's core against a real 127.0.0.1 peer: a core destroyed on
// its own link thread, from inside a callback; a connect asked for while the
// last connection's thread ends; a connection that meets itself.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/netkit/breaker.h"
#include "platform/netkit/complex_connect.h"
#include "platform/netkit/kit_log.h"
#include "platform/netkit/net_core.h"
#include "platform/thread/owned_thread.h"
#include "support/hold_gate.h"
#include "support/tcp_peers.h"

namespace {

// A packer whose packets are their bodies; the peer never sends anything.
const netkit::LongLinkPacker kPacker = {
    [](uint32_t, uint32_t, const std::string& body, const std::string&, std::string& packed,
       netkit::LongLinkTracker*) { packed += body; },
    [](const uint8_t*, size_t, uint32_t&, uint32_t&, size_t&, std::string&, std::string&,
       netkit::LongLinkTracker*) { return netkit::kUnpackNeedMore; },
    [] { return uint32_t{6}; },
    [] { return uint32_t{0}; },
    [](std::string&, std::string&) {},
    [](uint32_t, uint32_t, uint32_t, const std::string&, const std::string&) { return false; },
    [](const std::string&, const std::string&) {},
    [](uint32_t, uint32_t, uint32_t, const std::string&, const std::string&) { return false; },
    [] { return std::unique_ptr<netkit::LongLinkTracker>(); },
    [](uint32_t, uint32_t, const std::string&, const std::string&) { return false; },
};

// The library: destroys the core from inside the identify question, which
// the link's thread asks once connected, and tells how many threads the
// reaper holds right after.
class DestroyingHost final : public netkit::NetCallback {
 public:
  std::unique_ptr<netkit::NetCore> core;
  std::promise<size_t> adopted_after_destroy;

  bool Req2Buf(uint32_t, void*, std::string&, int) override { return false; }
  int Buf2Resp(uint32_t, void*, const std::string&, int) override { return -1; }
  void OnTaskEnd(uint32_t, void*, int, int) override {}
  void OnPush(uint32_t, const std::string&, const netkit::PacketOrigin&) override {}
  void ReportConnectStatus(int, int) override {}
  int GetLonglinkIdentifyCheckBuffer(std::string&, uint32_t&) override {
    if (core) {
      core.reset();
      adopted_after_destroy.set_value(platform::ReapAdoptedThreads());
    }
    return netkit::kIdentifyNever;
  }
  bool OnLonglinkIdentifyResponse(const std::string&, uint64_t) override { return false; }
};

// Destroyed on its link's thread, the core hands that thread to the reaper
// at once, the thread returns into the link's loop and ends there, and the
// reaper's join (a library's shutdown) waits for it: then nothing of the
// core is left. A new core runs on the same source afterwards.
TEST(NetCoreTest, DestroyedOnItsOwnThreadFromInsideACallback) {
  zv_test::TcpListener peer;
  auto source = std::make_shared<netkit::NetSource>();
  source->SetLongLink({"127.0.0.1"}, {peer.port()});

  DestroyingHost host;
  std::future<size_t> adopted = host.adopted_after_destroy.get_future();
  host.core = std::make_unique<netkit::NetCore>(host, kPacker, source, netkit::Timings());
  host.core->MakeSureLongLinkConnected();
  ASSERT_EQ(adopted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(adopted.get(), 1u);  // the link's thread, still inside the callback then
  platform::JoinAdoptedThreads();
  EXPECT_EQ(source.use_count(), 1);  // every thread has let go of the core's parts

  DestroyingHost next;
  std::future<size_t> next_adopted = next.adopted_after_destroy.get_future();
  next.core = std::make_unique<netkit::NetCore>(next, kPacker, source, netkit::Timings());
  next.core->MakeSureLongLinkConnected();
  ASSERT_EQ(next_adopted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  platform::JoinAdoptedThreads();
  EXPECT_EQ(source.use_count(), 1);
}

// A library that refuses every task body (the task ends at once, on the
// kit's queue thread) and never identifies.
class RefusingHost final : public netkit::NetCallback {
 public:
  std::promise<void> refused;

  bool Req2Buf(uint32_t, void*, std::string&, int) override { return false; }
  int Buf2Resp(uint32_t, void*, const std::string&, int) override { return -1; }
  void OnTaskEnd(uint32_t, void*, int, int) override { refused.set_value(); }
  void OnPush(uint32_t, const std::string&, const netkit::PacketOrigin&) override {}
  void ReportConnectStatus(int, int) override {}
  int GetLonglinkIdentifyCheckBuffer(std::string&, uint32_t&) override { return netkit::kIdentifyNever; }
  bool OnLonglinkIdentifyResponse(const std::string&, uint64_t) override { return false; }
};

// Holds the link's thread at the report of a failed connection (the last
// thing it logs before its thread ends) until released.
class EndGate {
 public:
  EndGate() {
    netkit::SetKitLogHook([this](int, std::string_view line) {
      if (line.starts_with("network report type:") && !line.starts_with("network report type:0 "))
        gate.Hold();
    });
  }
  ~EndGate() {
    gate.Release();
    netkit::SetKitLogHook({});
  }

  zv_test::HoldGate gate;
};

// A connect asked for after the connection ended but before its thread did
// (the reconnect timer on a busy machine, a task) is not lost: the next
// connection starts once that thread is done. Here the reconnect after the
// drop is an hour away, so only the asked-for connect can make it.
TEST(NetCoreTest, AConnectAskedForWhileTheLastConnectionEndsIsMade) {
  zv_test::TcpListener peer;
  auto source = std::make_shared<netkit::NetSource>();
  source->SetLongLink({"127.0.0.1"}, {peer.port()});
  netkit::Timings timings;
  timings.reconnect_after_drop_ms = 3600 * 1000;

  RefusingHost host;
  std::future<void> refused = host.refused.get_future();
  EndGate gate;
  auto core = std::make_unique<netkit::NetCore>(host, kPacker, source, timings);
  core->MakeSureLongLinkConnected();
  const int first = peer.Accept(60000);
  ASSERT_GE(first, 0);
  ::close(first);  // the link's thread meets the drop and stops at the gate
  ASSERT_TRUE(gate.gate.WaitHeld());

  core->MakeSureLongLinkConnected();
  // A task the host refuses ends on the queue thread after the connect above
  // was handled there.
  netkit::Task task;
  task.taskid = 1;
  task.cmdid = 7;
  ASSERT_TRUE(core->StartTask(task));
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  gate.gate.Release();

  const int second = peer.Accept(60000);
  EXPECT_GE(second, 0);
  if (second >= 0) ::close(second);
  core.reset();
}

// The local range is one port and nobody listens there: the attempt is given
// that port and meets itself. It fails as refused, and the port is left free.
TEST(ComplexConnectTest, AConnectionThatMeetsItselfFails) {
  if (!zv_test::OwnNetwork()) GTEST_SKIP() << "needs a network of its own";
  constexpr uint16_t kPort = 40000;
  zv_test::OnlyLocalPort only(kPort);
  ASSERT_TRUE(only.ok());
  std::vector<netkit::ConnectAddress> addresses = netkit::ResolveAddresses({{"127.0.0.1", kPort}});
  ASSERT_EQ(addresses.size(), 1u);
  netkit::ComplexConnectRules rules;
  rules.timeout_ms = 5000;
  netkit::Breaker breaker;
  netkit::ComplexConnectResult result = netkit::ConnectImpatient(addresses, rules, breaker);
  EXPECT_EQ(result.sock, -1);
  if (result.sock >= 0) ::close(result.sock);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0], std::make_pair(0, ECONNREFUSED));
  EXPECT_TRUE(zv_test::PortIsFree(SOCK_STREAM, kPort));
}

}  // namespace
