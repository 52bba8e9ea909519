#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnly::engine::kwin {

// The way into a KDE Plasma (KWin) session, shared by the window backend and the key
// grabs: a script written for this run and loaded into KWin, which polls this object over
// the session bus for commands (an interface of our own that only KWin's connection may
// call) and tells it of presses and new windows. The script puts back what it changed and
// lets its shortcuts go by itself once this object's bus connection is gone, so a killed
// app leaves nothing behind. Safe to call from any thread.
class KwinBridge {
 public:
  struct Options {
    // Where the script is written; it is replaced on every start.
    std::filesystem::path script_file;
    // How long one call waits for the script before it counts as failed.
    std::chrono::milliseconds answer_limit = std::chrono::seconds(10);
    // How long the script's poll is held without work before it is answered empty;
    // KWin gives up on a call after 25 s.
    std::chrono::milliseconds idle_answer = std::chrono::seconds(15);
    // The name KWin knows the script by begins so; the connection's unique name follows,
    // so that each run (the app's, the guardian's) has a script of its own.
    std::string plugin_name = "com.plover.tarnly";
    // The script's text with its %…% marks: the shipped one (bridge_script.js), or a
    // variant a test gives to see how a failing script is told.
    std::string_view script_text;
  };

  // Connects, loads the script and waits for its first call.
  explicit KwinBridge(Options options);
  KwinBridge(const KwinBridge&) = delete;
  KwinBridge& operator=(const KwinBridge&) = delete;
  // Unloads the script.
  ~KwinBridge();

  // Why the script cannot be reached; empty once it answers.
  [[nodiscard]] std::string failure() const;

  // Runs one command in the script: its answer, or nullopt when it did not answer or
  // failed.
  std::optional<nlohmann::json> call(nlohmann::json command);
  // A command whose answer is `true`.
  bool done(nlohmann::json command);

  // KWin's global shortcut `keys` (Qt's text: "Ctrl+Alt+H") under `name`, unique to this
  // run; `title` is what KWin's settings show. False when KWin refused it. A key taken by
  // another shortcut is bound without keys (see kglobalaccel).
  bool bind_shortcut(const std::string& name, const std::string& title, const std::string& keys);
  // Lets a bound name go (KWin forgets it); false when it was not bound.
  bool unbind_shortcut(const std::string& name);

  // Called on the bridge's own thread, which they must neither hold up nor call the
  // bridge from: with a bound name on each press, and with a new application window's
  // number.
  void on_shortcut(std::function<void(const std::string& name)> pressed);
  void on_window_added(std::function<void(std::uint64_t window)> added);

  // The unique name of this bridge's bus connection, which the script watches.
  [[nodiscard]] std::string bus_name() const;
  // The name KWin knows this bridge's script by.
  [[nodiscard]] std::string plugin_name() const;
  // Whether KWin has a script loaded under `plugin_name`.
  bool script_loaded(const std::string& plugin_name);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether KWin runs this session: its name has an owner on the session bus.
bool kwin_session();

// Where the app's scripts for KWin are written: its folder in the user's state folder.
std::filesystem::path script_folder();

}  // namespace tarnly::engine::kwin
