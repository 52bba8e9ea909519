#include "shells/gtk/single_instance.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "shell_config.hpp"

namespace tarnly::shell {

SingleInstance::SingleInstance(Hooks hooks) : hooks_(std::move(hooks)) {
  const std::string identifier(config::identity.identifier);
  application_.reset(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // Lets the desktop session's end reach us as an ordinary quit.
  g_object_set(application_.get(), "register-session", TRUE, nullptr);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(application_.get(), "shutdown", G_CALLBACK(on_shutdown), this);
}

SingleInstance::~SingleInstance() { g_signal_handlers_disconnect_by_data(application_.get(), this); }

bool SingleInstance::claim() {
  GErrorSlot error;
  if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out()))
    throw std::runtime_error("building the application failed: " + error.message());
  if (!g_application_get_is_remote(G_APPLICATION(application_.get()))) return true;
  // Hands the launch to the running instance, which shows its window. In a remote
  // instance run() only forwards the activation and returns at once.
  g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
  return false;
}

int SingleInstance::run() {
  // The first activation starts the app; the window keeps the application alive
  // while hidden, and the hold keeps it alive before the window exists.
  g_application_hold(G_APPLICATION(application_.get()));
  // Command-line arguments are not ours to interpret (a WebDriver adds its own).
  return g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
}

void SingleInstance::quit() { g_application_quit(G_APPLICATION(application_.get())); }

void SingleInstance::release() {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
  if (bus == nullptr) return;
  const std::string identifier(config::identity.identifier);
  GErrorSlot error;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error.out());
  if (answer == nullptr) {
    g_warning("releasing the app's bus name failed: %s", error.message().c_str());
    return;
  }
  g_variant_unref(answer);
}

void SingleInstance::on_activate(GApplication*, gpointer self) {
  auto& instance = *static_cast<SingleInstance*>(self);
  if (!instance.started_) {
    instance.started_ = true;
    instance.hooks_.ready();
  } else {
    instance.hooks_.second_launch();
  }
}

void SingleInstance::on_shutdown(GApplication*, gpointer self) {
  auto& instance = *static_cast<SingleInstance*>(self);
  if (instance.started_) instance.hooks_.exit();
}

}  // namespace tarnly::shell
