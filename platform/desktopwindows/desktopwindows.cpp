// Window list and bringing forward over xcb: every request's error comes
// back with its reply, so a window that goes away meanwhile is skipped.
#include "platform/desktopwindows/desktopwindows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace platform {
namespace {

// Window types that are no application window of their own.
const char* const kToolTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
};

// The first long of WM_STATE is the window's state; zero means withdrawn.
constexpr uint32_t kWmStateWithdrawn = 0;
// _NET_WM_STATE actions and the source of a request (a pager, acting for
// the user).
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourcePager = 2;

// Deleter for xcb replies and errors, which are released with free.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// Holds one xcb connection and the root window of its default screen for the length of a single
// public call, and caches interned atoms by name.
class Connection {
 public:
  explicit Connection(const char* display) {
    int screen = 0;
    connection_ = xcb_connect(display, &screen);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen number xcb_connect chose; when there are fewer screens, or the
    // connection failed, root_ stays 0 and ok() is false.
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem > 0) root_ = it.data->root;
  }
  // Disconnect is also called for a connection in an error state.
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return root_ != 0; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // A name whose interning failed is cached as XCB_ATOM_NONE and is not asked for again;
  // only_if_exists is 0, so an unknown name is created on the server.
  xcb_atom_t Atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    atoms_[name] = atom;
    return atom;
  }

  // The property's value; nullopt-like empty reply when missing or on error.
  Reply<xcb_get_property_reply_t> Property(xcb_window_t window, xcb_atom_t property,
                                           xcb_atom_t type, uint32_t longs = 1024) {
    // Reads from offset 0 up to longs 32-bit units (1024 gives 4096 bytes) without deleting. A
    // missing property still gets a reply, with type NONE, which is turned into an empty reply
    // here.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, longs), nullptr));
    if (reply && reply->type == XCB_ATOM_NONE) reply.reset();
    return reply;
  }

  // The value length is in bytes, so dividing by 4 gives the count: three atoms give 12 bytes and
  // 3 entries. A property that is missing, or not 32-bit, gives an empty list.
  std::vector<uint32_t> Longs(xcb_window_t window, const char* property, xcb_atom_t type) {
    auto reply = Property(window, Atom(property), type);
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
  }

  // Only 8-bit properties count as text; any other format gives an empty string.
  std::string Text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto reply = Property(window, property, type);
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  }

  // Follows the EWMH convention: a client message about window sent to the root with the
  // substructure masks so the window manager gets it. The checked send lets xcb_request_check
  // report a rejected request as an error.
  bool SendToRoot(xcb_window_t window, const char* type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(type);
    size_t i = 0;
    for (uint32_t value : data) event.data.data32[i++] = value;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection_, 0, root_,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::map<std::string, xcb_atom_t> atoms_;
};

// Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Cuts at most max bytes, never inside a UTF-8 character.
std::string CutUtf8(std::string text, size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte, end moves back to
  // the lead byte so the whole character goes. For "abc" plus a two-byte character with max 4,
  // text[4] is a continuation byte, so end becomes 3 and the result is "abc".
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Prefers the UTF-8 _NET_WM_NAME. Otherwise WM_NAME of any 8-bit type is used, taken as is when it
// is typed UTF8_STRING and converted from Latin-1 for every other type.
std::string Title(Connection& x, xcb_window_t window) {
  std::string title = x.Text(window, x.Atom("_NET_WM_NAME"), x.Atom("UTF8_STRING"));
  if (title.empty()) {
    auto reply = x.Property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    if (reply && reply->format == 8) {
      std::string raw(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      static_cast<size_t>(xcb_get_property_value_length(reply.get())));
      title = reply->type == x.Atom("UTF8_STRING") ? raw : Latin1ToUtf8(raw);
    }
  }
  // Anything from the first NUL on is dropped before the length cut.
  const size_t nul = title.find('\0');
  if (nul != std::string::npos) title.resize(nul);
  return CutUtf8(std::move(title), kDesktopWindowTitleMax);
}

// The checks run in this order, and any one of them can exclude the window: no WM_STATE or
// withdrawn, a tool-like window type, skip-taskbar state, a transient owner.
bool Listed(Connection& x, xcb_window_t window) {
  // Shown: the window manager keeps it normal or minimised.
  const std::vector<uint32_t> wmState = x.Longs(window, "WM_STATE", x.Atom("WM_STATE"));
  if (wmState.empty() || wmState[0] == kWmStateWithdrawn) return false;
  for (uint32_t type : x.Longs(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM)) {
    for (const char* tool : kToolTypes) {
      if (type == x.Atom(tool)) return false;
    }
  }
  const xcb_atom_t skip = x.Atom("_NET_WM_STATE_SKIP_TASKBAR");
  for (uint32_t state : x.Longs(window, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
    if (state == skip) return false;
  }
  return x.Longs(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW).empty();
}

// Costs one attributes round trip per child. Only viewable windows count; override-redirect
// windows such as menus and tooltips are left out.
std::vector<xcb_window_t> MappedChildrenOfRoot(Connection& x) {
  std::vector<xcb_window_t> windows;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        x.get(), xcb_get_window_attributes(x.get(), children[i]), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        !attributes->override_redirect) {
      windows.push_back(children[i]);
    }
  }
  return windows;
}

}  // namespace

std::vector<DesktopWindow> ListDesktopWindows(const char* display) {
  std::vector<DesktopWindow> list;
  Connection x(display);
  if (!x.ok()) return list;
  const std::vector<uint32_t> clients = x.Longs(x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
  // Longs is also empty for a client list that exists but is empty or not 32-bit; this second read
  // tells that case apart from a missing list.
  if (clients.empty() && x.Property(x.root(), x.Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    return list;  // a window manager with no windows
  }
  if (clients.empty()) {
    // Without a window manager's list only the transient check applies, since WM_STATE and window
    // types may be absent.
    for (xcb_window_t w : MappedChildrenOfRoot(x)) {
      if (x.Longs(w, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW).empty()) list.push_back({Title(x, w), w});
    }
    return list;
  }
  for (uint32_t w : clients) {
    if (Listed(x, w)) list.push_back({Title(x, w), w});
  }
  return list;
}

bool ShowDesktopWindow(uint32_t window, DesktopWindowShow how, const char* display) {
  Connection x(display);
  if (!x.ok() || window == 0) return false;
  // Used as an existence check: a window that has gone away yields an error and a null reply.
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
  if (!attributes) return false;
  const uint32_t action = how == DesktopWindowShow::kMaximized ? kStateAdd : kStateRemove;
  // The state message is sent only when activation was accepted. Activation data are the source,
  // the current time as timestamp, and 0 for the requester's active window. The state data are the
  // action, both maximised atoms and the source.
  const bool ok = x.SendToRoot(window, "_NET_ACTIVE_WINDOW", {kSourcePager, XCB_CURRENT_TIME, 0}) &&
                  x.SendToRoot(window, "_NET_WM_STATE",
                               {action, x.Atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                x.Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), kSourcePager});
  // Pushes any buffered requests to the server before the destructor disconnects.
  xcb_flush(x.get());
  return ok;
}

}  // namespace platform
