#pragma once
// Owners for GLib memory and the one way this backend connects to a signal.
#include <glib-object.h>

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "support/handle.h"

namespace shell::gtk {

template <class T>
void unref_object(T* p) noexcept {
  g_object_unref(p);
}
inline void free_chars(gchar* p) noexcept { g_free(p); }
inline void unref_bytes(GBytes* p) noexcept { g_bytes_unref(p); }

template <class T>
using GPtr = support::handle<T*, unref_object<T>>;
using GCharPtr = support::handle<gchar*, free_chars>;
using GBytesPtr = support::handle<GBytes*, unref_bytes>;

// Bytes that own the text, without copying it.
GBytes* owned_bytes(std::string text);

// Says on stderr that a callback from GLib threw; no exception may unwind through C frames.
void report_callback_exception(const char* where, std::exception_ptr error) noexcept;

// Runs fn and keeps any exception on this side of the C boundary (then returns R{}).
template <class Fn, class... Args>
auto call_guarded(const char* where, Fn& fn, Args&&... args) noexcept -> decltype(fn(std::forward<Args>(args)...)) {
  using R = decltype(fn(std::forward<Args>(args)...));
  try {
    return fn(std::forward<Args>(args)...);
  } catch (...) {
    report_callback_exception(where, std::current_exception());
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

template <class Sig>
struct Signal;

// The handler's signature without the trailing user data, e.g.
// connect<gboolean(GtkWidget*, GdkEvent*)>(window, "delete-event", [](GtkWidget*, GdkEvent*) { ... }).
// The closure owns the function; GLib frees it when the handler goes with its object.
template <class R, class... Args>
struct Signal<R(Args...)> {
  struct Slot {
    const char* name;
    std::function<R(Args...)> fn;
  };
  static R invoke(Args... args, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    return call_guarded(slot->name, slot->fn, args...);
  }
  static void release(gpointer data, GClosure*) { delete static_cast<Slot*>(data); }
};

// `signal` must be a string literal (it names the handler in error reports).
template <class Sig, class F>
gulong connect(gpointer instance, const char* signal, F&& fn) {
  using S = Signal<Sig>;
  auto* slot = new typename S::Slot{signal, std::forward<F>(fn)};
  return g_signal_connect_data(instance, signal, G_CALLBACK(&S::invoke), slot, &S::release, GConnectFlags(0));
}

}  // namespace shell::gtk
