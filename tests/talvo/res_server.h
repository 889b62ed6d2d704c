// A resource file server for the tests on 127.0.0.1 (a port the system
// picks), built from the 0xEE frame layout; it shares no code with the
// library. It records every frame and the texts of each begin, and holds
// the bytes of every file by name.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcp_peers.h"

namespace talvo_test {

// Frames: 0xEE, command, big-endian 16-bit length, payload.
class ResServer {
 public:
  // kStopReading answers the first begin, then reads nothing more.
  enum class Mode { kAccept, kRefuse, kSilent, kCloseAfterBegin, kStopReading };
  struct Frame {
    int cmd;
    size_t length;
  };

  ResServer() {
    uint16_t port = 0;
    fd_ = zv_test::ListenOn127(8, &port);
    port_ = port;
    thread_ = std::thread([this] { Run(); });
  }
  ~ResServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  Mode mode = Mode::kAccept;
  std::map<std::string, size_t> resume_offset;  // by file name
  size_t drop_after_data = std::string::npos;   // close the first connection after this many bytes
  std::string begin_reply;                      // non-empty: the text of every begin reply

  std::mutex lock;
  std::vector<Frame> frames;
  std::vector<std::vector<std::string>> begins;  // the seven texts of each begin
  std::map<std::string, std::string> stored;     // file name -> bytes held
  int connections = 0;
  bool stopped_reading = false;

 private:
  bool ReadExactly(int c, uint8_t* out, size_t n) {
    size_t have = 0;
    while (have < n) {
      if (stop_) return false;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t got = ::recv(c, out + have, n - have, 0);
      if (got <= 0) return false;
      have += size_t(got);
    }
    return true;
  }
  void Reply(int c, int cmd, const std::string& text) {
    std::string payload = text + '\0';
    uint8_t head[4] = {0xEE, uint8_t(cmd), uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    ::send(c, head, 4, MSG_NOSIGNAL);
    ::send(c, payload.data(), payload.size(), MSG_NOSIGNAL);
  }
  void Serve(int c, int connection) {
    std::string current;
    size_t data_seen = 0;
    for (;;) {
      uint8_t head[4];
      if (!ReadExactly(c, head, 4)) return;
      EXPECT_EQ(head[0], 0xEE);
      size_t len = (size_t(head[2]) << 8) | head[3];
      std::vector<uint8_t> payload(len);
      if (len && !ReadExactly(c, payload.data(), len)) return;
      std::unique_lock<std::mutex> hold(lock);
      frames.push_back({head[1], len});
      switch (head[1]) {
        case 1: {
          std::vector<std::string> texts;
          size_t pos = 0;
          while (pos + 2 <= len) {
            size_t n = (size_t(payload[pos]) << 8) | payload[pos + 1];
            texts.emplace_back(reinterpret_cast<char*>(payload.data()) + pos + 2, n);
            pos += 2 + n;
          }
          begins.push_back(texts);
          current = texts.size() > 4 ? texts[4] : "";
          if (mode == Mode::kSilent) break;
          if (mode == Mode::kStopReading && begins.size() == 1) {
            Reply(c, 1, "1,SRV-" + current + ",0");
            stopped_reading = true;
            hold.unlock();
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
          }
          if (mode == Mode::kCloseAfterBegin) return;
          if (mode == Mode::kRefuse) {
            Reply(c, 1, "0,,0");
            break;
          }
          if (!begin_reply.empty()) {
            Reply(c, 1, begin_reply);
            break;
          }
          size_t offset = stored[current].size();
          if (resume_offset.count(current)) offset = resume_offset[current];
          stored[current].resize(offset);
          Reply(c, 1, "1,SRV-" + current + "," + std::to_string(offset));
          break;
        }
        case 2:
          stored[current].append(reinterpret_cast<char*>(payload.data()), len);
          data_seen += len;
          if (connection == 1 && data_seen >= drop_after_data) return;
          break;
        case 3:
        case 5:
        case 6:
          Reply(c, head[1], "SRV-" + current + "," + std::to_string(stored[current].size()));
          break;
        default:
          break;
      }
    }
  }
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int connection;
      {
        std::lock_guard<std::mutex> hold(lock);
        connection = ++connections;
      }
      Serve(c, connection);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace talvo_test
