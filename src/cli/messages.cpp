/*
 * Chooses a language code and looks up refusal sentences in a JSON catalogue built into the
 * program. user_language reads the system's setting and passes it through language_of, which maps
 * it to a code; translate_refusal goes from failure code to text key to sentence. Both lookups
 * share one parsed catalogue. An unmatched language ends at English, an untranslated refusal at
 * its own text.
 */
#include "cli/messages.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnly::cli {

// Generated at build time from the page's error table and catalogue:
// {"codes": {code: key}, "texts": {language: {key: text}}}.
extern const std::string_view cli_catalogue_json;

namespace {

const nlohmann::json& catalogue() {
  // Parsed on the first call and kept for the life of the process, so references into it stay
  // valid.
  static const nlohmann::json parsed = nlohmann::json::parse(cli_catalogue_json);
  return parsed;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string language_of(std::string_view locale) {
  // "de_DE.UTF-8@euro" -> "de-de"
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string tag = lower(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  // As the page does: every Chinese gets Simplified Chinese, every Portuguese the Brazilian texts.
  if (tag.starts_with("zh")) return "zh-CN";
  if (tag.starts_with("pt")) return "pt-BR";
  const auto& texts = catalogue().at("texts");
  for (const auto& [code, table] : texts.items()) {
    // Compared in lower case, but answered in the catalogue's own spelling, which
    // translate_refusal needs for its exact lookup.
    if (lower(code) == tag) return code;
  }
  // Without a full match the region is dropped: "de-at" is tried as "de". A tag without a hyphen
  // stays whole.
  const std::string primary = tag.substr(0, tag.find('-'));
  for (const auto& [code, table] : texts.items()) {
    if (lower(code) == primary) return code;
  }
  return "en";
}

std::string user_language() {
#ifdef _WIN32
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LANGID id = GetUserDefaultUILanguage();
  if (LCIDToLocaleName(MAKELCID(id, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return "en";
  std::string tag;
  for (const wchar_t* c = name; *c != L'\0'; ++c) tag += static_cast<char>(*c < 128 ? *c : '?');
  return language_of(tag);
#else
  // The POSIX order: LC_ALL, then LC_MESSAGES, then LANG; GNU's LANGUAGE list first
  // unless the locale is "C".
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so the next one is tried.
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
    const std::string_view first(list);
    // Just the first entry counts: "pt_BR:en" gives "pt_BR", hence "pt-BR".
    return language_of(first.substr(0, first.find(':')));
  }
  return language_of(locale);
#endif
}

std::string translate_refusal(const Failure& refusal, std::string_view language) {
  const auto& data = catalogue();
  const auto key = data.at("codes").find(refusal.code);
  if (key == data.at("codes").end()) return refusal.text;
  for (const std::string_view code : {language, std::string_view("en")}) {
    const auto table = data.at("texts").find(std::string(code));
    if (table == data.at("texts").end()) continue;
    const auto text = table->find(key->get_ref<const std::string&>());
    // A missing or non-string entry falls through to English, then to the failure's own text.
    if (text != table->end() && text->is_string()) return text->get<std::string>();
  }
  return refusal.text;
}

}  // namespace tarnly::cli
