/*
 * Builds the shell's fixed data on a short-lived thread and hands it to the caller.
 * build_context_on_big_stack sets the stack size, starts run_job with a Job on its own stack
 * frame, and joins. run_job stores either the finished context or the exception in that Job, so a
 * failure on the thread is thrown again on the calling one.
 */
#include "shells/gtk/context.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell_config.hpp"
#include "shells/gtk/app_icon.hpp"

namespace tarnly::shell {
namespace {

// The error text in build_context_on_big_stack spells this size out as 8MiB, so the two change
// together.
constexpr std::size_t context_stack_size = std::size_t{8} * 1024 * 1024;

AppContext build_context() {
  AppContext context{page_files::page_file_table, load_app_icon()};
  if (page_files::find_page_file(context.page_files, config::page_host, config::main_window.entry_path) == nullptr)
    throw std::runtime_error("the page files have no " + std::string(config::main_window.entry_path));
  return context;
}

// After run_job ends, one of the two is set: the context on success, the exception otherwise.
struct Job {
  std::optional<AppContext> context;
  std::exception_ptr failure;
};

void* run_job(void* data) {
  auto& job = *static_cast<Job*>(data);
  try {
    // An exception that left the thread's function would end the process, so whatever is thrown is
    // carried back in the Job.
    job.context = build_context();
  } catch (...) {
    job.failure = std::current_exception();
  }
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attributes_) == 0; }
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  pthread_attr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

// The pointers are borrowed: they stay valid only while this context's icons do, and the caller
// must not unref them.
std::vector<GdkPixbuf*> AppContext::icon_list() const {
  std::vector<GdkPixbuf*> list;
  for (const auto& icon : icons) list.push_back(icon.get());
  return list;
}

GdkPixbuf* AppContext::tray_image() const {
  // The largest size; the tray scales it to its slot.
  return icons.empty() ? nullptr : icons.back().get();
}

AppContext build_context_on_big_stack() {
  ThreadAttributes attributes;
  pthread_t thread{};
  Job job;
  if (attributes.get() == nullptr || pthread_attr_setstacksize(attributes.get(), context_stack_size) != 0 ||
      pthread_create(&thread, attributes.get(), run_job, &job) != 0)
    throw std::runtime_error("unable to create thread with 8MiB stack");
  // The join must come before the Job is read or goes out of scope, since the thread writes to it
  // through a plain pointer.
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return std::move(*job.context);
}

}  // namespace tarnly::shell
