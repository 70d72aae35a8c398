/*
 * Supplies the commit, version and build time taken from macros, and formats them for the boot
 * line and the start-failure text.
 */
#include "shell/build_info.h"

#include "build_info_constants.h"

#ifndef TAMBREL_BUILD_COMMIT
// Each macro falls back separately, so a constants header may define just some of them.
#define TAMBREL_BUILD_COMMIT "unknown"
#endif
#ifndef TAMBREL_BUILD_VERSION
#define TAMBREL_BUILD_VERSION "unknown"
#endif
#ifndef TAMBREL_BUILD_TIME
#define TAMBREL_BUILD_TIME "unknown"
#endif

namespace tambrel::shell {

const BuildInfo& buildInfo() {
    // Built on the first call; later calls return the same object.
    static const BuildInfo info{TAMBREL_BUILD_COMMIT, TAMBREL_BUILD_VERSION, TAMBREL_BUILD_TIME};
    return info;
}

std::string bootMessage(const BuildInfo& info) {
    return "boot, " + info.commit + " " + info.version + " @ " + info.buildTime;
}

std::string startFailureDetails(const BuildInfo& info, std::string_view error,
                                std::string_view stack) {
    return "Tambrel " + info.commit + " (" + info.version + ", " + info.buildTime + ")\n\n" +
           std::string(error) + "\n\n" + std::string(stack);
}

}  // namespace tambrel::shell
