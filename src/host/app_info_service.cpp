/*
 * Answers the page's questions about the application itself through a table of small functions,
 * each replying at once.
 */
#include "host/app_info_service.hpp"

#include <string>

#include "shell_config.hpp"

namespace tarnly::host {

// The restored count is asked for anew on each call, while the log path stays as it was at
// construction.
const std::array<Operation<AppInfoService>, 4> AppInfoService::operations{{
    {"shell:app.name", "", "text",
     [](AppInfoService&, const Arguments&, Reply reply) { reply(std::string(config::identity.product_name)); }},
    {"shell:app.version", "", "text",
     [](AppInfoService&, const Arguments&, Reply reply) { reply(std::string(config::identity.version)); }},
    {"shell:app.restored_at_start", "", "count",
     [](AppInfoService& service, const Arguments&, Reply reply) { reply(service.restored_at_start_()); }},
    {"shell:app.log_file", "", "text",
     [](AppInfoService& service, const Arguments&, Reply reply) { reply(service.log_file_); }},
}};

}  // namespace tarnly::host
