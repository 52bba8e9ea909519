#pragma once

// GLib and GIO objects owned by RAII (Linux builds only).

#include <gio/gio.h>

#include <memory>

namespace tarnly::glib {

// Frees with `Free`; a null pointer is left alone (several GLib frees warn on null).
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

using ContextPtr = std::unique_ptr<GMainContext, Freer<GMainContext, g_main_context_unref>>;
using LoopPtr = std::unique_ptr<GMainLoop, Freer<GMainLoop, g_main_loop_unref>>;
using VariantPtr = std::unique_ptr<GVariant, Freer<GVariant, g_variant_unref>>;
using VariantIterPtr = std::unique_ptr<GVariantIter, Freer<GVariantIter, g_variant_iter_free>>;
using ErrorPtr = std::unique_ptr<GError, Freer<GError, g_error_free>>;
using NodePtr = std::unique_ptr<GDBusNodeInfo, Freer<GDBusNodeInfo, g_dbus_node_info_unref>>;
using SourcePtr = std::unique_ptr<GSource, Freer<GSource, g_source_unref>>;
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ConnectionPtr = ObjectPtr<GDBusConnection>;
using InvocationPtr = ObjectPtr<GDBusMethodInvocation>;

}  // namespace tarnly::glib
