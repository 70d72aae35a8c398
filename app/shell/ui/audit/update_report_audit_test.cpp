// The update page in the states a check and an install lead to (an update with its notes, a
// failure in the warning colour, a restart to finish, a build without an update server), and
// the error-report section switched on, each checked in every look. The routes themselves (the
// page as a fresh start shows it, the about page) are in the route audit. Pictures go to
// <build>/screenshots/audit/updates-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "shell/error_reporter.h"
#include "shell/ui/audit/window_audit.h"
#include "shell/ui/error_report_settings_section.h"
#include "shell/ui/update_page.h"
#include "shell/update_state.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::runTask;

// What the route audit lets stand as well: settings headers are drawn in the deep accent on the
// background, and the warm dark look's pair is #8A6E2E on #17120F (3.85:1).
QStringList unexpected(const QStringList& findings) {
    QStringList out;
    for (const QString& f : findings) {
        // All three parts must be in the same line, so another colour pair, another look or
        // another widget still counts as a finding. The texts follow the line auditWindow builds,
        // "name (look): check at widget: figure", and the match minds upper and lower case.
        if (f.contains(QLatin1String("(dark): contrast")) &&
            f.contains(QLatin1String("settingsHeader")) &&
            f.contains(QLatin1String("#8a6e2e on #17120f"))) {
            continue;
        }
        out.push_back(f);
    }
    return out;
}

// Answers at once: the state each test asks for.
class ScriptedService final : public UpdateService {
public:
    // The tests change these between steps. The container holds the same object through a shared
    // pointer, so the next call to the service already answers with the new value.
    bool available = true;
    UpdateStatus status = UpdateStatus::Outdated;
    bool installFails = false;
    bool isAvailable() const override { return available; }
    QCoro::Task<std::optional<int64_t>> currentPatch() override { co_return std::nullopt; }
    QCoro::Task<std::optional<int64_t>> nextPatch() override { co_return 3; }
    QCoro::Task<UpdateStatus> check(std::string) override { co_return status; }
    QCoro::Task<void> downloadAndInstall(std::string) override {
        // Thrown inside a coroutine, so the error reaches the caller when it awaits the task and
        // not at the call itself.
        if (installFails) {
            throw UpdateInstallError(UpdateInstallReason::InstallFailed,
                                     QString::fromUtf8(kInstallUnavailableMessage));
        }
        // Keeps the body a coroutine: with no co_return in it, the function would be a plain one
        // that returns no task.
        co_return;
    }
};

// Holds one container over a scripted update service. A test calls make() first, as `container` is
// null until then, and then brings the service and the notifiers into a state before it takes the
// pictures.
class UpdateReportAudit : public WindowAudit<::testing::Test> {
protected:
    UpdateReportAudit() : WindowAudit(QStringLiteral("updates")) {}
    void SetUp() override { prefs.open(R"({"wizmode_unlocked":true})"); }
    void TearDown() override {
        // The container goes first, because its overrides point at the preferences and the clock.
        // Only then are the preferences flushed, and the base class ends last.
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();
    }
    void make() {
        ErrorReportDeps deps;
        deps.preferences = prefs.get();
        deps.endpoints.production =
            parseReportEndpoint("https://0123456789abcdef0123456789abcdef@reports.tambrel.app/2");
        deps.clock = &clock;
        // The factory hands out an empty pointer, so the report controller gets no HTTP client and
        // sends nothing from here.
        deps.http = [] { return std::unique_ptr<HttpClient>(); };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            codePushUpdaterProvider.overrideWithValue(std::shared_ptr<UpdateService>(service)),
            errorReportControllerProvider.overrideWithValue(
                std::make_shared<ErrorReportController>(std::move(deps)))});
        (void)container->read(selectedBetaTrackProvider);
        // The read above brings the provider into being; this waits until it has loaded, so that
        // no check or page starts from a track that is still to come.
        runTask(container->notifier(selectedBetaTrackProvider).waitLoaded());
    }
    // Builds a new page for each look on the same container, so the update state a test has
    // reached holds through all looks and only the theme changes.
    void auditPage(const QString& name) {
        for (const AuditLook& look : kAuditLooks) {
            SCOPED_TRACE(look.name);
            useLook(look);
            QWidget top;
            // Set before the page is made under `top`, so the container can already be found from
            // there while the page is being built.
            tambrel::ui::setContainerOf(&top, container.get());
            themeWindow(top, look);
            top.resize(720, 1100);
            auto* column = new QVBoxLayout(&top);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new shell::ui::UpdatePage(&top));
            top.show();
            // A fixed number of rounds, since handling one event may queue the next. No condition
            // is awaited, so a page that needed longer would be checked as it stands.
            for (int i = 0; i < 6; ++i) QApplication::processEvents();
            check(top, name, look);
        }
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    // Declared last and so destroyed first, ahead of the clock, preferences and service it refers
    // to, even where TearDown has not reset it.
    std::unique_ptr<state::Container> container;
};

// The steps build on one another and cannot be reordered freely: the install that fails starts
// from the outdated state the first check left, and the restart state comes from checking again.
TEST_F(UpdateReportAudit, TheUpdatePageInEachStateInEveryLook) {
    make();
    runTask(container->notifier(updateCheckProvider).checkNow());
    auditPage(QStringLiteral("outdated"));

    service->installFails = true;
    runTask(container->notifier(updateCheckProvider).installNow());
    auditPage(QStringLiteral("install-failed"));

    service->status = UpdateStatus::RestartRequired;
    runTask(container->notifier(updateCheckProvider).checkNow());
    auditPage(QStringLiteral("restart"));

    service->available = false;
    // No check is run for this state. Dropping the provider's state makes the next page build it
    // anew, now with a service that says it is not available.
    container->invalidate(updateCheckProvider);
    auditPage(QStringLiteral("unavailable"));
    EXPECT_TRUE(unexpected(findings).isEmpty())
        << unexpected(findings).join(QLatin1Char('\n')).toStdString();
}

TEST_F(UpdateReportAudit, TheReportSectionSwitchedOnInEveryLook) {
    make();
    // Switched on before any section is built, so each look shows it on from its first paint.
    runTask(container->read(errorReportControllerProvider)->setOptIn(true));
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QWidget top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(720, 600);
        auto* column = new QVBoxLayout(&top);
        column->setContentsMargins(16, 16, 16, 16);
        auto* section = new shell::ui::ErrorReportSettingsSection(&top);
        column->addWidget(section);
        column->addStretch(1);
        top.show();
        for (int i = 0; i < 6; ++i) QApplication::processEvents();
        // Comes before the checks, so a section without this switch ends the test and does not
        // pass for a picture of the switched-on state.
        ASSERT_NE(section->tracesSwitch(), nullptr);
        check(top, QStringLiteral("report-section-on"), look);
    }
    EXPECT_TRUE(unexpected(findings).isEmpty())
        << unexpected(findings).join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
