/*
 * Drives a real application through its first start and gives the screen audit the tools to walk
 * its routes. startWithFirstSystem starts the application over an in-memory keyring, clicks
 * through the credits and leaves onboarding with one system made. An AuditWindow then opens
 * further locations in a window of its own, borrowing the services of that running application,
 * which must therefore outlive it. Progress is awaited by running the event loop until a condition
 * holds or the layout stops changing, so these functions belong on the GUI thread.
 */
#include "shell/ui/audit/crawl_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "keys/willow_keystore.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "shell/router.h"
#include "shell/ui/application.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {

// The condition is tested before the time, so one that already holds succeeds even with a limit of
// 0. It may run many times, and callers use that to fill captured pointers, so it must be cheap
// and repeatable.
bool waitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Writes one entry per visible descendant: address, place within the window, size and text. A
// widget at 10,20 sized 300 by 40 that shows Save ends in ":10,20,300,40Save;". The address makes
// a rebuilt widget count as a change even where it looks the same; a change of colour alone goes
// unnoticed.
QString layoutSignature(QWidget& top) {
    QString sig;
    for (QWidget* w : top.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const QRect r(w->mapTo(&top, QPoint()), w->size());
        sig += QString::number(reinterpret_cast<quintptr>(w), 16) + QLatin1Char(':') +
               QString::number(r.x()) + QLatin1Char(',') + QString::number(r.y()) +
               QLatin1Char(',') + QString::number(r.width()) + QLatin1Char(',') +
               QString::number(r.height()) + shownText(w) + QLatin1Char(';');
    }
    return sig;
}

// Needs three passes in a row that each match the one before. Signatures A, B, B, B, B count 0, 0,
// 1, 2, 3 and end after the fifth pass. A layout that keeps moving gives false after 600 passes.
bool settle(QWidget& top) {
    QString last;
    int stable = 0;
    for (int pass = 0; pass < 600 && stable < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QString now = layoutSignature(top);
        stable = now == last ? stable + 1 : 0;
        last = std::move(now);
    }
    return stable >= 3;
}

void trace(const QString& step) {
    // Started by the first call even when tracing is off; the times printed count from that call,
    // not from the start of the process.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    if (qEnvironmentVariableIsSet("TAMBREL_AUDIT_TRACE")) {
        qInfo("%6lld ms %s", static_cast<long long>(clock.elapsed()), qPrintable(step));
    }
}

bool routeWanted(std::string_view pattern) {
    const QString only = qEnvironmentVariable("TAMBREL_AUDIT_ROUTES");
    if (only.isEmpty()) return true;
    const QString p = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    for (const QString& want : only.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (want.endsWith(QLatin1Char('*')) ? p.startsWith(want.chopped(1)) : p == want) {
            return true;
        }
    }
    return false;
}

MemorySecureStorage& memoryKeyring() {
    // One storage for the whole process: each keystore built over it sees what earlier ones
    // stored.
    static MemorySecureStorage storage;
    return storage;
}

ShellHooks memoryKeystoreSteps(ExtraOverrides extra) {
    ShellHooks hooks;
    // The step captures the extra overrides by value because it runs after this function has
    // returned.
    hooks.setBootStep(BootStep::RestorePerfHud, [extra](BootContext& ctx) -> QCoro::Task<void> {
        ctx.keystore = std::make_shared<keys::WillowKeystore>(memoryKeyring());
        if (extra) {
            // Runs before the container is made, so the application's own come first.
            ctx.containerOverrides = [own = std::move(ctx.containerOverrides),
                                      extra](std::vector<state::Override>& overrides) {
                // There may be no overrides from the application, and calling an empty
                // std::function throws. The extra ones were tested before this wrapper was made.
                if (own) own(overrides);
                extra(overrides);
            };
        }
        co_return;
    });
    return hooks;
}

// Runs detached, so the container is used by reference after the caller has gone on; it has to
// live until the value is stored.
static QCoro::Task<void> markTourSeen(state::Container& container) {
    QCoro::Task<bool> storing = container.notifier(hasSeenTourProvider).set(true);
    (void)co_await std::move(storing);
}

// Each step waits for what the next one touches, and the first wait that runs out ends the walk
// with false. Success means the router stands at "/"; the page there may still be settling.
bool startFresh(ui::RootView& root, const QString& name, const std::string& location) {
    onboarding::ui::OnboardingSystemsPage* page = nullptr;
    if (!waitUntil([&] {
            // The location is compared first, so a systems page still showing under another
            // location is not taken for the one wanted.
            if (root.router().location() != location) return false;
            page = qobject_cast<onboarding::ui::OnboardingSystemsPage*>(
                root.routerView().currentPage());
            return page != nullptr;
        })) {
        return false;
    }
    auto* card = page->startFreshCard();
    auto* surface = card->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The click below lands in the middle of the surface, which has no useful position until it is
    // visible and laid out.
    if (!waitUntil([&] { return surface->isVisible() && !surface->rect().isEmpty(); })) {
        return false;
    }
    QTest::mouseClick(surface, Qt::LeftButton);
    if (!waitUntil([&] { return card->openSheet() != nullptr; })) return false;
    auto* sheet = card->openSheet();
    QTest::keyClicks(sheet->nameField(), name);
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    // The sheet's create button only starts the work; the choice appearing in the flow is the sign
    // that it was taken.
    if (!waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFresh); })) {
        return false;
    }
    if (!waitUntil([&] { return page->doneButton()->isEnabled(); })) return false;
    // The crawl presses every button of every screen: the home table's guided tour, which
    // would lie over them, has an audit of its own (guided_tour_audit_test.cpp).
    if (root.services() && root.services()->container) {
        // Not awaited: the click on the done button follows without waiting for the value to be
        // stored.
        startDetached(markTourSeen(*root.services()->container), "audit", "tour seen");
    }
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    return waitUntil([&] { return root.router().location() == "/"; });
}

// An empty string means success; otherwise the text names the stage that failed. The caller owns
// the application through `app`, while `root` belongs to the window and is valid only as long as
// it stays the central widget.
QString startWithFirstSystem(QMainWindow& window, std::unique_ptr<Application>& app,
                             ui::RootView*& root, ExtraOverrides extra) {
    // Set before the views are built, and left on for the rest of the process.
    widgets::lookNotifier().setReducedMotion(true);
    window.resize(1280, 800);
    app = startApplication(window, {}, memoryKeystoreSteps(std::move(extra)));
    window.show();
    // The single equals sign is meant: it stores the cast's result and tests it. The cast gives
    // null while another widget, such as the start failure screen, is the central one, so a failed
    // start shows up as a timeout here.
    if (!waitUntil([&] { return (root = qobject_cast<ui::RootView*>(window.centralWidget())); })) {
        return QStringLiteral("the application never showed its root view");
    }
    onboarding::ui::AboutCreditsPage* credits = nullptr;
    if (!waitUntil([&] {
            credits =
                qobject_cast<onboarding::ui::AboutCreditsPage*>(root->routerView().currentPage());
            return credits != nullptr && credits->continueButton()->isVisible();
        })) {
        return QStringLiteral("the credits never showed");
    }
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    if (!startFresh(*root, QStringLiteral("Moonlit Choir"), "/onboarding/systems")) {
        return QStringLiteral("the first system was not created");
    }
    return {};
}

// Fills each parameter with an id chosen by the start of the pattern, not by the parameter's name.
// With member mapped to m1, "/member/:id/edit" copies "/member/", adds m1, skips to the next slash
// and ends as "/member/m1/edit". A second parameter in the same pattern gets the same id. Other
// patterns, and kinds without an id, get "none".
std::string locationFor(const RouteDef& route, const std::map<std::string, std::string>& ids) {
    const auto idOf = [&ids](const char* kind) {
        const auto it = ids.find(kind);
        return it == ids.end() ? std::string("none") : it->second;
    };
    std::string out;
    std::string_view rest = route.pattern;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            out += rest;
            break;
        }
        out += rest.substr(0, colon);
        size_t end = rest.find('/', colon);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view pattern = route.pattern;
        std::string id = "none";
        if (pattern.starts_with("/member/")) id = idOf("member");
        if (pattern.starts_with("/tag/")) id = idOf("tag");
        if (pattern.starts_with("/group/")) id = idOf("group");
        if (pattern.starts_with("/front/")) id = idOf("front");
        if (pattern.starts_with("/journal/")) id = idOf("journal");
        if (pattern.starts_with("/spaces/")) id = idOf("space");
        out += id;
        rest = rest.substr(end);
    }
    return out;
}

QString screenshotDir() {
    // The environment variable wins over the folder fixed at build time; both get the same
    // "/audit" subfolder.
    QString dir = qEnvironmentVariable("TAMBREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    dir += QStringLiteral("/audit");
    QDir().mkpath(dir);
    return dir;
}

// The services are held through a shared_ptr that owns nothing, so this window never deletes them
// and cannot keep them alive. Their container is dereferenced here, so start-up must have made it
// already.
AuditWindow::AuditWindow(const tambrel::ui::ScreenRegistry& screens, BootContext* services)
    : m_window(std::make_unique<QMainWindow>()) {
    auto* root = new ui::RootView(ShellHooks(), screens, systemClock());
    // The application's root keeps the services; this view only uses them.
    root->keepServices(std::shared_ptr<BootContext>(std::shared_ptr<BootContext>(), services));
    // A new root view starts with its own route facts. Without these two the router would lead to
    // the credits or to onboarding instead of the location asked for.
    root->routeFacts().seenCredits = true;
    root->setHasSystems(true);
    root->bindSettings(*services->container);
    root->bindSystems(*services->container);
    m_root = root;
    // The window takes ownership of the root view here; m_root stays a plain pointer into it.
    m_window->setCentralWidget(root);
    m_window->resize(1280, 800);
    m_window->show();
    m_window->activateWindow();
}

// The page before may still be current when the first wait looks, so it is the settling that
// covers the change of page. True means that some page is shown and at rest; a redirect may have
// led away from the location, which is not checked.
bool AuditWindow::open(const std::string& location) {
    m_root->router().go(location);
    return waitUntil([&] { return m_root->routerView().currentPage() != nullptr; }, 10000) &&
           settle(*m_window);
}

}  // namespace tambrel::shell::audit
