// Random command names and argument objects through the decoder, the id parser and
// the engine on the in-memory desktop. Input: a first line naming the command (or a
// byte choosing one of the real names), the rest a JSON argument object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command_surface.hpp"
#include "engine/engine.hpp"
#include "engine/text.hpp"
#include "engine/window_id.hpp"
#include "fake_desktop.hpp"

using tarnly::commands::CommandSurface;
using tarnly::commands::TrayLabels;
using tarnly::testing::FakeDesktop;
using tarnly::testing::FakeWindow;

namespace {

class SilentTray final : public TrayLabels {
 public:
  tarnly::Result<tarnly::Done> relabel(const std::string&, const std::string&, const std::string&) override {
    return tarnly::Done{};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string command(input.substr(0, newline));
  const std::string_view rest = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  if (command.size() == 1) {
    command = std::string(tarnly::commands::CommandSurface::names()[static_cast<unsigned char>(command[0]) %
                                                                    tarnly::commands::CommandSurface::names().size()]);
  }

  FakeDesktop desktop;
  desktop.set_program(100, "C:\\Apps\\Tool.exe");
  desktop.add(FakeWindow{.title = u"Tool", .process_id = 100});
  desktop.add(FakeWindow{.title = u"\u0130\u03A3", .process_id = 100, .opacity_unreadable = true});
  desktop.add(FakeWindow{.title = std::u16string(600, u'x'), .process_id = 7});
  tarnly::engine::WindowChanges state;
  SilentTray tray;
  CommandSurface surface(desktop, state, &tray);

  const auto args = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
  for (int round = 0; round < 2; ++round) {
    const auto answer = surface.dispatch(command, args.is_discarded() ? nlohmann::json(nullptr) : args);
    // What the bridge sends back must always serialise.
    (void)(answer.ok() ? answer.value().dump() : nlohmann::json(answer.text()).dump());
  }

  (void)tarnly::engine::parse_window_id(input);
  (void)tarnly::text::to_lower(input);
  (void)tarnly::text::utf8_to_utf16(input);
  tarnly::engine::restore_all(desktop, state);
  return 0;
}
