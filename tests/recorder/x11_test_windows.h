// Top-level X windows of other programs, made for a test over a connection of
// its own: a title, a window type, task-bar and owner hints, set before the
// window manager sees the window.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace recorder_test {

class TestWindows {
 public:
  TestWindows() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection_)) {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
  }
  ~TestWindows() { xcb_disconnect(connection_); }
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool ok() const { return screen_ != nullptr; }

  struct Spec {
    std::string title;
    const char* type = nullptr;  // _NET_WM_WINDOW_TYPE_... name; null: none
    bool skipTaskbar = false;
    uint32_t transientFor = 0;
    bool map = true;
  };

  // Makes and (unless told not to) maps a window; returns its id.
  uint32_t Make(const Spec& spec) {
    const xcb_window_t w = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, screen_->root, 50, 50, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    if (!spec.title.empty()) {
      SetText(w, "_NET_WM_NAME", "UTF8_STRING", spec.title);
      SetText(w, "WM_NAME", "UTF8_STRING", spec.title);
    }
    if (spec.type != nullptr) SetAtoms(w, "_NET_WM_WINDOW_TYPE", {Atom(spec.type)});
    if (spec.skipTaskbar) SetAtoms(w, "_NET_WM_STATE", {Atom("_NET_WM_STATE_SKIP_TASKBAR")});
    if (spec.transientFor != 0) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR,
                          XCB_ATOM_WINDOW, 32, 1, &spec.transientFor);
    }
    if (spec.map) xcb_map_window(connection_, w);
    xcb_flush(connection_);
    return w;
  }

  // The window manager's clients (_NET_CLIENT_LIST), in the order it
  // manages them.
  std::vector<uint32_t> ClientList() {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, screen_->root,
                                                Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
                               nullptr);
    std::vector<uint32_t> clients;
    if (reply != nullptr && reply->format == 32) {
      const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      clients.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return clients;
  }

  // True when the window manager lists the window as a client.
  bool Managed(uint32_t window) {
    const std::vector<uint32_t> clients = ClientList();
    return std::find(clients.begin(), clients.end(), window) != clients.end();
  }

  // Waits until the window manager manages every window; a window mapped
  // while the window manager was still starting is mapped again.
  bool WaitUntilManaged(const std::vector<uint32_t>& windows) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < deadline) {
        if (std::all_of(windows.begin(), windows.end(), [&](uint32_t w) { return Managed(w); })) {
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      for (uint32_t w : windows) {
        if (Managed(w)) continue;
        xcb_unmap_window(connection_, w);
        xcb_map_window(connection_, w);
      }
      xcb_flush(connection_);
    }
    return false;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  void SetText(xcb_window_t w, const char* property, const char* type, const std::string& text) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, Atom(property), Atom(type), 8,
                        static_cast<uint32_t>(text.size()), text.data());
  }
  void SetAtoms(xcb_window_t w, const char* property, const std::vector<xcb_atom_t>& atoms) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, Atom(property), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace recorder_test
