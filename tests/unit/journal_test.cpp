/*
 * Checks the undo journal: that a change is on disk before it is made, that undoing removes it,
 * and that another process can put windows back from it. Commands write through state.journal, the
 * tests read the file back with read_journal(), and recover() applies the result to the desktop. A
 * journal must be attached to its file before the first change. Entries are matched to windows by
 * handle and by process, with a mark on hidden windows as further proof, because a handle can be
 * given to another window later. Disks that fail, hang or lock the file are made by replacing
 * functions of a JournalDisk.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/durable_file.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "fake_desktop.hpp"

namespace tarnly::engine {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;

// The owner written into the journals of these tests; the first test compares it with what is read
// back.
constexpr ProcessIdentity app{.process_id = 1, .start_time = 1};

// Opened in binary mode so that Windows does not change line ends. A missing file gives an empty
// text, which read_journal() refuses, so absence shows up as a failed read.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class JournalTest : public ::testing::Test {
 protected:
  // The file is attached before a test makes its first change, since changes made earlier would
  // not be in it. Clock ticks give the test a folder of its own.
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tarnly-journal-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    file = folder / "journal.json";
    state.journal.attach(file, app);
    desktop.set_program(100, "/usr/bin/editor");
    desktop.set_program(200, "/usr/bin/other");
  }
  void TearDown() override {
    // A flush under way holds the file open, and Windows removes no open file.
    state.journal.flush();
    std::filesystem::remove_all(folder);
  }

  WindowHandle add(std::uint32_t pid = 100) { return desktop.add(FakeWindow{.title = u"window", .process_id = pid}); }
  // Reads what another process would see at this moment. An unreadable file is reported without
  // ending the test, and the caller then goes on with an empty journal.
  JournalContents on_disk() {
    auto read = read_journal(slurp(file));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.text());
    return read.ok() ? std::move(read.value()) : JournalContents{};
  }

  std::filesystem::path folder;
  std::filesystem::path file;
  FakeDesktop desktop;
  WindowChanges state;
};

TEST_F(JournalTest, EveryKindOfChangeIsOnDiskWithItsProcessAndOriginal) {
  // Set before the changes because an entry records the start time at the moment of the change.
  // Process number and start time together tell a process from a later one with the same number.
  desktop.set_start_time(100, 4242);
  const WindowHandle faded = add();
  const WindowHandle pinned = add();
  const WindowHandle hidden = add();
  // Raised directly on the desktop, not through the engine, so that being on top is the window's
  // original state. Taking it down is then the change to record.
  desktop.at(pinned).topmost = true;
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 35).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, pinned, false).ok());
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());

  const JournalContents journal = on_disk();
  EXPECT_EQ(journal.owner, app);
  ASSERT_EQ(journal.entries.size(), 3U);
  EXPECT_TRUE(journal.skipped.empty());
  for (const JournalEntry& entry : journal.entries) {
    EXPECT_EQ(entry.process, (ProcessIdentity{100, 4242}));
    EXPECT_EQ(entry.program_path, "/usr/bin/editor");
  }
  EXPECT_EQ(journal.entries[0].window, faded);
  // A default SavedLayering means that the window had no opacity of its own. The 35 percent just
  // applied must not appear as the original.
  EXPECT_EQ(journal.entries[0].layering, SavedLayering{});
  EXPECT_EQ(journal.entries[1].window, pinned);
  EXPECT_EQ(journal.entries[1].was_topmost, true);
  EXPECT_EQ(journal.entries[2].window, hidden);
  EXPECT_TRUE(journal.entries[2].hidden);
}

// What another process reads at the moment a window goes must already list it: by
// window, and by program, where the journal is written once for all of its windows.
TEST_F(JournalTest, EveryWindowIsOnDiskBeforeItIsHidden) {
  const WindowHandle alone = add();
  const std::vector<WindowHandle> program{add(200), add(200), add(200)};
  std::vector<std::size_t> listed_when_hidden;
  // Called right before the window is hidden, so what it reads is what would be left on disk if
  // the app ended at that point.
  desktop.before_show = [&](WindowHandle window, ShowCommand command) {
    if (command != ShowCommand::hide) return;
    const auto entries = on_disk().entries;
    listed_when_hidden.push_back(static_cast<std::size_t>(std::ranges::count_if(
        entries, [&](const JournalEntry& entry) { return entry.window == window && entry.hidden; })));
  };
  ASSERT_TRUE(hide_window(desktop, state, alone).ok());
  ASSERT_EQ(hide_program_windows(desktop, state, "/usr/bin/other").value(), 3U);
  // One window hidden alone and three by program make four calls, and in each the window is listed
  // exactly once. A zero would mean that a window vanished before its record was written.
  EXPECT_EQ(listed_when_hidden, std::vector<std::size_t>(4, 1));
  EXPECT_EQ(on_disk().entries.size(), 4U);
  for (const WindowHandle window : program) EXPECT_FALSE(desktop.at(window).visible);
}

TEST_F(JournalTest, LaterChangesKeepTheFirstOriginalAndAddToTheEntry) {
  // Five changes of three kinds follow on one window. They must share a single entry, in which
  // each kind keeps the state from before its first change.
  const WindowHandle window = add();
  ASSERT_TRUE(set_window_opacity(desktop, state, window, 50).ok());
  ASSERT_TRUE(set_window_opacity(desktop, state, window, 80).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, window, true).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, window, false).ok());
  ASSERT_TRUE(hide_window(desktop, state, window).ok());
  const JournalContents journal = on_disk();
  ASSERT_EQ(journal.entries.size(), 1U);
  EXPECT_EQ(journal.entries[0].layering, SavedLayering{});  // not layered before, not the 50 %
  EXPECT_EQ(journal.entries[0].was_topmost, false);
  EXPECT_TRUE(journal.entries[0].hidden);
}

TEST_F(JournalTest, UndoingRemovesEntriesAndAnEmptyJournalLeavesNoFile) {
  const WindowHandle faded = add();
  const WindowHandle hidden = add();
  const WindowHandle program = add(200);
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 35).ok());
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  ASSERT_EQ(hide_program_windows(desktop, state, "/usr/bin/other").value(), 1U);
  ASSERT_TRUE(restore_window_opacity(desktop, state, faded).ok());
  // Three windows were recorded and one has been restored, so two entries remain and the file is
  // still there.
  EXPECT_EQ(on_disk().entries.size(), 2U);
  ASSERT_TRUE(restore_hidden_window(desktop, state, hidden).ok());
  ASSERT_EQ(show_program_windows(desktop, state, "/usr/bin/other").value(), 1U);
  // The last undo removes the file itself instead of leaving an empty list, so the next start
  // finds nothing to recover.
  EXPECT_FALSE(std::filesystem::exists(file));
  (void)program;
}

TEST_F(JournalTest, ACleanExitLeavesNoEntries) {
  const WindowHandle faded = add();
  const WindowHandle pinned = add();
  const WindowHandle hidden = add();
  // Closed while hidden, so it cannot be shown again. Its entry must still go, or the next start
  // would find a journal after a clean exit.
  const WindowHandle closed = add();
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 35).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, pinned, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  ASSERT_TRUE(hide_window(desktop, state, closed).ok());
  desktop.close(closed);
  restore_all(desktop, state);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(state.journal.size(), 0U);
}

TEST_F(JournalTest, AFailedChangeLeavesNoEntry) {
  const WindowHandle window = add();
  // The record is written ahead of the change, so a change that then fails has to take it back. As
  // it was the only entry, the file goes with it.
  desktop.fail(testing::Primitive::opacity_unsupported);
  EXPECT_FALSE(set_window_opacity(desktop, state, window, 35).ok());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// ---- no change without its record ----

// A disk whose replacements fail with `reason`, as a full, read-only or over-quota one does.
JournalDisk failing_disk(int reason) {
  // Starts from the real disk and replaces one function, so the flush stays as it is. `reason` is
  // captured by value because the disk is used after this function has returned.
  JournalDisk disk = system_disk();
  disk.replace = [reason](const std::filesystem::path&, std::string_view) -> Result<Done> {
    return Failure{std::strerror(reason)};
  };
  return disk;
}

struct UnwritableCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique.
  const char* name;
  // Makes the journal impossible to write; answers the file to attach.
  std::function<std::filesystem::path(const std::filesystem::path& folder, JournalDisk& disk)> break_disk;
};

class UnwritableJournal : public JournalTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableJournal, EveryChangeIsRefusedAndNothingChanges) {
  JournalDisk disk = system_disk();
  // break_disk may alter `disk` as well as choose the path, so it has to run before attach()
  // receives either. This attachment replaces the one from SetUp.
  const std::filesystem::path broken = GetParam().break_disk(folder, disk);
  state.journal.attach(broken, app, disk);
  const WindowHandle window = add();
  const std::vector<WindowHandle> program{add(200), add(200)};
  const std::string refused(error_text(EngineError::journal_unwritable));

  // Brings results of different types to one text, so that a command that wrongly succeeds shows
  // up as "ok" in the failure message.
  const auto text_of = [](const auto& result) { return result.ok() ? std::string("ok") : result.text(); };
  EXPECT_EQ(text_of(hide_window(desktop, state, window)), refused);
  EXPECT_EQ(text_of(hide_program_windows(desktop, state, "/usr/bin/other")), refused);
  EXPECT_EQ(text_of(set_window_opacity(desktop, state, window, 35)), refused);
  EXPECT_EQ(text_of(set_window_topmost(desktop, state, window, true)), refused);

  for (const WindowHandle w : {window, program[0], program[1]}) {
    EXPECT_TRUE(desktop.at(w).visible);
    EXPECT_FALSE(desktop.at(w).opacity);
    EXPECT_FALSE(desktop.at(w).topmost);
  }
  // The desktop was not even asked to hide anything. A window hidden and shown again would look
  // the same afterwards but would leave commands in this log.
  EXPECT_TRUE(desktop.shows.empty());
  EXPECT_EQ(state.journal.size(), 0U);
  EXPECT_NE(state.journal.last_failure(), "");
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
  // The refused change left no record in memory either, so there is nothing to restore.
  EXPECT_EQ(text_of(restore_window_opacity(desktop, state, window)), error_text(EngineError::window_not_modified));
  // The program is not remembered as hidden either: its new windows stay visible.
  EXPECT_EQ(state.hidden_programs.locked([](auto& programs) -> Result<std::size_t> { return programs.size(); }).value(),
            0U);

  // Once the journal can be written again, the same commands go ahead.
  state.journal.attach(file, app);
  // The refusal is not permanent. One window by itself and two by program now go through and make
  // the three entries on disk.
  EXPECT_TRUE(hide_window(desktop, state, window).ok());
  EXPECT_EQ(hide_program_windows(desktop, state, "/usr/bin/other").value(), 2U);
  EXPECT_EQ(on_disk().entries.size(), 3U);
}

std::vector<UnwritableCase> unwritable_cases() {
  // Makes one case from an error number. The inner function captures the number by value, since it
  // is called long after this one has ended.
  const auto failing = [](int reason) {
    return [reason](const std::filesystem::path& folder, JournalDisk& disk) {
      disk = failing_disk(reason);
      return folder / "journal.json";
    };
  };
  std::vector<UnwritableCase> cases{
      {"disk_full", failing(ENOSPC)},
      {"read_only_disk", failing(EROFS)},
      {"folder_gone",
       [](const std::filesystem::path& folder, JournalDisk&) { return folder / "missing-folder" / "journal.json"; }},
      {"a_folder_at_the_journal_path",
       [](const std::filesystem::path& folder, JournalDisk&) {
         // The folder inside keeps "taken.json" from being empty, so it cannot simply be removed
         // to make room for the file.
         std::filesystem::create_directories(folder / "taken.json" / "inside");
         return folder / "taken.json";
       }},
  };
#ifndef _WIN32
  // EDQUOT and mkfifo belong to POSIX, so these two cases are left out of a Windows build.
  cases.push_back({"over_quota", failing(EDQUOT)});
  // The pipe sits at the journal's name with ".new" added, which is where the new text is written
  // before it replaces the journal.
  cases.push_back({"a_fifo_at_the_temporary_name", [](const std::filesystem::path& folder, JournalDisk&) {
                     // Opened for writing as it was, it would wait for a reader for ever.
                     EXPECT_EQ(::mkfifo((folder / "fifo.json.new").c_str(), 0600), 0);
                     return folder / "fifo.json";
                   }});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableJournal, ::testing::ValuesIn(unwritable_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the flush to the disk ----

// A flush that takes as long as the disk wants must not hold up a change: the flush
// below ends only once the change made during it has gone through.
TEST_F(JournalTest, AChangeGoesAheadWhileTheDiskIsStillFlushing) {
  // Guards the flags and the event list, which the test and the thread that flushes both use.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool flushing = false;
  bool change_made = false;
  JournalDisk slow = system_disk();
  slow.exclusive_flush = false;  // a disk whose file can be replaced during a flush
  slow.flush = [&](const std::filesystem::path& flushed) -> Result<Done> {
    std::unique_lock lock(mutex);
    // `flushing` is not reset, so later flushes, including those during clean-up, take this way
    // out and neither wait nor add events.
    if (flushing) return tarnly::flush_to_disk(flushed);  // only the first flush is slow
    flushing = true;
    events.emplace_back("flush started");
    changed.notify_all();
    // The bound only ends a test that would otherwise wait for ever.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return change_made; });
    events.emplace_back("flush ended");
    return tarnly::flush_to_disk(flushed);
  };
  state.journal.attach(file, app, slow);
  const WindowHandle first = add();
  const WindowHandle second = add();
  // The change returns and its flush starts on another thread. Nothing in the test calls flush()
  // up to here.
  ASSERT_TRUE(hide_window(desktop, state, first).ok());
  {
    std::unique_lock lock(mutex);
    // Without this wait the second change could be finished before the flush began, and the test
    // would prove nothing.
    changed.wait(lock, [&] { return flushing; });
  }
  // The flush is now waiting for change_made, which is set only after this call returns. If the
  // change waited for the flush, the flush would give up after its bound and "flush ended" would
  // come before "change made".
  ASSERT_TRUE(hide_window(desktop, state, second).ok());
  {
    const std::lock_guard lock(mutex);
    // The event is added under the same lock as the flag, so the flush cannot add its own event in
    // between.
    events.emplace_back("change made");
    change_made = true;
    changed.notify_all();
  }
  // Waits until flushing is over. After that no other thread adds to `events`, which is why it is
  // read without the lock.
  state.journal.flush();
  EXPECT_EQ(events, (std::vector<std::string>{"flush started", "change made", "flush ended"}));
  EXPECT_EQ(on_disk().entries.size(), 2U);
  state.journal.attach(file, app);  // the slow disk's state goes with this test
}

// Where a flush holds the file open (Windows), the file cannot be replaced meanwhile: a
// change waits for the flush instead of failing, however long the disk takes. The disk
// below refuses a replace during its flush, as Windows does.
TEST_F(JournalTest, AChangeWaitsForAFlushThatKeepsTheFileFromBeingReplaced) {
  std::mutex mutex;
  std::condition_variable changed;
  bool flushing = false;
  bool held = false;
  bool change_started = false;
  JournalDisk exclusive = system_disk();
  exclusive.exclusive_flush = true;
  // Copied before the member is replaced, so that the new function can still call the real one.
  const auto replace = exclusive.replace;
  exclusive.replace = [&](const std::filesystem::path& target, std::string_view text) -> Result<Done> {
    {
      const std::lock_guard lock(mutex);
      // Plays the part of a system that will not replace an open file. A change that reaches this
      // point during the flush fails, and the test sees it.
      if (held) return Failure{"the file is in use"};
    }
    return replace(target, text);
  };
  exclusive.flush = [&](const std::filesystem::path& flushed) -> Result<Done> {
    std::unique_lock lock(mutex);
    if (flushing) return tarnly::flush_to_disk(flushed);  // only the first flush holds on
    // `flushing` says that the first flush has begun and stays set; `held` says that the file is
    // locked and is cleared when that flush lets go.
    flushing = held = true;
    changed.notify_all();
    // Holds the file until the test is about to make its change. Otherwise the flush could be over
    // first, and the two would not overlap.
    changed.wait(lock, [&] { return change_started; });
    // A change that does not wait reaches the replace in this time; one that waits
    // cannot, so the bound is what ends the flush then.
    changed.wait_for(lock, std::chrono::milliseconds(300), [] { return false; });
    held = false;
    return tarnly::flush_to_disk(flushed);
  };
  state.journal.attach(file, app, exclusive);
  const WindowHandle first = add();
  const WindowHandle second = add();
  ASSERT_TRUE(hide_window(desktop, state, first).ok());
  // Started explicitly on its own thread, because flush() does not return until the flush is done
  // and the test has to act in the meantime.
  std::thread flusher([&] { state.journal.flush(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return flushing; });
    change_started = true;
    changed.notify_all();
  }
  // The change has to wait about 300 ms for the file to be free and then succeed. If it went
  // straight on, the replace would answer that the file is in use, and the change would be
  // refused.
  const auto hidden = hide_window(desktop, state, second);
  // Joined before the checks, so that the thread has finished with the local variables whatever
  // the result.
  flusher.join();
  EXPECT_TRUE(hidden.ok()) << hidden.text();
  state.journal.flush();
  EXPECT_EQ(on_disk().entries.size(), 2U);
  state.journal.attach(file, app);  // the disk's state goes with this test
}

// What a flush reaches: every write made before it, including one made during an
// earlier flush; and flush() waits for a flush that is under way.
TEST_F(JournalTest, EveryWriteIsFlushedAfterTheLastChange) {
  std::mutex mutex;
  std::vector<std::size_t> listed_when_flushed;
  JournalDisk counting = system_disk();
  counting.flush = [&](const std::filesystem::path& flushed) -> Result<Done> {
    // The flush may run on another thread than the test, so the list is written and later read
    // under this lock.
    const std::lock_guard lock(mutex);
    // Counts the entries in the file at the moment it is flushed, which tells how recent the
    // flushed contents are.
    listed_when_flushed.push_back(read_journal(slurp(flushed)).value().entries.size());
    return tarnly::flush_to_disk(flushed);
  };
  state.journal.attach(file, app, counting);
  // The journal grows from one entry to five. Flushes may come after one write or cover several,
  // so neither their number nor the counts in between are fixed.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(hide_window(desktop, state, add()).ok());
  state.journal.flush();
  const std::lock_guard lock(mutex);
  ASSERT_FALSE(listed_when_flushed.empty());
  // Only the last count matters: 5 means that nothing written is left unflushed. A last count of 4
  // would mean that the final change was missed.
  EXPECT_EQ(listed_when_flushed.back(), 5U);
}

// Issue: entries of closed windows were applied at exit to whatever window got the id.
struct ExitCase {
  // The new process number and start time describe who owns the reused ids; `applied` says whether
  // the entries may touch those windows.
  const char* name;
  std::uint32_t new_pid;
  std::uint64_t new_start;
  bool applied;
};

class ExitIdentity : public JournalTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitIdentity, AnEntryIsAppliedOnlyToAWindowOfTheSameProcess) {
  const ExitCase& c = GetParam();
  // Recorded with the entries as start time 10, which the cases then keep or change.
  desktop.set_start_time(100, 10);
  const WindowHandle faded = add();
  const WindowHandle pinned = add();
  const WindowHandle hidden = add();
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 35).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, pinned, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  // All three windows close, the process may end, and new windows get the same ids.
  desktop.set_start_time(c.new_pid, c.new_start);
  // The newcomers arrive translucent, on top and invisible. These are states that a wrong undo
  // would change, so one applied to a stranger is seen for each of the three kinds.
  const FakeWindow translucent_newcomer{
      .title = u"new", .process_id = c.new_pid, .opacity = WindowOpacity{.alpha = widen_alpha(77)}};
  desktop.reuse(faded, translucent_newcomer);
  desktop.reuse(pinned, FakeWindow{.title = u"new", .process_id = c.new_pid, .topmost = true});
  desktop.reuse(hidden, FakeWindow{.title = u"new", .process_id = c.new_pid, .visible = false});
  // Drops the hide command made above, so that the log shows only what restore_all sends.
  desktop.shows.clear();

  restore_all(desktop, state);
  if (c.applied) {
    EXPECT_FALSE(desktop.at(faded).opacity.has_value());
    EXPECT_FALSE(desktop.at(pinned).topmost);
    EXPECT_TRUE(desktop.at(hidden).visible);
  } else {
    EXPECT_EQ(desktop.at(faded).opacity, WindowOpacity{.alpha = widen_alpha(77)});
    EXPECT_TRUE(desktop.at(pinned).topmost);
    EXPECT_FALSE(desktop.at(hidden).visible);
    EXPECT_TRUE(desktop.shows.empty());
  }
  // Applied or not, the entries are gone after the exit; none is kept for a later try.
  EXPECT_EQ(state.journal.size(), 0U);
}

// Both halves of the identity must match. Process 100 started at 11 is a different process from
// 100 started at 10, and a process that cannot be read proves nothing, so its windows are left
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, ExitIdentity,
                         ::testing::Values(ExitCase{"same_process", 100, 10, true},
                                           ExitCase{"another_process", 200, 10, false},
                                           ExitCase{"reused_pid", 100, 11, false},
                                           ExitCase{"unreadable_process", 0, 0, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- reading hostile journals ----

std::string journal_with(const std::string& windows) {
  // Wraps the given list in a valid header, so that a case fails or passes by its windows alone.
  return R"({"journal":"tarnly-undo-journal","version":1,"owner":{"pid":7,"start":9},"windows":[)" + windows + "]}";
}
// A complete entry. Placed beside a bad one, it shows that reading goes on after a skip. The id is
// hexadecimal text, so "1A" is window 26.
const std::string good = R"({"id":"1A","pid":5,"start":6,"program":"/bin/x","hidden":true})";

struct ReadCase {
  const char* name;
  std::string text;
  // False when the text as a whole is refused. Single bad entries leave it true and are counted in
  // `skipped`.
  bool readable;
  std::size_t entries;
  std::size_t skipped;
};

class ReadJournal : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadJournal, ReadsWhatItCanAndSaysWhatItSkipped) {
  const ReadCase& c = GetParam();
  const auto read = read_journal(c.text);
  ASSERT_EQ(read.ok(), c.readable) << (read.ok() ? "" : read.text());
  // A refused text has no entries to look at; it must only give a reason.
  if (!read.ok()) {
    EXPECT_FALSE(read.text().empty());
    return;
  }
  EXPECT_EQ(read->entries.size(), c.entries);
  EXPECT_EQ(read->skipped.size(), c.skipped);
  for (const std::string& why : read->skipped) EXPECT_FALSE(why.empty());
}

// Numbers the windows from 1 because id 0 is not accepted, and gives each its own number because a
// repeated id would be skipped.
std::string many_entries(int count) {
  std::string windows;
  for (int i = 1; i <= count; ++i) {
    if (!windows.empty()) windows += ",";
    windows += R"({"id":")" + format_window_id(static_cast<WindowHandle>(i)) + R"(","pid":5,"start":6,"hidden":true})";
  }
  return journal_with(windows);
}

// A fault in the frame refuses the whole text; a fault in one entry skips that entry and keeps its
// neighbours. Numbers must fit their field: 99999999999 exceeds 32 bits, an id of 17 hexadecimal
// digits exceeds 64, and alpha 256 exceeds a byte. The deep nesting, 100000 brackets, would
// exhaust the stack of a reader that followed it by recursion. An entry with nothing to undo is
// skipped, and a window listed twice counts once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadJournal,
    ::testing::Values(
        ReadCase{"empty_text", "", false, 0, 0}, ReadCase{"truncated", journal_with(good).substr(0, 60), false, 0, 0},
        ReadCase{"not_json", "\x01\xff garbage", false, 0, 0}, ReadCase{"an_array", "[]", false, 0, 0},
        ReadCase{"another_kind_of_file", R"({"journal":"other","version":1,"windows":[]})", false, 0, 0},
        ReadCase{"unknown_version", R"({"journal":"tarnly-undo-journal","version":2,"windows":[]})", false, 0, 0},
        ReadCase{"windows_not_a_list", R"({"journal":"tarnly-undo-journal","version":1,"windows":{}})", false, 0, 0},
        ReadCase{"deep_nesting", journal_with(std::string(100000, '[') + std::string(100000, ']')), false, 0, 0},
        ReadCase{"no_windows", journal_with(""), true, 0, 0}, ReadCase{"one_good", journal_with(good), true, 1, 0},
        ReadCase{"not_an_object", journal_with("5," + good), true, 1, 1},
        ReadCase{"id_wrong_type", journal_with(R"({"id":26,"pid":5,"start":6,"hidden":true},)" + good), true, 1, 1},
        ReadCase{"id_not_hex", journal_with(R"({"id":"xyz","pid":5,"start":6,"hidden":true},)" + good), true, 1, 1},
        ReadCase{"id_zero", journal_with(R"({"id":"0","pid":5,"start":6,"hidden":true})"), true, 0, 1},
        ReadCase{"id_too_long", journal_with(R"({"id":"123456789ABCDEF01","pid":5,"start":6,"hidden":true})"), true, 0,
                 1},
        ReadCase{"pid_huge", journal_with(R"({"id":"1B","pid":99999999999,"start":6,"hidden":true})"), true, 0, 1},
        ReadCase{"pid_negative", journal_with(R"({"id":"1B","pid":-5,"start":6,"hidden":true})"), true, 0, 1},
        ReadCase{"pid_fraction", journal_with(R"({"id":"1B","pid":5.5,"start":6,"hidden":true})"), true, 0, 1},
        ReadCase{"start_beyond_64_bits", journal_with(R"({"id":"1B","pid":5,"start":1e300,"hidden":true})"), true, 0,
                 1},
        ReadCase{"hidden_a_string", journal_with(R"({"id":"1B","pid":5,"start":6,"hidden":"yes"})"), true, 0, 1},
        ReadCase{"topmost_a_number", journal_with(R"({"id":"1B","pid":5,"start":6,"topmost":1})"), true, 0, 1},
        ReadCase{"alpha_too_big",
                 journal_with(R"({"id":"1B","pid":5,"start":6,"layering":{"was_layered":true,"has_attributes":true,)"
                              R"("color_key":0,"flags":2,"alpha":256,"exact_alpha":0}})"),
                 true, 0, 1},
        ReadCase{"layering_incomplete", journal_with(R"({"id":"1B","pid":5,"start":6,"layering":{"alpha":3}})"), true,
                 0, 1},
        ReadCase{"nothing_to_undo", journal_with(R"({"id":"1B","pid":5,"start":6,"hidden":false})"), true, 0, 1},
        ReadCase{"listed_twice", journal_with(good + "," + good), true, 1, 1},
        ReadCase{"thousands_of_entries", many_entries(5000), true, 5000, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(JournalFormat, WhatIsWrittenReadsBackTheSame) {
  // The values are chosen to get damaged by a careless conversion: the start time is above the
  // signed 64-bit range and cannot be held exactly in a double, and the path has letters outside
  // ASCII.
  const JournalEntry entry{
      .window = 0x3A00007,
      .process = {.process_id = 4321, .start_time = 0xFFFFFFFFFFFFFFF0ULL},
      .program_path = "/opt/ünïcode/app",
      .layering = SavedLayering{.opacity_before = WindowOpacity{.alpha = widen_alpha(12), .color_key = 0xFF00FF}},
      .was_topmost = true,
      .hidden = true};
  const auto read = read_journal(write_journal(app, {entry}));
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->entries.size(), 1U);
  const JournalEntry& back = read->entries[0];
  EXPECT_EQ(back.window, entry.window);
  EXPECT_EQ(back.process, entry.process);
  EXPECT_EQ(back.program_path, entry.program_path);
  EXPECT_EQ(back.layering, entry.layering);
  EXPECT_EQ(back.was_topmost, entry.was_topmost);
  EXPECT_TRUE(back.hidden);
  EXPECT_EQ(read->owner, app);
}

// Journals keep the fields of the first version, which named the saved state in Windows'
// terms: a journal left by a crash before an upgrade restores after it, and one written
// now still reads in the version before.
TEST(JournalFormat, TheFirstVersionsOpacityRecordsReadAsTheStateToPutBack) {
  struct Case {
    const char* name;
    // The record as it stands in the file; `before` is the state it must be read as, empty for a
    // window that was not layered.
    const char* layering;
    std::optional<WindowOpacity> before;
  };
  // The byte `alpha` is the top byte of `exact_alpha`: 305419896 is 0x12345678, and its top byte
  // 0x12 is 18. The exact value is the one to be used, or the finer case would lose its lower
  // bytes. `flags` is 2 with alpha in use, 1 with the colour key and 3 with both.
  const Case cases[] = {
      {"not layered",
       R"({"was_layered":false,"has_attributes":false,"color_key":0,"flags":0,"alpha":255,)"
       R"("exact_alpha":4294967295})",
       std::nullopt},
      {"alpha",
       R"({"was_layered":true,"has_attributes":true,"color_key":0,"flags":2,"alpha":128,)"
       R"("exact_alpha":2155905152})",
       WindowOpacity{.alpha = 0x80808080}},
      {"finer alpha",
       R"({"was_layered":true,"has_attributes":true,"color_key":0,"flags":2,"alpha":18,)"
       R"("exact_alpha":305419896})",
       WindowOpacity{.alpha = 0x12345678}},
      {"colour key and alpha",
       R"({"was_layered":true,"has_attributes":true,"color_key":65280,"flags":3,)"
       R"("alpha":200,"exact_alpha":3368601800})",
       WindowOpacity{.alpha = widen_alpha(200), .color_key = 0x00FF00}},
      {"colour key alone",
       R"({"was_layered":true,"has_attributes":true,"color_key":1,"flags":1,"alpha":10,)"
       R"("exact_alpha":168430090})",
       WindowOpacity{.alpha = widen_alpha(10), .alpha_in_use = false, .color_key = 1}},
  };
  for (const Case& c : cases) {
    // "hidden" is false and no other change is given, so the opacity record is the only reason to
    // keep the entry.
    const std::string text =
        std::string(R"({"journal":"tarnly-undo-journal","version":1,"owner":{"pid":1,"start":2},)") +
        R"("windows":[{"id":"1B","pid":5,"start":6,"program":"","hidden":false,"layering":)" + c.layering + "}]}";
    const auto read = read_journal(text);
    ASSERT_TRUE(read.ok()) << c.name;
    ASSERT_EQ(read->entries.size(), 1U) << c.name;
    EXPECT_EQ(read->entries[0].layering, SavedLayering{c.before}) << c.name;
    // Written again, the record has the same fields and values.
    const auto written = nlohmann::json::parse(write_journal({1, 2}, read->entries));
    // Compared as parsed JSON, so the order of the members and the spacing do not matter, but a
    // missing, extra or changed member does.
    EXPECT_EQ(written["windows"][0]["layering"], nlohmann::json::parse(c.layering)) << c.name;

    // And it restores: the window, still of that process, gets its own state back.
    FakeDesktop desktop;
    // The process number and start time repeat those in the text; without them the entry would be
    // taken for another program's window and skipped.
    desktop.set_start_time(5, 6);
    // reuse() places a window at a chosen handle, here the 1B of the text. Its alpha of 1 differs
    // from all five expected states, so a recovery that did nothing would be noticed.
    desktop.reuse(0x1B, FakeWindow{.title = u"crashed", .process_id = 5, .opacity = WindowOpacity{.alpha = 1}});
    EXPECT_EQ(recover(desktop, *read).restored, 1U) << c.name;
    EXPECT_EQ(desktop.at(0x1B).opacity, c.before) << c.name;
  }
}

// ---- recovery in another process ----

class Recovery : public JournalTest {
 protected:
  // What the app left behind when it was killed: its journal, read by a new process.
  JournalContents crash() { return on_disk(); }
};

TEST_F(Recovery, PutsBackEveryKindOfChange) {
  const WindowHandle faded = add();
  const WindowHandle pinned = add();
  const WindowHandle hidden = add();
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 35).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, pinned, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  // One window gets two kinds of change. It still has one entry, so four changes make three
  // entries and three report lines.
  ASSERT_TRUE(hide_window(desktop, state, faded).ok());
  desktop.shows.clear();
  // Recovery runs as a different process from the one that made the changes, so it has to go by
  // the owner named in the journal and not by its own number.
  desktop.own_process_id = 555;  // the guardian, not the app

  const RecoveryReport report = recover(desktop, crash());
  EXPECT_EQ(report.restored, 3U);
  EXPECT_EQ(report.skipped, 0U);
  ASSERT_EQ(report.lines.size(), 3U);
  // A result of 0 from rfind with start 0 means that the line begins with the word, not merely
  // that it contains it.
  for (const auto& line : report.lines) EXPECT_EQ(line.rfind("restored ", 0), 0U) << line;
  EXPECT_FALSE(desktop.at(faded).opacity.has_value());
  EXPECT_FALSE(desktop.at(pinned).topmost);
  EXPECT_TRUE(desktop.at(hidden).visible);
  EXPECT_TRUE(desktop.at(faded).visible);
  // One show for each of the two hidden windows. The pinned one was not hidden, so it gets none.
  ASSERT_EQ(desktop.shows.size(), 2U);
}

TEST_F(Recovery, SkipsClosedWindowsAndIdsNowUsedByOtherWindows) {
  desktop.set_start_time(100, 10);
  const WindowHandle closed = add();
  const WindowHandle reused = add();
  const WindowHandle restarted = add();
  const WindowHandle kept = add();
  for (const WindowHandle w : {closed, reused, restarted, kept})
    ASSERT_TRUE(set_window_topmost(desktop, state, w, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, kept).ok());
  desktop.close(closed);
  desktop.reuse(reused, FakeWindow{.title = u"other", .process_id = 200, .topmost = true});
  // The newcomer's process has start time 99, while the entry was recorded with 10.
  desktop.set_start_time(300, 99);
  desktop.reuse(restarted, FakeWindow{.title = u"same pid, new process", .process_id = 300, .topmost = true});

  JournalContents journal = crash();
  // The restarted window's process reused the pid of the one recorded.
  for (auto& entry : journal.entries)
    if (entry.window == restarted) entry.process.process_id = 300;
  // Only `kept` passes. For `restarted` the process number now agrees, 300 on both sides, and the
  // start times 10 and 99 alone reveal the difference; `reused` differs in the number already.
  const RecoveryReport report = recover(desktop, journal);
  EXPECT_EQ(report.restored, 1U);
  EXPECT_EQ(report.skipped, 3U);
  EXPECT_TRUE(desktop.at(reused).topmost);
  EXPECT_TRUE(desktop.at(restarted).topmost);
  EXPECT_FALSE(desktop.at(kept).topmost);
  EXPECT_TRUE(desktop.at(kept).visible);
  int closed_lines = 0;
  int other_lines = 0;
  for (const auto& line : report.lines) {
    // The comparison gives 0 or 1, so adding it counts the lines that contain the reason.
    closed_lines += line.find("the window is closed") != std::string::npos;
    other_lines += line.find("another program's window") != std::string::npos;
  }
  EXPECT_EQ(closed_lines, 1);
  EXPECT_EQ(other_lines, 2);
}

TEST_F(Recovery, AHiddenWindowWithOurMarkIsShownEvenWhenItsProcessCannotBeRead) {
  const WindowHandle hidden = add();
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  JournalContents journal = crash();
  desktop.at(hidden).process_id = 0;  // a remote client without _NET_WM_PID
  // The process can no longer be compared, but the mark set on hiding is still on the window, and
  // that is enough to show it.
  EXPECT_EQ(recover(desktop, journal).restored, 1U);
  EXPECT_TRUE(desktop.at(hidden).visible);

  // A mark of another owner is not ours.
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  // Read again because the window was hidden anew. The mark is then changed, leaving neither a
  // readable process nor a matching mark, so the window stays hidden.
  journal = crash();
  desktop.at(hidden).hidden_mark = 999;
  EXPECT_EQ(recover(desktop, journal).restored, 0U);
  EXPECT_FALSE(desktop.at(hidden).visible);
}

// Quitting and the guardian judge a hidden window by one rule: what one would show,
// the other shows too.
struct SameWindowCase {
  const char* name;
  // 0 stands for a window whose process could not be read when it was hidden.
  std::uint32_t pid_when_hidden;
  // What happens to the window (and its process) while it is hidden.
  std::function<void(FakeDesktop&, WindowHandle)> meanwhile;
  // Whether the window must be visible afterwards, the same for both ways of undoing.
  bool shown;
};

TEST(SameWindow, QuitAndRecoveryShowTheSameHiddenWindows) {
  // In the first four cases the window itself is still there with its mark, so it is shown even if
  // its process is unreadable or has another start time. In the last two the handle belongs to a
  // new window without the mark, and hiding stays untouched.
  const std::vector<SameWindowCase> cases{
      {"the same process", 100, [](FakeDesktop&, WindowHandle) {}, true},
      {"its process unreadable now", 100, [](FakeDesktop& d, WindowHandle w) { d.at(w).process_id = 0; }, true},
      {"its process unreadable when hidden", 0, [](FakeDesktop&, WindowHandle) {}, true},
      {"its process restarted under the same pid", 100, [](FakeDesktop& d, WindowHandle) { d.set_start_time(100, 77); },
       true},
      {"the id now names another program's window", 100,
       [](FakeDesktop& d, WindowHandle w) {
         d.reuse(w, FakeWindow{.title = u"new", .process_id = 200, .visible = false});
       },
       false},
      {"the id now names a window of no readable process", 100,
       [](FakeDesktop& d, WindowHandle w) {
         d.reuse(w, FakeWindow{.title = u"new", .process_id = 0, .visible = false});
       },
       false},
  };
  for (const SameWindowCase& c : cases) {
    // Runs each case twice on a new desktop with a new journal, since an undo uses up what it
    // works on.
    for (const bool by_quit : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_quit ? ", at quit" : ", by the guardian"));
      FakeDesktop desktop;
      WindowChanges state;
      const auto folder =
          std::filesystem::temp_directory_path() /
          ("tarnly-same-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
      std::filesystem::create_directories(folder);
      // The owner is the desktop's own process, so that the mark set on hiding and the owner in
      // the journal agree.
      state.journal.attach(folder / "journal.json", ProcessIdentity{desktop.own_process_id, 1});
      const WindowHandle window = desktop.add(FakeWindow{.title = u"window", .process_id = c.pid_when_hidden});
      ASSERT_TRUE(hide_window(desktop, state, window).ok());
      // Read before `meanwhile` changes anything, as the journal records the moment of hiding and
      // not what happened later.
      const auto journal = read_journal(slurp(folder / "journal.json"));
      ASSERT_TRUE(journal.ok());
      c.meanwhile(desktop, window);
      if (by_quit) {
        restore_all(desktop, state);
      } else {
        (void)recover(desktop, *journal);
      }
      EXPECT_EQ(desktop.at(window).visible, c.shown);
      std::filesystem::remove_all(folder);
    }
  }
}

// Every way of undoing puts the kinds of change back in the one order change_kinds()
// gives: the app's own restore_all (quit, "Turn off all") and recovery from the journal
// (the guardian, the next start, `--restore`).
TEST(UndoOrder, EveryUndoPathPutsTheKindsBackInOneOrder) {
  // Taken from change_kinds(), so that both undo paths are compared with the table itself and not
  // with a second list kept by hand.
  std::vector<ChangeKind> expected;
  for (const ChangeKindRow& kind : change_kinds()) expected.push_back(kind.kind);
  // Fixes the order in the table. If hidden came earlier, a window would appear on screen still
  // faded or on top and change before the user's eyes.
  const std::vector<ChangeKind> shown_last{ChangeKind::click_through, ChangeKind::opacity, ChangeKind::topmost,
                                           ChangeKind::hidden};
  EXPECT_EQ(expected, shown_last) << "a hidden window gets everything else back before it is shown";
  for (const bool by_quit : {true, false}) {
    SCOPED_TRACE(by_quit ? "restore_all" : "recovery from the journal");
    FakeDesktop desktop;
    WindowChanges state;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tarnly-order-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    state.journal.attach(folder / "journal.json", ProcessIdentity{desktop.own_process_id, 1});
    // Two windows with every kind of change: the order holds across windows too.
    std::vector<WindowHandle> windows;
    for (int i = 0; i < 2; ++i) {
      const WindowHandle window = desktop.add(FakeWindow{.title = u"window", .process_id = 100});
      ASSERT_TRUE(set_window_opacity(desktop, state, window, 40).ok());
      ASSERT_TRUE(set_window_topmost(desktop, state, window, true).ok());
      ASSERT_TRUE(set_window_click_through(desktop, state, window, true).ok());
      ASSERT_TRUE(hide_window(desktop, state, window).ok());
      windows.push_back(window);
    }
    const auto journal = read_journal(slurp(folder / "journal.json"));
    ASSERT_TRUE(journal.ok());
    // The log holds a window and a kind for each put-back. Clearing it leaves only those of the
    // undo under test.
    desktop.put_backs.clear();
    if (by_quit) {
      restore_all(desktop, state);
    } else {
      desktop.own_process_id = 555;  // the guardian, not the app
      // Counts windows, not changes: eight changes are undone on two windows.
      EXPECT_EQ(recover(desktop, *journal).restored, 2U);
    }
    std::vector<ChangeKind> kinds;
    for (const auto& [window, kind] : desktop.put_backs) {
      // Joins neighbours of the same kind. Undoing kind by kind gives two put-backs of each in a
      // row, which shrink to four kinds. Undoing window by window would leave eight, the four
      // repeated, and the comparison would fail.
      if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, expected);
    // Two windows times four kinds is eight put-backs, so none is missed or made twice. The joined
    // list alone would not show that.
    EXPECT_EQ(desktop.put_backs.size(), 2 * expected.size());
    for (const WindowHandle window : windows) {
      EXPECT_TRUE(desktop.at(window).visible);
      EXPECT_FALSE(desktop.at(window).click_through);
      EXPECT_FALSE(desktop.at(window).opacity.has_value());
      EXPECT_FALSE(desktop.at(window).topmost);
    }
    std::filesystem::remove_all(folder);
  }
}

// A journal as the versions before wrote it (every member present, "hidden" always)
// still restores every kind of change.
TEST(JournalFormat, AJournalOfTheEarlierVersionRestoresEveryKind) {
  // The first window has all four kinds, and the second only an on-top state, with "hidden"
  // written as false. That false must be read as "not hidden" and not as a fault.
  const std::string text =
      R"({"journal":"tarnly-undo-journal","version":1,"owner":{"pid":1,"start":1},"windows":[)"
      R"({"id":"1B","pid":5,"start":6,"program":"/usr/bin/editor","hidden":true,)"
      R"("layering":{"was_layered":false,"has_attributes":false,"color_key":0,"flags":0,"alpha":255,)"
      R"("exact_alpha":4294967295},"topmost":false,"input_before":"own"},)"
      R"({"id":"1C","pid":5,"start":6,"program":"/usr/bin/editor","hidden":false,"topmost":true}]})";
  const auto read = read_journal(text);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->entries.size(), 2U);
  FakeDesktop desktop;
  desktop.set_start_time(5, 6);
  // Set up as the opposite of what the entry records, so that each of the undone kinds makes a
  // visible difference. The window has no mark; it is shown because its process matches.
  desktop.reuse(0x1B, FakeWindow{.title = u"all",
                                 .process_id = 5,
                                 .visible = false,
                                 .topmost = true,
                                 .opacity = WindowOpacity{.alpha = 1},
                                 .input = "none",
                                 .click_through = true});
  // Here the original state was on top and the window is not, so undoing has to raise it. Putting
  // back does not always mean switching off.
  desktop.reuse(0x1C, FakeWindow{.title = u"pinned", .process_id = 5, .topmost = false});
  const RecoveryReport report = recover(desktop, *read);
  EXPECT_EQ(report.restored, 2U);
  EXPECT_TRUE(desktop.at(0x1B).visible);
  EXPECT_FALSE(desktop.at(0x1B).topmost);
  EXPECT_FALSE(desktop.at(0x1B).opacity.has_value());
  EXPECT_FALSE(desktop.at(0x1B).click_through);
  EXPECT_EQ(desktop.at(0x1B).input, "own");
  EXPECT_TRUE(desktop.at(0x1C).topmost);
  ASSERT_FALSE(report.lines.empty());
  // Names the window, its program and what was put back, in the order in which the kinds are
  // undone.
  EXPECT_EQ(report.lines[0], "restored 1B (/usr/bin/editor): click-through, opacity, on-top state, shown");
}

TEST_F(Recovery, UnreadableEntriesAreReportedAsSkipped) {
  const auto journal = read_journal(journal_with(R"({"id":"zz"},)" + good));
  ASSERT_TRUE(journal.ok());
  // Recovery gets both the entry that could be read and the note about the one that could not, and
  // its count of skipped entries covers the two.
  const RecoveryReport report = recover(desktop, *journal);
  EXPECT_EQ(report.restored, 0U);
  EXPECT_EQ(report.skipped, 2U);  // the unreadable one, and window 1A which does not exist
}

}  // namespace
}  // namespace tarnly::engine
