#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "engine/change_kinds.hpp"
#include "engine/saved_layering.hpp"
#include "engine/window_backend.hpp"
#include "engine/window_id.hpp"

namespace tarnly::engine {

// A process as it was when a window was first changed: a pid alone is not enough,
// since the system hands a freed pid to the next process.
struct ProcessIdentity {
  std::uint32_t process_id = 0;  // 0 when the window's process could not be read
  std::uint64_t start_time = 0;  // in the backend's own unit; 0 when unreadable
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// What undoing the tool's changes to one foreign window needs.
struct JournalEntry {
  WindowHandle window = 0;
  ProcessIdentity process;
  std::string program_path;
  std::optional<SavedLayering> layering;    // original layered state, when the opacity was changed
  std::optional<bool> was_topmost;          // original on-top state, when it was changed
  bool hidden = false;                      // the tool hid the window
  std::optional<std::string> input_before;  // original input (read_input()), when made click-through

  [[nodiscard]] bool empty() const;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// A journal as read back: the app that wrote it, its entries, and why each entry that
// could not be read was skipped.
struct JournalContents {
  ProcessIdentity owner;
  std::vector<JournalEntry> entries;
  std::vector<std::string> skipped;
};

// Reads journal text. Unreadable entries are skipped and named in `skipped`; a text
// that is no journal at all is a Failure. Never throws on any input.
Result<JournalContents> read_journal(std::string_view text);
std::string write_journal(const ProcessIdentity& owner, const std::vector<JournalEntry>& entries);

// The process behind a window now, as the backend reads it.
ProcessIdentity identify_process(WindowBackend& backend, WindowHandle window);

// Whether the window an entry names is still the one that was changed: its process is
// the recorded one, or, for a window the tool hid, it still carries the mark of
// `hiding_process`. Quitting and recovery judge by this one rule, so a hidden window
// whose process cannot be read again is still shown.
bool is_recorded_window(WindowBackend& backend, const JournalEntry& entry, std::uint32_t hiding_process);

// How the journal reaches its file: replaced whole (seen at once by every process),
// removed, and flushed to the disk later. Tests put a slow or failing disk in its place.
struct JournalDisk {
  std::function<Result<Done>(const std::filesystem::path&, std::string_view)> replace;
  std::function<Result<Done>(const std::filesystem::path&)> remove;
  std::function<Result<Done>(const std::filesystem::path&)> flush;
  // A flush keeps the file from being replaced or removed (Windows): a change then
  // waits for a flush under way.
  bool exclusive_flush = false;
};
JournalDisk system_disk();

// The undo journal: every foreign window the engine has changed, with what undoing
// needs, written to its file before the change is made, so that another process (the
// guardian, the next start, `--restore`) can undo it after this one is gone.
// Without a file it keeps the entries in memory only (tests, and a journal that
// could not be opened). Safe from any thread; its lock is taken inside registry
// locks and never the other way round.
//
// No change without its record: a note that cannot be written is forgotten again and
// answers journal_unwritable, and the caller then leaves the window alone.
//
// The file is replaced whole and in place before each change, so every other process
// reads it as it is at once; the disk catches up a moment later, off the command's path
// and outside the journal's lock (where a flush keeps the file from being replaced, a
// change waits for one under way).
// Waiting for the disk first would only matter after a power loss or a system crash,
// which take every window the journal names with them.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Flushes what is still waiting for the disk.
  ~Journal();

  // From now on every change is written to `file`, an entry of `owner` (this app).
  void attach(std::filesystem::path file, ProcessIdentity owner, JournalDisk disk = system_disk());
  // The app's journal cannot be set up (`why`): until attach(), every note answers
  // journal_unwritable, so nothing is changed that a crash would leave changed.
  void refuse_changes(std::string why);

  // Before a first change of each kind: records the window's process (once) and the
  // original state. Later calls for the same kind keep the first original.
  // journal_unwritable when the record cannot be written; nothing is noted then.
  // `process_id`, when given, as the opacity reading read it a moment ago.
  Result<Done> note_layering(WindowBackend& backend, WindowHandle window, const SavedLayering& saved,
                             std::optional<std::uint32_t> process_id = std::nullopt);
  Result<Done> note_topmost(WindowBackend& backend, WindowHandle window, bool was_topmost);
  // `process_id` as the visibility check read it a moment ago.
  Result<Done> note_hidden(WindowBackend& backend, WindowHandle window, std::uint32_t process_id);
  Result<Done> note_click_through(WindowBackend& backend, WindowHandle window, const std::string& input_before);

  // Changes noted while a Batch lives are written together by write(): one write for
  // every window of a program. Write it before changing the windows.
  class Batch {
   public:
    explicit Batch(Journal& journal);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Forgets the notes of a batch that was never written.
    ~Batch();
    // journal_unwritable when the file cannot be written; every note of the batch is
    // forgotten then.
    Result<Done> write();

   private:
    Journal& journal_;
    bool ended_ = false;
  };

  // After an undo (or a dropped registry entry).
  void drop(WindowHandle window, ChangeKind kind);

  // Whether `window` is still the window recorded for it (is_recorded_window, with this
  // process as the one that hid it); a window that was closed and whose id now names
  // another program's window is not.
  bool same_window(WindowBackend& backend, WindowHandle window);
  // The recorded windows that are still open and still the recorded ones (same_window),
  // judged all at once before an undo changes any of them.
  std::set<WindowHandle> windows_still_recorded(WindowBackend& backend);

  [[nodiscard]] std::size_t size();
  // What a write failure last said, empty when the last write worked.
  [[nodiscard]] std::string last_failure();
  // Waits until every write so far is on the disk (tests, and the end of the app).
  void flush();

 private:
  template <class Change>
  Result<Done> change(WindowBackend* backend, WindowHandle window, Change&& apply,
                      std::optional<std::uint32_t> known_process_id = std::nullopt);
  void end_batch(bool write, Result<Done>* written);
  Result<Done> save_locked();
  // Flushes with `lock` released while the disk works.
  void flush_unlocked(std::unique_lock<std::mutex>& lock);
  void flush_when_quiet();

  std::mutex mutex_;
  // Held while an exclusive flush works; taken inside mutex_, the flush holds it alone.
  std::mutex disk_busy_;
  std::optional<std::filesystem::path> file_;
  JournalDisk disk_;
  ProcessIdentity owner_;
  std::map<WindowHandle, JournalEntry> entries_;
  std::string last_failure_;
  std::optional<std::string> refusal_;  // why every note is refused, until attach()
  int open_batches_ = 0;
  bool batch_changed_ = false;
  std::map<WindowHandle, JournalEntry> before_batch_;  // what a batch that is not written falls back to
  // Replacements of the file so far, and how many of them are on the disk; counted so
  // the flush waits for a burst (every window of a program) to end.
  std::uint64_t writes_ = 0;
  std::uint64_t flushed_ = 0;
  bool flushing_ = false;
  std::condition_variable written_;
  bool stopping_ = false;  // the destructor's word to the flusher
  std::thread flusher_;    // last: stops before the rest goes
};

// Puts back what a journal records, for the guardian, the next start and `--restore`.
// An entry is applied only to a window that still belongs to the same process or, for
// a window the tool hid, that carries the hidden mark of the journal's owner; others
// are skipped. Kinds are put back in change_kinds()' order. Answers one line per window.
struct RecoveryReport {
  std::uint32_t restored = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> lines;
};
RecoveryReport recover(WindowBackend& backend, const JournalContents& journal);

}  // namespace tarnly::engine
