/*
 * Carries work from other threads to the thread that owns GLib's default main context, and can
 * block the caller until it has run. The `closed` flag, which close() sets for good, turns late
 * work into a no-op and wakes the waiters. It lives in shared state that queued work co-owns, so
 * that work may outlast the UiThread.
 */
#include "shells/gtk/ui_thread.hpp"

#include <utility>

namespace tarnly::shell {
namespace {

struct Posted {
  std::function<void()> work;
  std::shared_ptr<void> keep_alive;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->work();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { std::default_delete<Posted>{}(static_cast<Posted*>(data)); }

}  // namespace

UiThread::UiThread() : context_(g_main_context_default()), shared_(std::make_shared<Shared>()) {}

UiThread::~UiThread() { close(); }

bool UiThread::is_current() const { return g_main_context_is_owner(context_) != FALSE; }

// GLib calls the work at once, before post() returns, when the caller already owns the context.
void UiThread::post(std::function<void()> work) {
  auto shared = shared_;
  auto guarded = [shared, work = std::move(work)] {
    {
      // The lock ends before work() runs, because run_and_wait's closure takes the same
      // non-recursive mutex.
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
    }
    work();
  };
  auto posted = std::make_unique<Posted>(Posted{std::move(guarded), shared});
  // The source owns `posted` from here on and frees it on the loop (or when dropped).
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_posted, posted.release(), free_posted);
}

bool UiThread::run_and_wait(const std::function<void()>& work) {
  // Waiting here would block the very thread that has to run the work.
  if (is_current()) {
    work();
    return true;
  }
  struct Waiter {
    bool done = false;
    bool ran = false;
  };
  auto waiter = std::make_shared<Waiter>();
  auto shared = shared_;
  post([shared, waiter, &work] {
    work();  // `work` outlives this: the caller waits until `done` or closed
    std::lock_guard lock(shared->mutex);
    waiter->done = waiter->ran = true;
    shared->changed.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [&] { return waiter->done || shared->closed; });
  return waiter->ran;
}

void UiThread::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->changed.notify_all();
}

}  // namespace tarnly::shell
