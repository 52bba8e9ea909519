/*
 * Answers the page's calls to set the window title and to change global hotkeys. Each table entry
 * ties an operation name to a member function, which checks its text argument first, does the work
 * and gives one reply: null on success, a Failure otherwise. Hotkey presses travel the other way,
 * from GlobalHotkeys through the event sink to the page.
 */
#include "shells/windows/app_services.hpp"

#include <exception>
#include <utility>

namespace tarnly::winshell {

const std::array<host::Operation<WindowTitleService>, 1> WindowTitleService::operations{{
    {"shell:window.set_title",
     [](WindowTitleService& service, const host::Arguments& in, host::Reply reply) {
       service.set_title(in, std::move(reply));
     }},
}};

void WindowTitleService::set_title(const host::Arguments& in, host::Reply reply) {
  const auto title = in.text("title");
  if (!title) return reply(title.failure());
  if (!set_title_(widen(*title))) return reply(Failure{"the window main does not exist"});
  reply(nullptr);
}

const std::array<host::Operation<HotkeyService>, 2> HotkeyService::operations{{
    {"shell:global_shortcut.register",
     [](HotkeyService& service, const host::Arguments& in, host::Reply reply) {
       service.change(true, in, std::move(reply));
     }},
    {"shell:global_shortcut.unregister",
     [](HotkeyService& service, const host::Arguments& in, host::Reply reply) {
       service.change(false, in, std::move(reply));
     }},
}};

HotkeyService::HotkeyService(host::EventSink events)
    : events_(std::move(events)), unavailable_{"Global hotkeys are unavailable: the application has not started."} {}

// A throwing constructor leaves hotkeys_ empty on a first start, and its reason replaces the
// not-started text, so later calls to change() answer with the real cause.
Result<Done> HotkeyService::start() {
  try {
    // RegisterHotKey gives presses only: there is no release to send.
    hotkeys_ = std::make_unique<GlobalHotkeys>([this](const std::string& accelerator) {
      events_("global-shortcut", {{"shortcut", accelerator}, {"state", "Pressed"}});
    });
  } catch (const std::exception& error) {
    unavailable_ = Failure{std::string("Global hotkeys are unavailable: ") + error.what()};
    return unavailable_;
  }
  return Done{};
}

void HotkeyService::change(bool register_it, const host::Arguments& in, host::Reply reply) {
  const auto shortcut = in.text("shortcut");
  if (!shortcut) return reply(shortcut.failure());
  if (!hotkeys_) return reply(unavailable_);
  const auto changed =
      register_it ? hotkeys_->register_accelerator(*shortcut) : hotkeys_->unregister_accelerator(*shortcut);
  if (!changed) return reply(changed.failure());
  reply(nullptr);
}

// The registrations go while their owner still exists. Once hotkeys_ is empty, change() refuses
// calls, and a second shut_down() does nothing.
void HotkeyService::shut_down() {
  if (hotkeys_) hotkeys_->unregister_all();
  hotkeys_.reset();
}

}  // namespace tarnly::winshell
