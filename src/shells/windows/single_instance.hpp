#pragma once

#include <functional>
#include <string>

#include "common/result.hpp"
#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// One running instance per user session, keyed on the application identifier: a
// named mutex in the session's namespace, and a message-only window that a second
// launch finds and asks to show the running instance's window. The installer finds
// the same window and asks the instance to quit in order before it replaces its files.
class SingleInstance {
 public:
  enum class Claim { first, second };

  // Both run on the event-loop thread of the running instance: `second_launch` when
  // another launch hands over, `quit_request` when the installer asks it to quit.
  SingleInstance(std::wstring identifier, std::function<void()> second_launch, std::function<void()> quit_request);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance() = default;

  // `first`: this process is the instance. `second`: another one runs; it has been
  // asked to show its window and allowed to take the foreground.
  Result<Claim> claim();

  // Exit: gives up the instance, so a new launch is free to start.
  void release();

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  std::wstring identifier_;
  std::function<void()> second_launch_;
  std::function<void()> quit_request_;
  UINT show_message_;
  UINT quit_message_;
  UniqueHandle mutex_;
  UniqueWindow window_;
};

}  // namespace tarnly::winshell
