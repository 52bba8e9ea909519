/*
 * Holds the table through which journal and undo code handle the four kinds of change alike, each
 * row supplying functions that test, forget, read, write and put back one kind. A saved original
 * takes two paths: from a journal entry through read_original and put_back, or from the live
 * registry through put_back_registered, which hands the work to put_back_each. The JSON helpers
 * answer nullopt for a missing or mistyped member, so a damaged record is reported as unreadable.
 */
#include "engine/change_kinds.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

namespace tarnly::engine {
namespace {

using nlohmann::json;

// Answers nullopt for a missing member, a negative number, a fraction or another type, so callers
// need a single test for all of them.
template <class T>
std::optional<T> unsigned_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  // Checked before narrowing, which would otherwise wrap: 256 read as std::uint8_t gives nullopt,
  // not 0.
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

std::optional<bool> bool_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// Written in the fields of the first journals, which named a window's state in Windows'
// terms (layered style, layered flags): journals written before an upgrade still read.
constexpr std::uint32_t colour_key_flag = 0x1;  // LWA_COLORKEY
constexpr std::uint32_t alpha_flag = 0x2;       // LWA_ALPHA

// Turns a journal member back into a SavedLayering; nullopt means unreadable, while a
// SavedLayering without opacity_before is a good reading of a window that had no opacity of its
// own.
std::optional<SavedLayering> read_layering(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto was_layered = bool_member(value, "was_layered");
  const auto has_attributes = bool_member(value, "has_attributes");
  const auto color_key = unsigned_member<std::uint32_t>(value, "color_key");
  const auto flags = unsigned_member<std::uint32_t>(value, "flags");
  const auto alpha = unsigned_member<std::uint8_t>(value, "alpha");
  const auto exact_alpha = unsigned_member<std::uint32_t>(value, "exact_alpha");
  // All six members must be there and in range, even those the result does not use: `alpha` is
  // only checked, and the opacity comes from `exact_alpha`.
  if (!was_layered || !has_attributes || !color_key || !flags || !alpha || !exact_alpha) return std::nullopt;
  if (!*was_layered) return SavedLayering{};
  // A window with an opacity of its own is recorded only with it.
  if (!*has_attributes) return std::nullopt;
  // The flags decide which values count. With flags 3 both the alpha and the colour key are in
  // use; with flags 2 the colour key stays empty whatever `color_key` holds.
  WindowOpacity opacity{.alpha = *exact_alpha, .alpha_in_use = (*flags & alpha_flag) != 0};
  if ((*flags & colour_key_flag) != 0) opacity.color_key = *color_key;
  return SavedLayering{.opacity_before = opacity};
}

// The inverse of read_layering, which needs every member, so a window without an opacity of its
// own still gets all six: both booleans false, key and flags 0, and opaque_alpha for the alpha.
json layering_json(const SavedLayering& saved) {
  const std::optional<WindowOpacity>& before = saved.opacity_before;
  const std::uint32_t alpha = before ? before->alpha : opaque_alpha;
  std::uint32_t flags = 0;
  if (before && before->alpha_in_use) flags |= alpha_flag;
  // The flag keeps a colour key of 0 apart from no key at all, since both are written as 0 in
  // `color_key`.
  if (before && before->color_key) flags |= colour_key_flag;
  return {{"was_layered", before.has_value()},
          {"has_attributes", before.has_value()},
          {"color_key", before ? before->color_key.value_or(0) : 0},
          {"flags", flags},
          {"alpha", narrow_alpha(alpha)},
          {"exact_alpha", alpha}};
}

// Puts back every window of one registry judged to be ours, and forgets each; a window
// that closed, or whose id now names another program's window, is only forgotten.
template <class Value, class PutBack>
void put_back_each(WindowChanges& changes, const std::set<WindowHandle>& ours, Registry<Value>& registry,
                   ChangeKind kind, PutBack&& put_back) {
  // A broken registry answers lock_unavailable and is skipped; the next kind still runs.
  (void)registry.locked([&](auto& map) -> Result<Done> {
    // The handles are copied first because the loop below erases from the map, which would
    // invalidate the iterator of a loop running over the map itself.
    std::vector<WindowHandle> handles;
    handles.reserve(map.size());
    for (const auto& entry : map) handles.push_back(entry.first);
    for (const WindowHandle window : handles) {
      // Must come before the erase: put_back may take the saved value by reference, and that value
      // lives in the map entry.
      if (ours.contains(window)) put_back(window, map.at(window));
      // Reached whether or not put_back succeeded, as its result is not looked at; the registry
      // and the journal forget the window together.
      map.erase(window);
      changes.journal.drop(window, kind);
    }
    return Done{};
  });
}

// The order of the rows is the undo order, so moving one changes behaviour. Raise the array's size
// together with a new row: a size larger than the number of rows would compile and leave a last
// row of null function pointers.
constexpr std::array<ChangeKindRow, 4> rows{{
    {
        .kind = ChangeKind::click_through,
        .journal_key = "input_before",
        .undone = "click-through",
        .unreadable = "unreadable click-through record",
        .recorded = [](const JournalEntry& entry) { return entry.input_before.has_value(); },
        .forget = [](JournalEntry& entry) { entry.input_before.reset(); },
        .read_original =
            [](const json& member, JournalEntry& entry) {
              // Tested first because get<std::string>() throws on another type. A failed reading
              // leaves the entry as it was.
              if (!member.is_string()) return false;
              entry.input_before = member.get<std::string>();
              return true;
            },
        .write_original = [](const JournalEntry& entry, json& member) { member = *entry.input_before; },
        .put_back = [](WindowBackend& backend,
                       const JournalEntry& entry) { (void)backend.put_back_input(entry.window, *entry.input_before); },
        .put_back_registered =
            [](WindowBackend& backend, WindowChanges& changes, const std::set<WindowHandle>& ours) {
              put_back_each(changes, ours, changes.click_through, ChangeKind::click_through,
                            [&](WindowHandle window, const std::string& input_before) {
                              (void)backend.put_back_input(window, input_before);
                            });
            },
    },
    {
        .kind = ChangeKind::opacity,
        .journal_key = "layering",
        .undone = "opacity",
        .unreadable = "unreadable opacity record",
        .recorded = [](const JournalEntry& entry) { return entry.layering.has_value(); },
        .forget = [](JournalEntry& entry) { entry.layering.reset(); },
        .read_original =
            [](const json& member, JournalEntry& entry) {
              // Assigned even when the reading fails, so an unreadable member clears the field and
              // the entry does not count as recorded for opacity.
              entry.layering = read_layering(member);
              return entry.layering.has_value();
            },
        .write_original = [](const JournalEntry& entry, json& member) { member = layering_json(*entry.layering); },
        .put_back = [](WindowBackend& backend,
                       const JournalEntry& entry) { (void)restore_layering(backend, entry.window, *entry.layering); },
        .put_back_registered =
            [](WindowBackend& backend, WindowChanges& changes, const std::set<WindowHandle>& ours) {
              put_back_each(changes, ours, changes.saved_layering, ChangeKind::opacity,
                            [&](WindowHandle window, const SavedLayering& saved) {
                              (void)restore_layering(backend, window, saved);
                            });
            },
    },
    {
        .kind = ChangeKind::topmost,
        .journal_key = "topmost",
        .undone = "on-top state",
        .unreadable = "unreadable on-top record",
        .recorded = [](const JournalEntry& entry) { return entry.was_topmost.has_value(); },
        .forget = [](JournalEntry& entry) { entry.was_topmost.reset(); },
        .read_original =
            [](const json& member, JournalEntry& entry) {
              // Either boolean is a valid original: false means the window was not on top, and the
              // entry still counts as recorded because the optional holds a value.
              if (!member.is_boolean()) return false;
              entry.was_topmost = member.get<bool>();
              return true;
            },
        .write_original = [](const JournalEntry& entry, json& member) { member = *entry.was_topmost; },
        .put_back = [](WindowBackend& backend,
                       const JournalEntry& entry) { (void)backend.set_topmost(entry.window, *entry.was_topmost); },
        .put_back_registered =
            [](WindowBackend& backend, WindowChanges& changes, const std::set<WindowHandle>& ours) {
              put_back_each(
                  changes, ours, changes.saved_topmost, ChangeKind::topmost,
                  [&](WindowHandle window, bool was_topmost) { (void)backend.set_topmost(window, was_topmost); });
            },
    },
    {
        .kind = ChangeKind::hidden,
        .journal_key = "hidden",
        .undone = "shown",
        .unreadable = "unreadable hidden record",
        .recorded = [](const JournalEntry& entry) { return entry.hidden; },
        .forget = [](JournalEntry& entry) { entry.hidden = false; },
        .read_original =
            [](const json& member, JournalEntry& entry) {
              if (!member.is_boolean()) return false;
              // Unlike the optional fields of the other kinds, this is a plain flag: a member of
              // false reads successfully and leaves the entry not recorded as hidden.
              entry.hidden = member.get<bool>();
              return true;
            },
        .write_original = [](const JournalEntry& entry, json& member) { member = entry.hidden; },
        .put_back = [](WindowBackend& backend,
                       const JournalEntry& entry) { backend.show_window(entry.window, ShowCommand::restore); },
        .put_back_registered =
            [](WindowBackend& backend, WindowChanges& changes, const std::set<WindowHandle>& ours) {
              // The saved WindowInfo is not needed here; the handle alone is enough to show the
              // window again.
              put_back_each(
                  changes, ours, changes.hidden_windows, ChangeKind::hidden,
                  [&](WindowHandle window, const WindowInfo&) { backend.show_window(window, ShowCommand::restore); });
            },
    },
}};

}  // namespace

// The span points at the constant table, so it stays valid for the whole run.
std::span<const ChangeKindRow> change_kinds() { return rows; }

// Finds the row by its kind and not by position, so the table can follow the undo order whatever
// the order of the enumeration. The reference points into the table and does not expire.
const ChangeKindRow& change_kind(ChangeKind kind) {
  for (const ChangeKindRow& row : rows) {
    if (row.kind == kind) return row;
  }
  return rows.front();  // unreachable: every kind has its row
}

}  // namespace tarnly::engine
