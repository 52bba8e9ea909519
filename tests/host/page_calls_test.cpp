// The calls the page makes, read from its one host module (page/src/host.ts), against
// the host's own tables: a call the host does not know fails here, before a user meets
// a promise rejected with "not found".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_surface.hpp"
#include "host/app_info_service.hpp"
#include "host/hotkey_service.hpp"
#include "host/session_service.hpp"
#include "host/updater_service.hpp"
#include "host/window_title_service.hpp"

namespace tarnly::host {
namespace {

// Names passed to the module's two call helpers: invoke<T>('name', …) and action('name', …).
std::vector<std::string> page_calls(const std::string& source) {
  static const std::regex call(R"(\b(?:invoke(?:<[^>()]*>)?|action)\(\s*'([^']+)')");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

// What the host answers: the window commands and the operations of every shell service
// both shells register.
std::set<std::string> host_names() {
  std::set<std::string> names;
  for (const std::string_view name : commands::CommandSurface::names()) names.emplace(name);
  const auto add = [&names](const auto& table) {
    for (const auto& entry : table) names.emplace(entry.name);
  };
  add(AppInfoService::operations);
  add(WindowTitleService::operations);
  add(SessionService::operations);
  add(HotkeyService::operations);
  add(UpdaterService::operations);
  return names;
}

std::vector<std::string> unknown_to_host(const std::string& page_source) {
  const std::set<std::string> known = host_names();
  std::vector<std::string> unknown;
  for (const std::string& name : page_calls(page_source))
    if (!known.contains(name)) unknown.push_back(name);
  return unknown;
}

TEST(PageCalls, EveryCallOfThePageIsKnownToTheHost) {
  std::ifstream file(TARNLY_PAGE_HOST_MODULE);
  ASSERT_TRUE(file) << "cannot read " << TARNLY_PAGE_HOST_MODULE;
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Every window command and shell operation the page uses: a reading that found few
  // would prove nothing.
  EXPECT_GE(page_calls(source).size(), 20U);
  EXPECT_EQ(unknown_to_host(source), std::vector<std::string>{});
}

// The reading finds calls of either helper, in any layout, and names the unknown ones.
TEST(PageCalls, AnUnknownCallIsNamed) {
  const struct {
    const char* page;
    std::vector<std::string> unknown;
  } cases[] = {
      {"listWindows: () => invoke<WindowInfo[]>('list_windows'),", {}},
      {"hide: (id) => action('hide_windw', { id }),", {"hide_windw"}},
      {"n: (p) => invoke<number>(\n      'show_program_window', { p }),", {"show_program_window"}},
      {"t: (title) => action('shell:window.set_titel', { title }),", {"shell:window.set_titel"}},
      {"c: (t) => invoke<UpdateOffer | null>('shell:updater.check', { t }),", {}},
      {"v: () => invoke<unknown>('shell:app.version'),\nw: () => invoke<unknown>('List_windows'),", {"List_windows"}},
  };
  for (const auto& c : cases) EXPECT_EQ(unknown_to_host(c.page), c.unknown) << c.page;
}

}  // namespace
}  // namespace tarnly::host
