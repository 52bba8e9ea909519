/*
 * Grabs hotkeys on the X root window over its own XCB connection and reports their presses and
 * releases to a handler. Registering parses the text, reads the current keymap to find the key
 * code and modifier masks, and grabs the key once per combination of lock keys. The owner waits on
 * the descriptor and calls dispatch(), which feeds key events to handle(). Waiting for a reply can
 * pull events into XCB's own queue, so these are moved to `pending_` and handled before newer
 * ones. `held_` pairs each reported press with its release.
 */
#include "hotkeys/global_hotkeys.hpp"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

// The XKB header names a member "explicit", a C++ keyword.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace tarnly::hotkeys {
namespace {

template <class T>
struct FreeDeleter {
  void operator()(T* pointer) const {
    std::free(pointer);
  }  // NOLINT(cppcoreguidelines-no-malloc): XCB allocates with malloc
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

// The X server's answer to a key grab that another client already holds.
constexpr std::uint8_t x_error_bad_access = 10;

constexpr std::uint32_t keysym_alt_l = 0xffe9;
constexpr std::uint32_t keysym_alt_r = 0xffea;
constexpr std::uint32_t keysym_num_lock = 0xff7f;
constexpr std::uint32_t keysym_scroll_lock = 0xff14;

// Modifier bits that take part in matching; pointer-button bits in a key event's state
// never count.
constexpr std::uint16_t all_key_modifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                            XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                            XCB_MOD_MASK_5;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Every combination of the lock masks, starting with none.
std::vector<std::uint16_t> lock_combinations(std::uint16_t lock_mask) {
  // Each lock bit doubles the list. For a mask of 0x12 it grows from {0} to {0, 0x02} and then to
  // {0, 0x02, 0x10, 0x12}.
  std::vector<std::uint16_t> combinations{0};
  // Shifting the highest bit out gives 0, which the first test catches; without it a mask with
  // that bit set would loop forever.
  for (std::uint16_t bit = 1; bit != 0 && bit <= lock_mask; bit = static_cast<std::uint16_t>(bit << 1U)) {
    if ((lock_mask & bit) == 0) continue;
    // The count is fixed before the loop because the vector grows inside it, and indices stay
    // valid when it reallocates.
    const auto count = combinations.size();
    for (std::size_t index = 0; index < count; ++index) {
      combinations.push_back(static_cast<std::uint16_t>(combinations[index] | bit));
    }
  }
  return combinations;
}

std::string_view key_name_text(const xcb_xkb_key_name_t& name) {
  // XKB names fill a fixed four-byte field without a terminator when all four are used, as in
  // "AC06", so the length has to be bounded.
  return {name.name, strnlen(name.name, sizeof name.name)};
}

}  // namespace

// Everything that touches XCB; GlobalHotkeys forwards to it.
struct GlobalHotkeys::State {
  struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;
  using Event = XcbPtr<xcb_generic_event_t>;

  // A registered hotkey and the exact grabs made for it.
  struct Registration {
    std::string text;
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;                  // X modifier mask without lock keys
    std::vector<std::uint16_t> grabbed_variants;  // modifiers | lock combination
  };

  // The X modifier masks that differ between keymaps.
  struct ModifierMasks {
    // Mod1 stands when the maps cannot be read or no modifier carries an Alt key; 0 for a lock key
    // means that it has no bit to ignore.
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t num_lock = 0;
    std::uint16_t scroll_lock = 0;
  };

  State(Connection connection, xcb_window_t root, HotkeyHandler handler)
      : connection_(std::move(connection)), root_(root), handler_(std::move(handler)) {
    // Needs the open connection, so it runs after the member initializers.
    masks_ = read_modifier_masks();
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The body runs before the members are destroyed, so the connection is still open. XCB buffers
    // requests, hence the flush.
    for (const auto& registration : registrations_) ungrab(registration);
    xcb_flush(connection_.get());
  }

  std::optional<std::string> connection_problem() const;
  ModifierMasks read_modifier_masks() const;
  std::optional<std::uint8_t> keycode_for(const Accelerator& accelerator) const;
  std::uint16_t ignored_lock_mask() const;
  Result<Done> register_accelerator(std::string_view text);
  Result<Done> unregister_accelerator(std::string_view text);
  void ungrab(const Registration& registration);
  void keep_queued_events();
  bool dispatch();
  void handle(const xcb_generic_event_t& event);

  Connection connection_;
  xcb_window_t root_;
  HotkeyHandler handler_;
  ModifierMasks masks_;
  std::vector<Registration> registrations_;
  // An entry exists from the reported press until the release or until the hotkey is unregistered.
  std::map<std::uint8_t, std::string> held_;  // key code of a pressed hotkey -> its text
  // Events taken from XCB's queue outside dispatch(), oldest first.
  std::deque<Event> pending_;
};

Result<std::unique_ptr<GlobalHotkeys>> GlobalHotkeys::open(HotkeyHandler handler, const char* display_name) {
  // Used for the check and the message only. xcb_connect() gets the caller's own pointer and reads
  // DISPLAY itself when that is null.
  const char* shown_name = display_name != nullptr ? display_name : std::getenv("DISPLAY");
  if (shown_name == nullptr || *shown_name == '\0') {
    return Failure{"Global hotkeys need an X11 display, but DISPLAY is not set."};
  }
  int screen_number = 0;
  State::Connection connection(xcb_connect(display_name, &screen_number));
  // xcb_connect() gives back a connection object even when it fails, so the error is asked for
  // separately and the owner releases the object either way.
  if (xcb_connection_has_error(connection.get()) != 0) {
    return Failure{"Global hotkeys are unavailable: cannot connect to the X display " + quoted(shown_name) + "."};
  }

  auto* conn = connection.get();
  // The server expects this version exchange before other XKB requests from a client.
  const XcbPtr<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(
      conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  if (!xkb || xkb->supported == 0) {
    return Failure{"Global hotkeys are unavailable: the X display lacks the XKEYBOARD extension."};
  }
  // Auto-repeat then sends presses only, so a held hotkey reports one press and one release.
  const XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
      conn,
      xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
      nullptr));

  auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Walks to the screen named by the display: ":0.1" sets screen_number to 1, which takes one
  // step. Running out of screens leaves rem at 0.
  for (int index = 0; index < screen_number && screens.rem > 0; ++index) xcb_screen_next(&screens);
  if (screens.rem == 0) return Failure{"Global hotkeys are unavailable: the X display has no such screen."};
  const auto root = screens.data->root;

  return std::make_unique<GlobalHotkeys>(std::make_unique<State>(std::move(connection), root, std::move(handler)));
}

GlobalHotkeys::GlobalHotkeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the unique_ptr needs the complete State, which only this source
// file has.
GlobalHotkeys::~GlobalHotkeys() = default;

int GlobalHotkeys::event_fd() const { return xcb_get_file_descriptor(state_->connection_.get()); }

bool GlobalHotkeys::dispatch() { return state_->dispatch(); }

// Events already read into memory do not make the descriptor readable, so an owner about to wait
// on event_fd() has to ask here first or they would sit until new traffic arrives.
bool GlobalHotkeys::has_pending_events() {
  state_->keep_queued_events();
  return !state_->pending_.empty();
}

Result<Done> GlobalHotkeys::register_accelerator(std::string_view text) { return state_->register_accelerator(text); }

Result<Done> GlobalHotkeys::unregister_accelerator(std::string_view text) {
  return state_->unregister_accelerator(text);
}

std::vector<std::string> GlobalHotkeys::registered() const {
  std::vector<std::string> texts;
  texts.reserve(state_->registrations_.size());
  for (const auto& registration : state_->registrations_) texts.push_back(registration.text);
  return texts;
}

std::optional<std::string> GlobalHotkeys::State::connection_problem() const {
  if (xcb_connection_has_error(connection_.get()) == 0) return std::nullopt;
  return "Global hotkeys are unavailable: the connection to the X display was lost.";
}

GlobalHotkeys::State::ModifierMasks GlobalHotkeys::State::read_modifier_masks() const {
  auto* conn = connection_.get();
  ModifierMasks masks;
  const auto* setup = xcb_get_setup(conn);
  const auto first_keycode = setup->min_keycode;
  // X key codes lie between 8 and 255, so the count is at most 248 and fits in eight bits.
  const auto keycode_count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  // Both requests go out before either reply is awaited, which saves a round trip.
  const auto modifier_cookie = xcb_get_modifier_mapping(conn);
  const auto keysym_cookie = xcb_get_keyboard_mapping(conn, first_keycode, keycode_count);
  const XcbPtr<xcb_get_modifier_mapping_reply_t> modifier_map(
      xcb_get_modifier_mapping_reply(conn, modifier_cookie, nullptr));
  const XcbPtr<xcb_get_keyboard_mapping_reply_t> keysym_map(
      xcb_get_keyboard_mapping_reply(conn, keysym_cookie, nullptr));
  // Without both maps the defaults apply: Alt on Mod1 and no Num Lock or Scroll Lock bit.
  if (!modifier_map || !keysym_map) return masks;

  const auto* keysyms = xcb_get_keyboard_mapping_keysyms(keysym_map.get());
  const auto keysym_count = static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(keysym_map.get()));
  const auto per_keycode = static_cast<std::size_t>(keysym_map->keysyms_per_keycode);
  const auto keycode_has = [&](xcb_keycode_t keycode, std::uint32_t wanted) {
    if (keycode < first_keycode || per_keycode == 0) return false;
    // The table is flat, with per_keycode entries for each key. With a first key code of 8 and 7
    // entries per key, key code 64 starts at (64 - 8) * 7 = 392.
    const auto start = static_cast<std::size_t>(keycode - first_keycode) * per_keycode;
    for (std::size_t index = start; index < start + per_keycode && index < keysym_count; ++index) {
      if (keysyms[index] == wanted) return true;
    }
    return false;
  };

  // Modifier indices 3..7 are Mod1..Mod5, whose meaning the keymap decides.
  const auto* modifier_keycodes = xcb_get_modifier_mapping_keycodes(modifier_map.get());
  const auto per_modifier = static_cast<std::size_t>(modifier_map->keycodes_per_modifier);
  bool alt_found = false;
  for (std::size_t modifier = 3; modifier < 8; ++modifier) {
    // Index 3 gives 8, the Mod1 mask, and index 7 gives 128, the Mod5 mask.
    const auto bit = static_cast<std::uint16_t>(1U << modifier);
    for (std::size_t slot = 0; slot < per_modifier; ++slot) {
      // Also a flat table: with 4 key codes per modifier, Mod2 (index 4) has entries 16 to 19. A
      // key code of 0 marks an unused slot.
      const auto keycode = modifier_keycodes[modifier * per_modifier + slot];
      if (keycode == 0) continue;
      // The lowest modifier that carries an Alt key wins, while for the lock keys below the last
      // match does.
      if (!alt_found && (keycode_has(keycode, keysym_alt_l) || keycode_has(keycode, keysym_alt_r))) {
        masks.alt = bit;
        alt_found = true;
      }
      if (keycode_has(keycode, keysym_num_lock)) masks.num_lock = bit;
      if (keycode_has(keycode, keysym_scroll_lock)) masks.scroll_lock = bit;
    }
  }
  // A lock key sharing its bit with Alt cannot be ignored without ignoring Alt.
  if (masks.num_lock == masks.alt) masks.num_lock = 0;
  if (masks.scroll_lock == masks.alt) masks.scroll_lock = 0;
  return masks;
}

std::uint16_t GlobalHotkeys::State::ignored_lock_mask() const {
  // Caps Lock has a fixed bit in X; the other two depend on the keymap.
  return static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | masks_.num_lock | masks_.scroll_lock);
}

// Looks for the key by its XKB name, then through the aliases, and last by the fixed code that F13
// to F24 carry.
std::optional<std::uint8_t> GlobalHotkeys::State::keycode_for(const Accelerator& accelerator) const {
  auto* conn = connection_.get();
  const XcbPtr<xcb_xkb_get_names_reply_t> names(xcb_xkb_get_names_reply(
      conn,
      xcb_xkb_get_names(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES | XCB_XKB_NAME_DETAIL_KEY_ALIASES),
      nullptr));
  if (names) {
    xcb_xkb_get_names_value_list_t lists{};
    // The lists have no fixed offsets in the reply; the counts and the `which` bits tell the
    // unpacker where each one lies.
    xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(names.get()), names->nTypes, names->indicators,
                                        names->virtualMods, names->groupNames, names->nKeys, names->nKeyAliases,
                                        names->nRadioGroups, names->which, &lists);
    const auto keycode_named = [&](std::string_view wanted) -> std::optional<std::uint8_t> {
      for (std::size_t index = 0; lists.keyNames != nullptr && index < names->nKeys; ++index) {
        if (key_name_text(lists.keyNames[index]) == wanted) {
          // The list starts at firstKey: with firstKey 8, index 35 is key code 43.
          return static_cast<std::uint8_t>(names->firstKey + index);
        }
      }
      return std::nullopt;
    };
    if (auto keycode = keycode_named(accelerator.xkb_key_name)) return keycode;
    // Some keycode sets give a key another name and list ours as an alias of it.
    for (std::size_t index = 0; lists.keyAliases != nullptr && index < names->nKeyAliases; ++index) {
      const auto& alias = lists.keyAliases[index];
      if (std::string_view(alias.alias, strnlen(alias.alias, sizeof alias.alias)) == accelerator.xkb_key_name) {
        // An alias leads to the real name, which then needs a search of its own to get a key code.
        if (auto keycode = keycode_named(std::string_view(alias.real, strnlen(alias.real, sizeof alias.real)))) {
          return keycode;
        }
      }
    }
  }
  const auto* setup = xcb_get_setup(conn);
  // Reached when the names gave nothing or could not be read. A code outside the server's range
  // would make the grab fail, so it counts as a missing key.
  if (accelerator.fallback_keycode && *accelerator.fallback_keycode >= setup->min_keycode &&
      *accelerator.fallback_keycode <= setup->max_keycode) {
    return accelerator.fallback_keycode;
  }
  return std::nullopt;
}

Result<Done> GlobalHotkeys::State::register_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return parsed.failure();
  const auto& accelerator = *parsed;
  // The parser accepts one spelling per hotkey, so comparing texts finds each duplicate.
  // Registering again succeeds without a second grab.
  if (std::any_of(registrations_.begin(), registrations_.end(),
                  [&](const Registration& registration) { return registration.text == text; })) {
    return Done{};
  }
  if (auto problem = connection_problem()) return Failure{std::move(*problem)};

  // The keymap may have changed since the last read, and the grabs must use the modifier bits in
  // force now.
  masks_ = read_modifier_masks();
  const auto keycode = keycode_for(accelerator);
  // The replies awaited above may have brought events along. They are kept before the early return
  // below, so that has_pending_events() and dispatch() see them.
  keep_queued_events();
  if (!keycode) {
    return Failure{"The hotkey " + quoted(text) + " cannot be used: this keyboard has no " + accelerator.key_name +
                   " key."};
  }

  Registration registration{.text = std::string(text), .keycode = *keycode};
  if ((accelerator.modifiers & modifier_ctrl) != 0) registration.modifiers |= XCB_MOD_MASK_CONTROL;
  if ((accelerator.modifiers & modifier_alt) != 0) registration.modifiers |= masks_.alt;
  if ((accelerator.modifiers & modifier_shift) != 0) registration.modifiers |= XCB_MOD_MASK_SHIFT;

  // Send every grab first and collect the answers after, so one round trip covers them all.
  auto* conn = connection_.get();
  // A grab matches the modifier state exactly, so each lock state needs its own. With Alt on Mod1
  // and Num Lock on Mod2, Ctrl+Alt is 4 | 8 = 12 and the grabs use 12, 14, 28 and 30.
  const auto variants = lock_combinations(ignored_lock_mask());
  std::vector<xcb_void_cookie_t> cookies;
  cookies.reserve(variants.size());
  for (const auto variant : variants) {
    // The asynchronous modes keep keyboard and pointer events flowing while the hotkey is down.
    cookies.push_back(xcb_grab_key_checked(conn, 0, root_, static_cast<std::uint16_t>(registration.modifiers | variant),
                                           registration.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool taken = false;
  std::optional<std::uint8_t> other_error;
  for (std::size_t index = 0; index < variants.size(); ++index) {
    // The loop goes on after an error, so each cookie is collected and grabbed_variants lists
    // exactly the grabs that were made.
    const XcbPtr<xcb_generic_error_t> error(xcb_request_check(conn, cookies[index]));
    if (!error) {
      registration.grabbed_variants.push_back(static_cast<std::uint16_t>(registration.modifiers | variants[index]));
    } else if (error->error_code == x_error_bad_access) {
      taken = true;
    } else {
      other_error = error->error_code;
    }
  }
  keep_queued_events();
  // On a broken connection xcb_request_check() also returns null, which looks like a successful
  // grab, so this has to come before the hotkey is recorded.
  if (auto problem = connection_problem()) return Failure{std::move(*problem)};

  // All or nothing: with one variant missing, the hotkey would stop working whenever that lock key
  // is on. The variants that did succeed are given back.
  if (taken || other_error) {
    ungrab(registration);
    xcb_flush(conn);
    if (taken) return Failure{"The hotkey " + quoted(text) + " is already in use by another program."};
    return Failure{"The hotkey " + quoted(text) + " could not be registered (X error " + std::to_string(*other_error) +
                   ")."};
  }
  registrations_.push_back(std::move(registration));
  return Done{};
}

Result<Done> GlobalHotkeys::State::unregister_accelerator(std::string_view text) {
  const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                  [&](const Registration& registration) { return registration.text == text; });
  if (found == registrations_.end()) return Failure{"The hotkey " + quoted(text) + " is not registered."};
  ungrab(*found);
  xcb_flush(connection_.get());
  // A key still down would otherwise report a release for a hotkey that is no longer registered.
  std::erase_if(held_, [&](const auto& entry) { return entry.second == text; });
  registrations_.erase(found);
  return Done{};
}

// Only queues the requests; the callers flush once after the last one.
void GlobalHotkeys::State::ungrab(const Registration& registration) {
  for (const auto modifiers : registration.grabbed_variants) {
    xcb_ungrab_key(connection_.get(), registration.keycode, root_, modifiers);
  }
}

// Takes what XCB has already read and does not touch the socket.
void GlobalHotkeys::State::keep_queued_events() {
  while (auto* event = xcb_poll_for_queued_event(connection_.get())) pending_.emplace_back(event);
}

bool GlobalHotkeys::State::dispatch() {
  while (true) {
    Event event;
    if (!pending_.empty()) {
      // Kept events are older than those still in XCB, so they go first. The event is moved out
      // before handle(), because a handler that registers a hotkey can append to `pending_`.
      event = std::move(pending_.front());
      pending_.pop_front();
    } else {
      event.reset(xcb_poll_for_event(connection_.get()));
    }
    if (!event) break;
    handle(*event);
  }
  // Asked last, so events that arrived before the connection broke are still handled. False tells
  // the owner that the connection is lost.
  return xcb_connection_has_error(connection_.get()) == 0;
}

void GlobalHotkeys::State::handle(const xcb_generic_event_t& event) {
  // The top bit marks events sent by another client and is not part of the type. Errors of
  // unchecked requests have type 0 and are dropped by the next test.
  const auto type = static_cast<std::uint8_t>(event.response_type & 0x7FU);
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
  // Key press and release events share one layout.
  const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);

  if (type == XCB_KEY_RELEASE) {
    // Matched by key code alone, since the modifiers are often let go before the key.
    const auto held = held_.find(key.detail);
    if (held == held_.end()) return;
    // Copied because erasing the entry destroys the string.
    const auto text = held->second;
    held_.erase(held);
    handler_(text, KeyState::released);
    return;
  }

  // With detectable auto-repeat a held key sends further presses without releases.
  if (held_.contains(key.detail)) return;
  // With Caps Lock and Num Lock (Mod2) on, Ctrl+Alt arrives as 30; removing 0x12 leaves 12, the
  // mask that was registered.
  const auto modifiers = static_cast<std::uint16_t>(key.state & all_key_modifiers & ~ignored_lock_mask());
  const auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& registration) {
    // The masks must be equal, so an extra Shift makes 13 and does not match 12.
    return registration.keycode == key.detail && registration.modifiers == modifiers;
  });
  if (found == registrations_.end()) return;
  // Copied because the handler may unregister this hotkey and so destroy the registration.
  const auto text = found->text;
  // Recorded before the handler runs, so that an unregister from inside it also removes this
  // entry.
  held_.emplace(key.detail, text);
  handler_(text, KeyState::pressed);
}

}  // namespace tarnly::hotkeys
