/*
 * Keeps the undo records of changed windows in memory and in a JSON file, and puts windows back
 * from such a file. Notes and drops go through change(), which edits entries_ under mutex_ and
 * lets save_locked() write the whole list; an open batch postpones that write until the last batch
 * ends. A successful write raises writes_ and wakes the flusher thread, which brings flushed_ up
 * to it once the writes pause. On the way back, read_journal() turns text into entries, and
 * recover() picks the windows that still match, undoes their changes and reports. Reading, writing
 * and undoing all walk the table from change_kinds().
 */
#include "engine/journal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/durable_file.hpp"
#include "common/json_nesting.hpp"
#include "engine/engine.hpp"

namespace tarnly::engine {
namespace {

using nlohmann::json;

constexpr std::string_view journal_kind = "tarnly-undo-journal";
constexpr std::uint64_t journal_version = 1;
// Far more than any desktop has windows; a larger file is not ours.
constexpr std::size_t largest_journal = std::size_t{16} << 20;
// The journal's own frame takes three levels (document, window list, entry); the rest is room for
// what a change kind stores inside its member.
constexpr std::size_t deepest_nesting = 32;
// How long the journal must be left unchanged before it is flushed to the disk.
constexpr auto quiet_before_flush = std::chrono::milliseconds(40);

// Answers nullopt for a missing member, a negative or fractional number, and one too large for T,
// so a value is refused and never cut: 4294967296 read as uint32_t does not become 0.
template <class T>
std::optional<T> unsigned_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

// One entry, or why it cannot be used.
std::variant<JournalEntry, std::string> read_entry(const json& value) {
  if (!value.is_object()) return std::string("not an object");
  JournalEntry entry;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::string("no window id");
  const auto window = parse_window_id(id->get_ref<const std::string&>());
  // The quoted id is cut to 40 bytes, so a damaged file cannot swell the message.
  if (!window || *window == 0) return "a window id that names no window: " + id->get<std::string>().substr(0, 40);
  entry.window = *window;
  const auto pid = unsigned_member<std::uint32_t>(value, "pid");
  const auto start = unsigned_member<std::uint64_t>(value, "start");
  // Both numbers must be present, but a pid of 0 is accepted: it is written when the process could
  // not be read, and is_recorded_window() can then match the entry only by its hidden mark.
  if (!pid || !start) return "window " + format_window_id(entry.window) + ": no readable process";
  entry.process = {*pid, *start};
  // Optional, as the path only names the program in the report and plays no part in matching the
  // window.
  if (const auto program = value.find("program"); program != value.end() && program->is_string())
    entry.program_path = program->get<std::string>();
  for (const ChangeKindRow& kind : change_kinds()) {
    const auto member = value.find(std::string(kind.journal_key));
    // A missing or null member means this kind was not changed. One that is present but unreadable
    // rejects the whole entry below, so a window is not undone from half a record.
    if (member == value.end() || member->is_null()) continue;
    if (!kind.read_original(*member, entry))
      return "window " + format_window_id(entry.window) + ": " + std::string(kind.unreadable);
  }
  if (entry.empty()) return "window " + format_window_id(entry.window) + ": nothing to undo";
  return entry;
}

json entry_json(const JournalEntry& entry) {
  json value = {{"id", format_window_id(entry.window)},
                {"pid", entry.process.process_id},
                {"start", entry.process.start_time},
                {"program", entry.program_path}};
  for (const ChangeKindRow& kind : change_kinds()) {
    // Kinds that were not recorded get no member, which read_entry() takes as unchanged. The
    // subscript creates a null member that write_original() receives to fill in.
    if (kind.recorded(entry)) kind.write_original(entry, value[std::string(kind.journal_key)]);
  }
  return value;
}

}  // namespace

// Goes by the recorded change kinds alone: an entry with a window, a process and a program path
// but no change still counts as empty, and change() erases it.
bool JournalEntry::empty() const {
  return std::ranges::none_of(change_kinds(), [this](const ChangeKindRow& kind) { return kind.recorded(*this); });
}

Result<JournalContents> read_journal(std::string_view text) {
  // The size is checked first, then the nesting, and only then is the text parsed, so an oversized
  // or deeply nested text never reaches the parser.
  if (text.size() > largest_journal) return Failure{"the journal is larger than any journal this tool writes"};
  if (json_nesting_depth(text) > deepest_nesting) return Failure{"the journal is not in the journal format"};
  // The last argument turns exceptions off: a syntax error yields a discarded value, tested next,
  // instead of a throw.
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return Failure{"the journal is not valid JSON"};
  if (!document.is_object()) return Failure{"the journal is not in the journal format"};
  const auto kind = document.find("journal");
  if (kind == document.end() || !kind->is_string() || kind->get_ref<const std::string&>() != journal_kind)
    return Failure{"the file is not an undo journal"};
  // A missing or malformed version gives an empty optional, which compares unequal to any number
  // and so is refused too.
  if (unsigned_member<std::uint64_t>(document, "version") != journal_version)
    return Failure{"the journal is of an unknown version"};
  const auto windows = document.find("windows");
  if (windows == document.end() || !windows->is_array()) return Failure{"the journal lists no windows"};

  JournalContents contents;
  // An owner that is missing or unreadable is no failure. Its process id stays 0, which switches
  // off the hidden-mark rule in is_recorded_window(), and entries are then matched by process
  // alone.
  if (const auto owner = document.find("owner"); owner != document.end() && owner->is_object()) {
    contents.owner.process_id = unsigned_member<std::uint32_t>(*owner, "pid").value_or(0);
    contents.owner.start_time = unsigned_member<std::uint64_t>(*owner, "start").value_or(0);
  }
  // Only entries that were read go in here, so an unreadable entry does not block a later good one
  // for the same window; among good ones the first wins.
  std::set<WindowHandle> seen;
  for (const json& value : *windows) {
    auto entry = read_entry(value);
    if (auto* why = std::get_if<std::string>(&entry)) {
      contents.skipped.push_back(std::move(*why));
      continue;
    }
    auto& read = std::get<JournalEntry>(entry);
    // One entry per window; a second one would undo twice.
    if (!seen.insert(read.window).second) {
      contents.skipped.push_back("window " + format_window_id(read.window) + ": listed twice");
      continue;
    }
    contents.entries.push_back(std::move(read));
  }
  return contents;
}

std::string write_journal(const ProcessIdentity& owner, const std::vector<JournalEntry>& entries) {
  json windows = json::array();
  for (const JournalEntry& entry : entries) windows.push_back(entry_json(entry));
  const json document = {{"journal", journal_kind},
                         {"version", journal_version},
                         {"owner", {{"pid", owner.process_id}, {"start", owner.start_time}}},
                         {"windows", std::move(windows)}};
  // Written on one line. The replace handler matters because dump() throws by default on text that
  // is not valid UTF-8, and a program path may hold such bytes; they become replacement characters
  // instead.
  return document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// Process 0 is not looked up, and a start time that cannot be read stays 0.
ProcessIdentity identify_process_id(WindowBackend& backend, std::uint32_t process_id) {
  ProcessIdentity identity;
  identity.process_id = process_id;
  if (identity.process_id != 0) identity.start_time = backend.process_start_time(identity.process_id).value_or(0);
  return identity;
}

}  // namespace

ProcessIdentity identify_process(WindowBackend& backend, WindowHandle window) {
  return identify_process_id(backend, backend.window_process_id(window));
}

bool is_recorded_window(WindowBackend& backend, const JournalEntry& entry, std::uint32_t hiding_process) {
  // The mark first: it survives a process that can no longer be read, and a hidden
  // window left hidden is lost to the user.
  if (entry.hidden && hiding_process != 0 && backend.hidden_mark(entry.window) == hiding_process) return true;
  // Without the test for 0, two processes that could not be read would both be {0, 0}, compare
  // equal, and make a stranger's window pass for the recorded one.
  return entry.process.process_id != 0 && identify_process(backend, entry.window) == entry.process;
}

JournalDisk system_disk() {
  return JournalDisk{
      .replace = [](const std::filesystem::path& file,
                    std::string_view text) { return write_file_atomically(file, text, Flush::later); },
      .remove = [](const std::filesystem::path& file) -> Result<Done> {
        std::error_code error;
        // A file that does not exist is no error here, so removing the journal when none was ever
        // written still succeeds.
        std::filesystem::remove(file, error);
        if (error) return Failure{error.message()};
        return Done{};
      },
      .flush = [](const std::filesystem::path& file) { return flush_to_disk(file); },
#ifdef _WIN32
      // A flush holds the file open, and Windows neither replaces nor removes an open
      // file: past a short retry the change would fail on a busy disk.
      .exclusive_flush = true,
#endif
  };
}

// The order matters: the flusher is told to stop and joined before the last flush, which then runs
// on the destroying thread.
Journal::~Journal() {
  if (flusher_.joinable()) {
    {
      // Under the lock: a stop told through a stop_token's callback can land between the
      // flusher's check and its wait, and be lost (seen with this standard library).
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    written_.notify_all();
    flusher_.join();
  }
  flush();
}

void Journal::attach(std::filesystem::path file, ProcessIdentity owner, JournalDisk disk) {
  const std::lock_guard lock(mutex_);
  file_ = std::move(file);
  disk_ = std::move(disk);
  owner_ = owner;
  refusal_.reset();
  last_failure_.clear();
  if (!flusher_.joinable()) flusher_ = std::thread([this] { flush_when_quiet(); });
  // Entries noted while there was no file are written now. The result is dropped, but a failure
  // stays readable through last_failure(). With no entries the file is left untouched until the
  // first change.
  if (!entries_.empty()) (void)save_locked();
}

// Blocks notes only: drop() still works, since forgetting a finished undo needs no new record.
void Journal::refuse_changes(std::string why) {
  const std::lock_guard lock(mutex_);
  refusal_ = std::move(why);
  last_failure_ = *refusal_;
}

Journal::Batch::Batch(Journal& journal) : journal_(journal) {
  const std::lock_guard lock(journal_.mutex_);
  // Only the first of several overlapping batches takes the snapshot, so a rollback goes back to
  // the state before all of them.
  if (journal_.open_batches_++ == 0) journal_.before_batch_ = journal_.entries_;
}

Journal::Batch::~Batch() {
  // The null result pointer is fine here: without a write, end_batch() returns before it would use
  // it.
  if (!ended_) journal_.end_batch(false, nullptr);
}

Result<Done> Journal::Batch::write() {
  Result<Done> written = Done{};
  // Each batch may lower the open count only once. The exchange makes a second write() a no-op
  // that answers Done, and keeps the destructor from ending the batch again.
  if (!std::exchange(ended_, true)) journal_.end_batch(true, &written);
  return written;
}

void Journal::end_batch(bool write, Result<Done>* written) {
  const std::lock_guard lock(mutex_);
  // Only the last open batch to end acts, and its own `write` decides between saving and rolling
  // back. The count must reach 0 before save_locked() runs, which otherwise would just mark the
  // batch as changed again.
  if (--open_batches_ > 0) return;
  const bool changed = std::exchange(batch_changed_, false);
  std::map<WindowHandle, JournalEntry> before = std::exchange(before_batch_, {});
  if (!changed) return;
  if (!write) {
    entries_ = std::move(before);
    return;
  }
  Result<Done> saved = save_locked();
  // Not on the disk: the notes are forgotten, as their windows stay as they are.
  if (!saved.ok()) entries_ = std::move(before);
  *written = std::move(saved);
}

void Journal::flush() {
  std::unique_lock lock(mutex_);
  // Fixed on entry, so writes that keep arriving cannot hold the caller here for ever. The loop
  // ends because writes_ rises only once a file is attached, and each flush raises flushed_ even
  // when it fails.
  const std::uint64_t target = writes_;
  while (flushed_ < target) {
    if (flushing_) {
      written_.wait(lock, [this] { return !flushing_; });
    } else {
      flush_unlocked(lock);
    }
  }
}

// Expects `lock` to be held and returns with it held. At most one flush runs at a time, marked by
// flushing_.
void Journal::flush_unlocked(std::unique_lock<std::mutex>& lock) {
  if (flushing_ || flushed_ == writes_ || !file_) return;
  flushing_ = true;
  // Everything the flush needs is copied while locked, since attach() may replace file_ and disk_
  // and writes may go on meanwhile. If writes_ is 5 here and 7 afterwards, flushed_ becomes 5 and
  // another flush follows.
  const std::uint64_t target = writes_;
  const std::filesystem::path file = *file_;
  const auto flush = disk_.flush;
  const bool exclusive = disk_.exclusive_flush;
  // Unlocked: a change goes ahead while the disk works. A replacement made meanwhile
  // is visible already and counts as a later write, which gets a flush of its own.
  lock.unlock();
  const auto flushed = [&] {
    if (!exclusive) return flush(file);
    // Released before mutex_ is taken again. save_locked() takes disk_busy_ while holding mutex_,
    // so holding both here in the opposite order could deadlock.
    const std::lock_guard busy(disk_busy_);
    return flush(file);
  }();
  lock.lock();
  flushing_ = false;
  // Raised after a failed flush as well: otherwise flush() would loop without end on a broken
  // disk, and so would the flusher.
  flushed_ = std::max(flushed_, target);
  written_.notify_all();
  if (!flushed.ok())
    std::cerr << "tarnly: the undo journal could not be flushed to the disk: " << flushed.text() << '\n';
}

void Journal::flush_when_quiet() {
  std::unique_lock lock(mutex_);
  while (true) {
    written_.wait(lock, [this] { return stopping_ || (writes_ > flushed_ && !flushing_); });
    if (stopping_) return;  // the destructor flushes what is left
    // Each new write restarts the 40 ms wait; a timeout without one ends the loop. Writes at 0, 30
    // and 60 ms thus lead to one flush at about 100 ms.
    for (auto seen = writes_;
         written_.wait_for(lock, quiet_before_flush, [&] { return stopping_ || writes_ != seen; }) && !stopping_;
         seen = writes_) {
    }
    if (stopping_) return;
    flush_unlocked(lock);
  }
}

// The shared path of every note and drop; a null backend means a drop. `apply` edits the entry,
// and the outcome is compared with a copy to decide whether the file needs writing.
template <class Change>
Result<Done> Journal::change(WindowBackend* backend, WindowHandle window, Change&& apply,
                             std::optional<std::uint32_t> known_process_id) {
  const std::lock_guard lock(mutex_);
  // No journal, no change: nothing could undo it after a crash.
  if (backend != nullptr && refusal_) {
    // Set again because a drop saved in the meantime clears last_failure_, while the refusal still
    // stands.
    last_failure_ = *refusal_;
    return failure(EngineError::journal_unwritable);
  }
  auto found = entries_.find(window);
  if (found == entries_.end()) {
    if (backend == nullptr) return Done{};  // nothing recorded, nothing to drop
    JournalEntry entry;
    entry.window = window;
    entry.process =
        known_process_id ? identify_process_id(*backend, *known_process_id) : identify_process(*backend, window);
    if (entry.process.process_id != 0) entry.program_path = backend->process_executable_path(entry.process.process_id);
    found = entries_.emplace(window, std::move(entry)).first;
  }
  const JournalEntry before = found->second;
  std::forward<Change>(apply)(found->second);
  const bool unchanged = found->second == before;
  if (found->second.empty()) entries_.erase(found);
  // A repeated note for a kind already recorded ends here, without touching the file.
  if (unchanged) return Done{};
  Result<Done> saved = save_locked();
  // A note that is not on the disk is forgotten: its change will not be made. A drop
  // stays: its window is undone already, and the next write leaves it out.
  if (!saved.ok() && backend != nullptr) {
    // An empty copy means this call created the entry, so it goes entirely; otherwise the earlier
    // kinds of the window are kept.
    if (before.empty()) {
      entries_.erase(window);
    } else {
      entries_.insert_or_assign(window, before);
    }
  }
  return saved;
}

Result<Done> Journal::note_layering(WindowBackend& backend, WindowHandle window, const SavedLayering& saved,
                                    std::optional<std::uint32_t> process_id) {
  return change(
      &backend, window,
      [&](JournalEntry& entry) {
        if (!entry.layering) entry.layering = saved;
      },
      process_id);
}

Result<Done> Journal::note_topmost(WindowBackend& backend, WindowHandle window, bool was_topmost) {
  return change(&backend, window, [&](JournalEntry& entry) {
    if (!entry.was_topmost) entry.was_topmost = was_topmost;
  });
}

// Hiding needs no original value, only the flag, so noting it twice changes nothing.
Result<Done> Journal::note_hidden(WindowBackend& backend, WindowHandle window, std::uint32_t process_id) {
  return change(
      &backend, window, [](JournalEntry& entry) { entry.hidden = true; }, process_id);
}

Result<Done> Journal::note_click_through(WindowBackend& backend, WindowHandle window, const std::string& input_before) {
  return change(&backend, window, [&](JournalEntry& entry) {
    if (!entry.input_before) entry.input_before = input_before;
  });
}

// Erases the entry when its last kind is forgotten; when that was the last entry, the save removes
// the file.
void Journal::drop(WindowHandle window, ChangeKind kind) {
  (void)change(nullptr, window, [&](JournalEntry& entry) { change_kind(kind).forget(entry); });
}

// Works on a copy so that the backend is asked without mutex_ held, and notes need not wait for
// it. A window without an entry answers false.
bool Journal::same_window(WindowBackend& backend, WindowHandle window) {
  JournalEntry recorded;
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(window);
    if (found == entries_.end()) return false;
    recorded = found->second;
  }
  return is_recorded_window(backend, recorded, backend.current_process_id());
}

std::set<WindowHandle> Journal::windows_still_recorded(WindowBackend& backend) {
  std::vector<JournalEntry> recorded;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [window, entry] : entries_) recorded.push_back(entry);
  }
  // Read once, so that every entry is judged against the same process.
  const std::uint32_t self = backend.current_process_id();
  std::set<WindowHandle> windows;
  for (const JournalEntry& entry : recorded) {
    if (backend.is_window(entry.window) && is_recorded_window(backend, entry, self)) windows.insert(entry.window);
  }
  return windows;
}

std::size_t Journal::size() {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string Journal::last_failure() {
  const std::lock_guard lock(mutex_);
  return last_failure_;
}

// The caller holds mutex_. Without a file it succeeds and leaves writes_ alone, so the flusher has
// nothing to do.
Result<Done> Journal::save_locked() {
  if (!file_) return Done{};
  if (open_batches_ > 0) {
    batch_changed_ = true;
    return Done{};
  }
  std::unique_lock<std::mutex> busy;
  if (disk_.exclusive_flush) busy = std::unique_lock(disk_busy_);  // waits for a flush under way
  Result<Done> saved = Done{};
  if (entries_.empty()) {
    // Nothing left to undo: no file, so that nothing is restored twice.
    saved = disk_.remove(*file_);
  } else {
    std::vector<JournalEntry> entries;
    entries.reserve(entries_.size());
    for (const auto& [window, entry] : entries_) entries.push_back(entry);
    saved = disk_.replace(*file_, write_journal(owner_, entries));
  }
  if (!saved.ok()) {
    last_failure_ = "the undo journal could not be written to " + file_->string() + ": " + saved.text();
    std::cerr << "tarnly: " << last_failure_ << '\n';
    return failure(EngineError::journal_unwritable);
  }
  last_failure_.clear();
  // Removing the file counts as a write too. A failed save does not get here, so nothing is
  // flushed for it.
  ++writes_;
  written_.notify_all();
  return Done{};
}

namespace {

// What recover() decided for an entry; both closed and other_window end up counted as skipped.
enum class Verdict { apply, closed, other_window };

std::string describe(const JournalEntry& entry) {
  std::string text = format_window_id(entry.window);
  if (!entry.program_path.empty()) text += " (" + entry.program_path + ")";
  return text;
}

}  // namespace

// Runs in three passes over the entries: judge, put back, report. The verdict at index i belongs
// to the entry at index i, so the lists must keep the same order.
RecoveryReport recover(WindowBackend& backend, const JournalContents& journal) {
  RecoveryReport report;
  for (const std::string& why : journal.skipped) {
    report.lines.push_back("skipped an unreadable journal entry: " + why);
    ++report.skipped;
  }
  // Every decision is made before anything changes: showing a window removes its mark.
  std::vector<Verdict> verdicts;
  verdicts.reserve(journal.entries.size());
  for (const JournalEntry& entry : journal.entries) {
    if (!backend.is_window(entry.window)) {
      verdicts.push_back(Verdict::closed);
      continue;
    }
    verdicts.push_back(is_recorded_window(backend, entry, journal.owner.process_id) ? Verdict::apply
                                                                                    : Verdict::other_window);
  }
  // Kinds form the outer loop, so one kind is put back on every matching window before the next
  // kind begins.
  for (const ChangeKindRow& kind : change_kinds()) {
    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
      if (verdicts[i] == Verdict::apply && kind.recorded(journal.entries[i]))
        kind.put_back(backend, journal.entries[i]);
    }
  }
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    const JournalEntry& entry = journal.entries[i];
    switch (verdicts[i]) {
      case Verdict::apply: {
        std::string what;
        const auto add = [&what](std::string_view part) { what += (what.empty() ? "" : ", ") + std::string(part); };
        for (const ChangeKindRow& kind : change_kinds()) {
          if (kind.recorded(entry)) add(kind.undone);
        }
        report.lines.push_back("restored " + describe(entry) + ": " + what);
        ++report.restored;
        break;
      }
      case Verdict::closed:
        report.lines.push_back("skipped " + describe(entry) + ": the window is closed");
        ++report.skipped;
        break;
      case Verdict::other_window:
        report.lines.push_back("skipped " + describe(entry) + ": the id now names another program's window");
        ++report.skipped;
        break;
    }
  }
  return report;
}

}  // namespace tarnly::engine
