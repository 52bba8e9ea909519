#pragma once

#include <string>
#include <variant>

namespace tarnly::updater {

// A step that failed, with the text that goes to the page unchanged.
struct Failure {
  std::string message;
};

// Either the value of a step or its failure.
template <class T>
using Outcome = std::variant<T, Failure>;

}  // namespace tarnly::updater
