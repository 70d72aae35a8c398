#pragma once

#include <string>
#include <string_view>

namespace tambrel::shell {

// The constants of this build: the commit it was configured from ("unknown" outside git), the
// version and the time it was configured, in UTC.
struct BuildInfo {
    std::string commit;
    std::string version;
    std::string buildTime;
};

[[nodiscard]] const BuildInfo& buildInfo();

// "boot, <commit> <version> @ <build time>": the message of the boot line, written under the
// tag "tambrel".
[[nodiscard]] std::string bootMessage(const BuildInfo& info);

// What the start-failure screen shows and copies:
// "Tambrel <commit> (<version>, <build time>)\n\n<error>\n\n<stack>".
[[nodiscard]] std::string startFailureDetails(const BuildInfo& info, std::string_view error,
                                              std::string_view stack);

// The product's own domain (sync, online and error-report hosts) and the image host's.
inline constexpr std::string_view kProductDomain = "tambrel.app";
inline constexpr std::string_view kImageHostDomain = "mossvane.app";

}  // namespace tambrel::shell
