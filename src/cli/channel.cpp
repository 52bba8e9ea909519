/*
 * Turns the reply text that every channel carries into the value or a failure, and does not throw
 * on text that is not JSON.
 */
#include "cli/channel.hpp"

#include <string>
#include <utility>

namespace tarnly::cli {

Result<nlohmann::ordered_json> read_answer(std::string_view reply) {
  // With exceptions off, bad text parses to a discarded value, which is no object and so fails the
  // next check.
  auto parsed = nlohmann::ordered_json::parse(reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("ok")) return Failure{"the app's answer cannot be read"};
  if (parsed["ok"] == true) return Result<nlohmann::ordered_json>(std::move(parsed["value"]));
  const auto& sentence = parsed["error"];
  std::string text = sentence.is_string() ? sentence.get<std::string>() : sentence.dump();
  // Found, not indexed: indexing would add the member and move the others.
  const auto code = parsed.find("code");
  if (code == parsed.end() || !code->is_string()) return Failure{std::move(text)};
  return Failure{std::move(text), code->get_ref<const std::string&>()};
}

}  // namespace tarnly::cli
