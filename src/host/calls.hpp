#pragma once

#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "host/arguments.hpp"

// What every page call shares: its answer, the way it is settled, and the tables that
// name a command set's calls together with the code that decodes and runs each one.
namespace tarnly::host {

// A JSON result for the page (ordered: records keep the members in the order written),
// or the failure text it shows.
using Answer = Result<nlohmann::ordered_json>;

// Settles one page call. Event-loop thread only; the bridge ignores a second answer.
using Reply = std::function<void(Answer)>;

// Sends an event to the page's listeners. Event-loop thread only.
using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Runs one window command by name with its argument object and answers it; the app
// hands the bridge its command table this way. Any thread.
using CommandRunner = std::function<Answer(std::string_view command, const nlohmann::json& args)>;

// A synchronous command of `Context`: decodes its arguments and runs. `args` names its
// arguments with their kinds ("id:text opacity:byte"; "?" after a kind: may be absent),
// `result` the kind of what a success answers ("null", "count", "windows", …): the
// contract file the page and the command line are checked against is written from them.
template <class Context>
struct Command {
  std::string_view name;
  std::string_view args;
  std::string_view result;
  Answer (*run)(Context& context, const Arguments& in);
};

// An operation of a shell service `Service`: decodes its arguments and settles `reply`
// exactly once, now or later. `args` and `result` as for a Command.
template <class Service>
struct Operation {
  std::string_view name;
  std::string_view args;
  std::string_view result;
  void (*run)(Service& service, const Arguments& in, Reply reply);
};

// The entry of `table` named `name`, or null: a name outside the table reaches nothing.
template <class Table>
auto find_entry(const Table& table, std::string_view name) -> decltype(&*std::begin(table)) {
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Whether every entry of `table` has a name of its own: of two entries with one name the
// second would never be reached. Command tables are checked where they are written.
template <class Table>
constexpr bool names_unique(const Table& table) {
  for (auto first = std::begin(table); first != std::end(table); ++first) {
    for (auto second = std::next(first); second != std::end(table); ++second) {
      if (first->name == second->name) return false;
    }
  }
  return true;
}

// One row of a command set as the contract file lists it.
struct CallRow {
  std::string_view name;
  std::string_view args;
  std::string_view result;
};

template <class Table>
std::vector<CallRow> call_rows(const Table& table) {
  std::vector<CallRow> rows;
  for (const auto& entry : table) rows.push_back({entry.name, entry.args, entry.result});
  return rows;
}

template <class Table>
std::vector<std::string_view> entry_names(const Table& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.name);
  return names;
}

// One shell service behind the bridge. Its operations are its static table
// `operations` of Operation<itself>; the bridge grants the page exactly the
// operations of the services registered with it.
class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  virtual ~Service() = default;

  // Exit work, on the event-loop thread, before the windows are restored.
  virtual void shut_down() {}
};

// How portable code hands work to the shell's event-loop thread.
class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues `work` on the event-loop thread. Safe from any thread; never waits. Work
  // posted once the loop is closing is dropped.
  virtual void post(std::function<void()> work) = 0;

 protected:
  ~EventLoop() = default;
};

}  // namespace tarnly::host
