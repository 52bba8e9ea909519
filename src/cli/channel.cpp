#include "cli/channel.hpp"

#include <string>
#include <utility>

namespace tarnly::cli {

Result<nlohmann::ordered_json> read_answer(std::string_view reply) {
  auto parsed = nlohmann::ordered_json::parse(reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("ok")) return Failure{"the app's answer cannot be read"};
  if (parsed["ok"] == true) return Result<nlohmann::ordered_json>(std::move(parsed["value"]));
  const auto& sentence = parsed["error"];
  const auto& code = parsed["code"];
  return Failure{sentence.is_string() ? sentence.get<std::string>() : sentence.dump(),
                 code.is_string() ? code.get_ref<const std::string&>() : failed_code};
}

}  // namespace tarnly::cli
