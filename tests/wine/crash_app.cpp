// Stands in for the app on Windows while its shell is built elsewhere: the engine with
// its journal and guardian, exactly as the app starts them. Its arguments are window
// ids: the first is made translucent, the second pinned, the third hidden. It then
// waits until it is killed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "engine/backends/windows/win32_backend.hpp"
#include "engine/engine.hpp"
#include "recovery/recovery.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  tarnly::engine::windows::Win32Backend backend;
  tarnly::engine::OpacityState state;
  std::uint32_t restored = 0;
  const auto protection = tarnly::recovery::Protection::start(backend, state.journal, restored);
  if (!protection) return 3;
  const auto id = [&](int i) { return tarnly::engine::parse_window_id(argv[i]).value_or(0); };
  if (!tarnly::engine::set_window_opacity(backend, state, id(1), 35).ok()) return 4;
  if (!tarnly::engine::set_window_topmost(backend, state, id(2), true).ok()) return 5;
  if (!tarnly::engine::hide_window(backend, state, id(3)).ok()) return 6;
  std::puts("changed");
  std::fflush(stdout);
  Sleep(INFINITE);
}
