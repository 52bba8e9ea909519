/*
 * Registers accelerators as Windows hotkeys on a message-only window and reports their presses
 * through a callback. Each registration takes a number from next_id_ and is stored under its text
 * in registrations_. WM_HOTKEY brings that number back, and handle() searches the map for the text
 * that belongs to it. Windows posts the message to the thread that made the window, so that thread
 * must run a message loop.
 */
#include "hotkeys/windows_hotkeys.hpp"

#include <array>
#include <charconv>
#include <stdexcept>

namespace tarnly::hotkeys {
namespace {

constexpr wchar_t class_name[] = L"TarnlyHotkeyWindow";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Set-1 scan codes of the letter keys A..Z and the digit keys 1..9, 0 on a US keyboard.
constexpr std::array<UINT, 26> letter_scan_codes{0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Indexed by the digit's value, so the entry for 0 comes first although its key sits to the right
// of the 9.
constexpr std::array<UINT, 10> digit_scan_codes{0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// On a French layout "Q" has scan code 0x10, which maps to the virtual key of A: the same physical
// key under another letter. A result of 0 means the layout has no key there, and the US virtual
// key stands in.
UINT key_at(UINT scan_code, UINT us_virtual_key) {
  const UINT mapped = MapVirtualKeyW(scan_code, MAPVK_VSC_TO_VK);
  return mapped != 0 ? mapped : us_virtual_key;
}

}  // namespace

WinHotkey to_win_hotkey(const Accelerator& accelerator) {
  WinHotkey hotkey;
  // Without this flag a held key would send WM_HOTKEY again at each keyboard repeat.
  hotkey.modifiers = MOD_NOREPEAT;
  if ((accelerator.modifiers & modifier_ctrl) != 0) hotkey.modifiers |= MOD_CONTROL;
  if ((accelerator.modifiers & modifier_alt) != 0) hotkey.modifiers |= MOD_ALT;
  if ((accelerator.modifiers & modifier_shift) != 0) hotkey.modifiers |= MOD_SHIFT;
  const std::string& key = accelerator.key_name;
  if (key == "Space") {
    hotkey.virtual_key = VK_SPACE;
  } else if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
    const auto index = static_cast<std::size_t>(key[0] - 'A');
    hotkey.virtual_key = key_at(letter_scan_codes[index], static_cast<UINT>(key[0]));
  } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    const auto index = static_cast<std::size_t>(key[0] - '0');
    hotkey.virtual_key = key_at(digit_scan_codes[index], static_cast<UINT>(key[0]));
  } else if (key.size() >= 2 && key[0] == 'F') {
    unsigned number = 0;
    // Reads the digits after the F: "F12" gives 12 and so VK_F1 + 11, which is VK_F12. The single
    // letter "F" was already taken by the letter branch.
    std::from_chars(key.data() + 1, key.data() + key.size(), number);
    // The grammar admits F1..F24 only.
    hotkey.virtual_key = VK_F1 + (number - 1);
  }
  return hotkey;
}

WindowsHotkeys::WindowsHotkeys(Pressed pressed) : pressed_(std::move(pressed)) {
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<WindowsHotkeys>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = class_name;
  if (!ensure_window_class(description)) throw std::runtime_error("the hotkey window class cannot be registered");
  window_.reset(
      CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this));
  if (!window_) throw std::runtime_error("the hotkey window cannot be created");
}

// window_ is a member and still exists while this body runs, as UnregisterHotKey needs it.
WindowsHotkeys::~WindowsHotkeys() { unregister_all(); }

Result<Done> WindowsHotkeys::register_accelerator(std::string_view text) {
  const auto parsed = parse_accelerator(text);
  if (!parsed) return parsed.failure();
  if (registrations_.contains(text)) return Done{};
  const WinHotkey hotkey = to_win_hotkey(*parsed);
  // A refused registration uses up its number too; the gap does no harm, since the numbers only
  // have to differ.
  const int id = next_id_++;
  if (RegisterHotKey(window_.get(), id, hotkey.modifiers, hotkey.virtual_key) == FALSE) {
    // Read at once, before another call can overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
      return Failure{"The hotkey " + quoted(text) + " is already in use by another program."};
    return Failure{"The hotkey " + quoted(text) + " could not be registered (error " + std::to_string(error) + ")."};
  }
  registrations_.emplace(std::string(text), id);
  return Done{};
}

Result<Done> WindowsHotkeys::unregister_accelerator(std::string_view text) {
  const auto found = registrations_.find(text);
  if (found == registrations_.end()) return Failure{"The hotkey " + quoted(text) + " is not registered."};
  // Comes before the erase, which destroys the id it reads.
  UnregisterHotKey(window_.get(), found->second);
  registrations_.erase(found);
  return Done{};
}

void WindowsHotkeys::unregister_all() {
  for (const auto& [text, id] : registrations_) UnregisterHotKey(window_.get(), id);
  registrations_.clear();
}

LRESULT WindowsHotkeys::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_HOTKEY) {
    const auto id = static_cast<int>(wparam);
    for (const auto& [text, registered] : registrations_) {
      if (registered == id) {
        // A copy: the handler may unregister this very hotkey.
        const std::string accelerator = text;
        // The loop must end after this call, because a handler that unregisters the hotkey erases
        // the entry the loop stands on.
        if (pressed_) pressed_(accelerator);
        break;
      }
    }
    // Also reached when no entry has the id, as for a press still queued when its hotkey was
    // unregistered.
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tarnly::hotkeys
