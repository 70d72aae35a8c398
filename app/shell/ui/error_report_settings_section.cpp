/*
 * Shows the consent switches and writes their changes back through the error report controller.
 * The first show binds the section to its container; from then on a provider or look change runs
 * rebuild(), which recreates the rows from the stored values. A toggle first records an override
 * of the stored value, then starts a detached task that saves the choice, drops the override,
 * invalidates the provider and shows any failure. The failure label lives outside the rebuilt
 * body.
 */
#include "shell/ui/error_report_settings_section.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/error_reporter.h"
#include "shell/ui/settings_rows.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {

namespace {

// A switch row with an icon, a title and a description under it.
QWidget* switchTile(widgets::IconKind icon, const QString& title, const QString& description,
                    const char* name, widgets::SwitchToggle** toggle, QWidget* parent) {
    // The one name yields two object names: "errorReportOptIn" for the switch and
    // "errorReportOptInIcon" for its mark. The row owns the switch, so the pointer handed back
    // through toggle is valid only as long as the row.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(12);
    auto* mark = new QLabel(row);
    mark->setObjectName(QLatin1String(name) + QStringLiteral("Icon"));
    mark->setPixmap(widgets::iconPixmap(icon, widgets::toQColor(widgets::currentThemeLook().accent),
                                        22, row->devicePixelRatioF()));
    line->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(settingsRowLabel(title, row));
    auto* detail = new QLabel(description, row);
    detail->setWordWrap(true);
    widgets::setTextRole(detail, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(detail, TextRole::BodySmall);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    auto* sw = new widgets::SwitchToggle(row);
    sw->setObjectName(QLatin1String(name));
    sw->setAccessibleName(title);
    line->addWidget(sw, 0, Qt::AlignTop);
    *toggle = sw;
    return row;
}

// Rethrows the stored exception to sort it by type: an Error adds its own reason to the sentence,
// anything else gets the general one. The pointer must not be null, which both callers check
// first.
QString failureSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return ErrorReportSettingsSection::tr("Couldn't change error reporting: %1")
            .arg(e.reason());
    } catch (...) {
        return ErrorReportSettingsSection::tr(
            "Couldn't change error reporting. Try again; your choice was not saved.");
    }
}

}  // namespace

ErrorReportSettingsSection::ErrorReportSettingsSection(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("errorReportSettingsSection"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // The rows get a widget of their own so that rebuild() can empty its layout without touching
    // the failure label below it.
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    column->addWidget(m_body);
    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("errorReportFailure"));
    m_failure->setWordWrap(true);
    m_failure->setContentsMargins(16, 4, 16, 10);
    widgets::setTextRole(m_failure, widgets::TextColorRole::Warning);
    m_failure->hide();
    column->addWidget(m_failure);
}

void ErrorReportSettingsSection::showEvent(QShowEvent* event) {
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    QFrame::showEvent(event);
}

void ErrorReportSettingsSection::bind(state::Container& container) {
    // A second call is ignored, even with another container; otherwise each look change would
    // rebuild once per connection.
    if (m_binding != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuild(); }, crashReportingOptInProvider,
                         crashReportSettingsProvider);
    // The marks are pictures in the look's colours: drawn again with each new look.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { rebuild(); });
}

void ErrorReportSettingsSection::rebuild() {
    if (m_container == nullptr) return;
    QString focused;
    // The focused switch is about to be replaced, so its object name is remembered and the focus
    // is given to the new widget of that name at the end.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) focused = f->objectName();
    widgets::clearLayoutLater(m_body->layout());
    auto* body = static_cast<QVBoxLayout*>(m_body->layout());
    // Cleared so that the accessors do not hand out discarded widgets; the traces switch and the
    // unavailable label are not made again in every rebuild.
    m_optIn = nullptr;
    m_traces = nullptr;
    m_unavailable = nullptr;

    const auto optInValue = m_container->read(crashReportingOptInProvider);
    const auto settingsValue = m_container->read(crashReportSettingsProvider);
    // While a holder is read again it keeps its last value: the switches do not blink.
    const bool stored = optInValue.previous().value_or(false);
    // A pending choice wins over the stored one: with true stored and the switch just turned off,
    // m_shownOptIn holds false and the traces row goes at the next rebuild. With neither a choice
    // nor a stored value, the switch is off.
    const bool optIn = m_shownOptIn.value_or(stored);
    const CrashReportSettings settings = settingsValue.previous().value_or(CrashReportSettings{});
    const bool traces = m_shownTraces.value_or(settings.performanceTraces);
    const bool available = m_container->read(errorReportControllerProvider)->available();

    body->addWidget(switchTile(
        widgets::IconKind::BugReport, tr("Send crash reports"),
        tr("Anonymous crash and error details help us find the exact code causing issues on our "
           "side. No screen recordings are taken and nothing you wrote is sent: reports are cut "
           "down to allow-listed technical details before they leave this device."),
        "errorReportOptIn", &m_optIn, m_body));
    // Set before the connect below, so that showing the current state is not taken for a choice of
    // the user's and saved again.
    m_optIn->setChecked(optIn);
    // Without an endpoint nothing could be sent; a stored opt-in can still be turned off.
    m_optIn->setEnabled(available || optIn);
    connect(m_optIn, &widgets::SwitchToggle::toggled, this, [this](bool on) { setOptIn(on); });
    // Without an endpoint, a stored opt-in leaves the switch enabled. Once it is turned off,
    // available and optIn are both false, and the next rebuild disables it.
    if (!available) {
        m_unavailable = new QLabel(
            tr("Error reporting is not available in this build: it was made without a report "
               "endpoint, so nothing is sent."),
            m_body);
        m_unavailable->setObjectName(QStringLiteral("errorReportUnavailable"));
        m_unavailable->setWordWrap(true);
        m_unavailable->setContentsMargins(16, 0, 16, 12);
        widgets::setTextRole(m_unavailable, widgets::TextColorRole::Secondary);
        widgets::setTextStyle(m_unavailable, TextRole::BodySmall);
        body->addWidget(m_unavailable);
    }
    if (optIn) {
        body->addWidget(settingsDivider(m_body));
        body->addWidget(switchTile(
            widgets::IconKind::Speed, tr("Send performance traces"),
            tr("Send anonymous analytics data and logs about how Tambrel's code is doing as it "
               "runs. Very little overhead. Only 5% of sessions are ever measured, at random."),
            "errorReportTraces", &m_traces, m_body));
        // Checked before connecting here too, for the same reason as the opt-in switch.
        m_traces->setChecked(traces);
        connect(m_traces, &widgets::SwitchToggle::toggled, this,
                [this](bool on) { setTraces(on); });
    }
    if (!focused.isEmpty()) {
        if (auto* again = findChild<QWidget*>(focused)) again->setFocus();
    }
}

// An empty text hides the label; both setters use that to clear an earlier failure before a new
// attempt.
void ErrorReportSettingsSection::showFailure(const QString& text) {
    m_failure->setText(text);
    m_failure->setVisible(!text.isEmpty());
}

void ErrorReportSettingsSection::setOptIn(bool on) {
    if (m_container == nullptr) return;
    showFailure({});
    // The switches below follow the choice at once; the stored value follows the queue.
    m_shownOptIn = on;
    // Queued because this runs inside the toggled signal of a switch that rebuild() discards. With
    // this as the context object, the call is dropped if the section is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would go with the lambda when setOptIn returns, possibly
    // before the task has ended.
    auto run = [](std::shared_ptr<ErrorReportController> controller, bool value,
                  QPointer<ErrorReportSettingsSection> self,
                  state::Container* container) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> changing = controller->setOptIn(value);
            co_await std::move(changing);
        } catch (...) {
            // Logged before the check on self, so a failed change is recorded even when the
            // section is gone.
            failure = std::current_exception();
            logError("settings",
                     "error-report opt-in change failed: " + describeException(failure));
        }
        // The QPointer is null once the section has been destroyed; from here on the task touches
        // the section and the raw container pointer, so it ends first.
        if (!self) co_return;
        // The override goes before the provider is invalidated, so the rebuild that follows shows
        // the stored value. This happens after a failure as well, which takes the switch back to
        // what is stored.
        self->m_shownOptIn.reset();
        container->invalidate(crashReportingOptInProvider);
        if (failure) self->showFailure(failureSentence(failure));
    };
    // The task holds the controller by shared_ptr, so the controller outlives the section if the
    // change is still running.
    startDetached(
        run(m_container->read(errorReportControllerProvider), on, QPointer(this), m_container),
        "settings", "error-report opt-in change");
}

void ErrorReportSettingsSection::setTraces(bool on) {
    if (m_container == nullptr) return;
    showFailure({});
    // Unlike the opt-in, this asks for no rebuild at once: the switch already shows the new state
    // and no other row depends on it. The override keeps that state if a rebuild comes before the
    // save has ended.
    m_shownTraces = on;
    auto run = [](std::shared_ptr<ErrorReportController> controller, bool value,
                  QPointer<ErrorReportSettingsSection> self,
                  state::Container* container) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> changing = controller->setPerformanceTraces(value);
            co_await std::move(changing);
        } catch (...) {
            failure = std::current_exception();
            logError("settings",
                     "performance-trace choice change failed: " + describeException(failure));
        }
        // The same ending as in setOptIn: stop if the section is gone, drop the override, then
        // have the settings read again.
        if (!self) co_return;
        self->m_shownTraces.reset();
        container->invalidate(crashReportSettingsProvider);
        if (failure) self->showFailure(failureSentence(failure));
    };
    startDetached(
        run(m_container->read(errorReportControllerProvider), on, QPointer(this), m_container),
        "settings", "performance-trace choice change");
}

}  // namespace tambrel::shell::ui
