#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/window_backend.hpp"

namespace tarnly::engine {

struct JournalEntry;
struct WindowChanges;

// The kinds of change the tool makes to a foreign window, each undoable.
enum class ChangeKind { click_through, opacity, topmost, hidden };

// Everything the journal, recovery, restore_all and the recovery report know of one kind
// of change. A new kind is one row here, its field in JournalEntry, its registry in
// WindowChanges and its note in Journal.
struct ChangeKindRow {
  ChangeKind kind;
  // Its member in a journal entry on disk; journals already on users' disks use these names.
  std::string_view journal_key;
  // How recovery's report names it once undone.
  std::string_view undone;
  // How a journal entry that cannot be read for this kind is described.
  std::string_view unreadable;
  // Whether the entry records this kind of change, and forgetting that it does.
  bool (*recorded)(const JournalEntry& entry);
  void (*forget)(JournalEntry& entry);
  // The original state from the journal's member into the entry; false when unreadable.
  // A null member means "not recorded".
  bool (*read_original)(const nlohmann::json& member, JournalEntry& entry);
  void (*write_original)(const JournalEntry& entry, nlohmann::json& member);
  // Puts the original back on a window judged to be the recorded one.
  void (*put_back)(WindowBackend& backend, const JournalEntry& entry);
  // restore_all's part: puts back every window of this kind the app still holds in its
  // registry, where it is one of `ours` (judged before anything was put back: showing a
  // window takes its mark away), and forgets them all.
  void (*put_back_registered)(WindowBackend& backend, WindowChanges& changes, const std::set<WindowHandle>& ours);
};

// Every kind, in the one order every undo path follows (restore_all at quit and for
// "turn off all", the guardian, the next start, `--restore`): a window gets its input,
// its opacity and its stacking back while it is still hidden, and is shown last. It
// reappears as it was, never faded or pinned for a moment, and a hidden window keeps the
// mark that names it as ours (showing takes the mark away) until everything else is back.
std::span<const ChangeKindRow> change_kinds();
const ChangeKindRow& change_kind(ChangeKind kind);

}  // namespace tarnly::engine
