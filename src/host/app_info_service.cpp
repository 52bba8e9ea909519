#include "host/app_info_service.hpp"

#include <string>

#include "shell_config.hpp"

namespace tarnly::host {

const std::array<Operation<AppInfoService>, 2> AppInfoService::operations{{
    {"shell:app.name", [](AppInfoService&, const Arguments&,
                          Reply reply) { reply(std::string(config::identity.product_name)); }},
    {"shell:app.version",
     [](AppInfoService&, const Arguments&, Reply reply) { reply(std::string(config::identity.version)); }},
}};

}  // namespace tarnly::host
