#pragma once

// What the screen audit's crawl and the failure crawl share: waiting for the window to settle,
// the fixture's first-run steps, the keyring in memory, the routes to visit, and a window of
// their own over the application's services. Tests only; UI thread.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "shell/route_table.h"
#include "shell/shell_hooks.h"

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::shell::ui {
class RootView;
}

namespace tambrel::shell {
class Application;
}

namespace tambrel::shell::audit {

// Runs events until `condition` holds; false when `ms` passed first.
bool waitUntil(const std::function<bool()>& condition, int ms = 30000);
// A signature of what the window shows: shown widgets, where they are and what they say.
[[nodiscard]] QString layoutSignature(QWidget& top);
// Runs events until the window's layout and texts stayed the same over three passes in a row
// (each pass waits for events, up to 5 ms). Answers false when it never settled.
bool settle(QWidget& top);
// With TAMBREL_AUDIT_TRACE set, each step of the crawl is printed with the time since start.
void trace(const QString& step);
// Whether TAMBREL_AUDIT_ROUTES (patterns, exact or a prefix ending in "*") asks for the route.
[[nodiscard]] bool routeWanted(std::string_view pattern);

// The keyring of the whole test program, in memory.
[[nodiscard]] MemorySecureStorage& memoryKeyring();
// Providers a test puts in place of the application's own, added to the container last.
using ExtraOverrides = std::function<void(std::vector<state::Override>&)>;

// The keystore over the memory keyring, as the first-run tests install it, and `extra` added to
// the application's container.
[[nodiscard]] ShellHooks memoryKeystoreSteps(ExtraOverrides extra = {});
// From the systems stage: "Start fresh", the name, CREATE, then DONE.
bool startFresh(ui::RootView& root, const QString& name, const std::string& location);

// Starts the application in `window` (1280 × 800, reduced motion) over the memory keyring,
// passes the credits and starts the first system fresh as "Moonlit Choir". Answers what went
// wrong, or nothing; `root` is the application's root view once it showed.
[[nodiscard]] QString startWithFirstSystem(QMainWindow& window, std::unique_ptr<Application>& app,
                                           ui::RootView*& root, ExtraOverrides extra = {});

// The location opened for a route: path parameters name the fixture's records, by the kind of
// route ("member", "tag", "front", "journal", "space").
[[nodiscard]] std::string locationFor(const RouteDef& route,
                                      const std::map<std::string, std::string>& ids);
// <build>/screenshots/audit, or TAMBREL_SCREENSHOT_DIR's audit folder; made when missing.
[[nodiscard]] QString screenshotDir();

// A root view of its own over the application's services, in a window of its own.
class AuditWindow {
public:
    AuditWindow(const tambrel::ui::ScreenRegistry& screens, BootContext* services);

    [[nodiscard]] ui::RootView& root() { return *m_root; }
    [[nodiscard]] QMainWindow& window() { return *m_window; }

    // Goes to `location` and waits until a page shows there (or where its redirect led) and the
    // window settled.
    bool open(const std::string& location);

private:
    std::unique_ptr<QMainWindow> m_window;
    QPointer<ui::RootView> m_root;
};

}  // namespace tambrel::shell::audit
