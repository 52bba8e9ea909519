#include "host/app_info_service.hpp"

#include <string>

#include "shell_config.hpp"

namespace tarnly::host {

const std::array<Operation<AppInfoService>, 5> AppInfoService::operations{{
    {"shell:app.name",
     [](AppInfoService&, const Arguments&, Reply reply) { reply(std::string(config::identity.product_name)); }},
    {"shell:app.version",
     [](AppInfoService&, const Arguments&, Reply reply) { reply(std::string(config::identity.version)); }},
    {"shell:app.restored_at_start",
     [](AppInfoService& service, const Arguments&, Reply reply) { reply(service.restored_at_start_()); }},
    {"shell:app.window_system",
     [](AppInfoService& service, const Arguments&, Reply reply) { reply(service.window_system_()); }},
    {"shell:app.log_file", [](AppInfoService& service, const Arguments&, Reply reply) { reply(service.log_file_); }},
}};

}  // namespace tarnly::host
