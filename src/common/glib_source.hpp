#pragma once

// A GLib main-loop source owned by RAII (Linux builds only: GLib runs their event loop).

#include <glib.h>

namespace tarnly {

// A GLib source (timeout, idle call, unix signal, fd watch) removed when the handle goes away.
class SourceHandle {
 public:
  SourceHandle() = default;
  explicit SourceHandle(guint id) : id_(id) {}
  SourceHandle(SourceHandle&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  SourceHandle& operator=(SourceHandle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  SourceHandle(const SourceHandle&) = delete;
  SourceHandle& operator=(const SourceHandle&) = delete;
  ~SourceHandle() { reset(); }

  void reset() {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }
  // The source has removed itself (its callback answered G_SOURCE_REMOVE).
  void forget() { id_ = 0; }
  [[nodiscard]] bool active() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

}  // namespace tarnly
