/*
 * Ties GLib and cairo objects to C++ lifetimes. The deleters plug into std::unique_ptr, so a
 * handle takes over a reference the caller already owns, while ref_object first adds one for a
 * pointer that is only borrowed. GErrorSlot and SignalConnection do the same for an error filled
 * in by a C call and for a signal handler's id.
 */
#pragma once

// Owning handles for GLib-family objects, so every native handle is released by RAII.

#include <cairo.h>
#include <glib-object.h>

#include <memory>
#include <string>

#include "common/glib_source.hpp"

namespace tarnly::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Takes over one reference (use `ref_object` to add one to a borrowed pointer).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// For a pointer that somebody else owns: wrapping it directly in GObjectPtr would release a
// reference that was never taken. Null gives an empty handle.
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

// Collects a GError out-parameter: `GErrorSlot error; f(..., error.out()); if (error) …`.
class GErrorSlot {
 public:
  // GLib expects the slot to be empty when a call starts, and nothing here clears it between
  // calls, so use a new GErrorSlot for each call that may fail.
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  [[nodiscard]] std::string message() const { return raw_ != nullptr ? raw_->message : std::string(); }
  // False when no error was set, as g_error_matches accepts null.
  [[nodiscard]] bool matches(GQuark domain, gint code) const { return g_error_matches(raw_, domain, code) != FALSE; }
  ~GErrorSlot() { GErrorFree{}(raw_); }
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

 private:
  GError* raw_ = nullptr;
};

// A signal connection that is disconnected when the handle goes away.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
  // The source's id becomes 0, so its destructor does not disconnect the handler that now belongs
  // to this handle.
  SignalConnection(SignalConnection&& other) noexcept : instance_(other.instance_), id_(other.id_) { other.id_ = 0; }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      // The handler held so far is disconnected first; once its id is overwritten nothing could
      // remove it.
      disconnect();
      instance_ = other.instance_;
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  // An id of 0 means no connection, as GLib's handler ids are greater than zero. Resetting it
  // makes a second call, or the destructor after an explicit call, do nothing.
  void disconnect() {
    if (id_ != 0 && G_IS_OBJECT(instance_)) g_signal_handler_disconnect(instance_, id_);
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace tarnly::shell
