// A picture that keeps changing, so a recording of it gives the encoder work
// and the file grows steadily: rectangles of changing colours painted over
// the screen's top left area, 25 times a second, over a connection and a
// thread of their own, from construction to destruction.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace recorder_test {

class MovingPicture {
 public:
  MovingPicture(int width, int height) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    thread_ = std::thread([this, width, height] { Paint(width, height); });
  }
  ~MovingPicture() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
  }
  MovingPicture(const MovingPicture&) = delete;
  MovingPicture& operator=(const MovingPicture&) = delete;

  bool ok() const { return screen_ != nullptr; }

 private:
  void Paint(int width, int height) {
    constexpr int kBlock = 32;
    std::minstd_rand random(1);
    std::vector<xcb_rectangle_t> block(1);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (int y = 0; y < height; y += kBlock) {
        for (int x = 0; x < width; x += kBlock) {
          const uint32_t rgb = random() & 0xffffff;
          xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
          block[0] = {static_cast<int16_t>(x), static_cast<int16_t>(y), kBlock, kBlock};
          xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, block.data());
        }
      }
      // A round trip: the server has drawn it before the next one.
      free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
      next += std::chrono::milliseconds(40);
      std::this_thread::sleep_until(next);
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace recorder_test
