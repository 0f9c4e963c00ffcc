/*
 * Closes the top-level X11 windows whose title contains the given text and whose owning process is
 * named like a Chrome or Chromium browser. It opens the display named by $DISPLAY and lists
 * windows from the window manager's _NET_CLIENT_LIST, or else the root's children. For each window
 * it reads _NET_WM_NAME (falling back to WM_NAME) and _NET_WM_PID, then checks /proc/<pid>/comm.
 * Each match gets a close request: through the window manager when it advertises
 * _NET_CLOSE_WINDOW, otherwise directly as WM_DELETE_WINDOW. Without a display nothing happens and
 * nothing is reported.
 */
#include "platform/automation_windows.h"

#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "support/fs.h"

// Xlib defines macros such as Status and None: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct XFreer {
  void operator()(unsigned char* p) const {
    if (p) XFree(p);
  }
};

// One window property's raw data and item format (8, 16 or 32 bits); empty when missing.
struct Property {
  // Owns the buffer Xlib allocated, so every return path frees it with XFree.
  std::unique_ptr<unsigned char, XFreer> data;
  int format = 0;
  unsigned long count = 0;
};

Property read_property(Display* d, Window w, Atom prop, Atom type) {
  Property p;
  Atom actual = None;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  // The length is counted in 32-bit units, so at most 1 << 16 of them are read; nothing is
  // deleted, and the requested type must match for data to come back.
  if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &p.format, &p.count, &after, &raw) == Success)
    p.data.reset(raw);
  return p;
}

std::vector<unsigned long> property_longs(Display* d, Window w, Atom prop, Atom type) {
  auto p = read_property(d, w, prop, type);
  if (!p.data || p.format != 32) return {};
  // Xlib hands format-32 items back as C longs whatever the width of long, so they are read as
  // unsigned long and not as 32-bit values.
  auto* items = reinterpret_cast<unsigned long*>(p.data.get());
  return {items, items + p.count};
}

std::string property_text(Display* d, Window w, Atom prop, Atom type) {
  auto p = read_property(d, w, prop, type);
  if (!p.data || p.format != 8) return {};
  return std::string(reinterpret_cast<char*>(p.data.get()), p.count);
}

bool is_chrome_process(unsigned long pid) {
  auto comm = support::read_file(fmt::format("/proc/{}/comm", pid));
  if (!comm) return false;
  std::string name = *comm;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  for (const char* known : {"chrome", "chromium", "chromium-browser", "google-chrome", "chrome-linux"})
    if (name == known) return true;
  return false;
}

void top_level_windows(Display* d, Window root, Atom client_list, std::vector<Window>& out) {
  for (unsigned long w : property_longs(d, root, client_list, XA_WINDOW)) out.push_back(static_cast<Window>(w));
  // A non-empty client list is taken as complete; the tree query runs only when it is empty.
  if (!out.empty()) return;
  // No window manager keeps a client list: the root's children are the top-level windows.
  Window parent = 0, root_ret = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_ret, &parent, &children, &n) && children) {
    out.assign(children, children + n);
    XFree(children);
  }
}

}  // namespace

void close_automation_windows(std::string_view title_part) {
  const char* name = std::getenv("DISPLAY");
  // An unset or empty DISPLAY means there is no X session to search, so the call quietly does
  // nothing.
  if (!name || !*name) return;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return;
  Display* d = display.get();
  // A window that vanishes mid-scan must not end the program.
  auto old_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window root = DefaultRootWindow(d);
  Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom net_close = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);

  bool wm_closes = false;
  // wm_closes becomes true only when the root's _NET_SUPPORTED list names _NET_CLOSE_WINDOW.
  for (unsigned long a : property_longs(d, root, supported, XA_ATOM)) wm_closes |= (a == net_close);

  std::vector<Window> windows;
  top_level_windows(d, root, client_list, windows);
  for (Window w : windows) {
    std::string title = property_text(d, w, wm_name, utf8);
    if (title.empty()) title = property_text(d, w, XA_WM_NAME, XA_STRING);
    if (title.find(title_part) == std::string::npos) continue;
    auto pids = property_longs(d, w, wm_pid, XA_CARDINAL);
    // Only the first pid is checked; a window without _NET_WM_PID is never closed.
    if (pids.empty() || !is_chrome_process(pids[0])) continue;

    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.format = 32;
    if (wm_closes) {
      // Through the window manager, as a pager would ask (source indication 2).
      ev.xclient.window = w;
      ev.xclient.message_type = net_close;
      ev.xclient.data.l[0] = CurrentTime;
      ev.xclient.data.l[1] = 2;
      // Sent to the root with the substructure masks, so the window manager, which selects those,
      // receives it and closes the window.
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      ev.xclient.window = w;
      ev.xclient.message_type = protocols;
      ev.xclient.data.l[0] = static_cast<long>(delete_window);
      ev.xclient.data.l[1] = CurrentTime;
      // Sent to the window alone with no mask, so only its owner sees it and decides whether to
      // close.
      XSendEvent(d, w, False, NoEventMask, &ev);
    }
  }
  // Waits until the server has processed the requests, so errors from windows that vanished arrive
  // while the silent handler is still installed.
  XSync(d, False);
  XSetErrorHandler(old_handler);
}

}  // namespace platform
