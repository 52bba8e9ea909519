#pragma once

#include <cstddef>
#include <string_view>

namespace tarnly {

// The deepest nesting of arrays and objects in a JSON text, counted outside strings and
// without parsing it. Files and answers from outside are checked with it first: a few
// kilobytes of brackets would otherwise cost a value thousands of levels deep, and every
// later copy, comparison or dump of it recurses through each level.
std::size_t json_nesting_depth(std::string_view text);

}  // namespace tarnly
