#include "import/ui/import_status_lines.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <utility>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "import/ui/sync_failed_sentence.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::importing::ui {
namespace {

struct LineParts {
    QLabel* icon;
    QLabel* text;
    QPushButton* action;
};

LineParts buildLine(QWidget* line, const QString& actionText) {
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    auto* icon = new QLabel(line);
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(line);
    text->setWordWrap(true);
    widgets::setTextStyle(text, shell::TextRole::BodyMedium);
    auto* action = new QPushButton(actionText, line);
    widgets::setButtonRole(action, widgets::ButtonRole::Text);
    action->setAutoDefault(false);
    // Room for its label beside the focus frame, at a size a finger can hit.
    action->setMinimumSize(action->sizeHint().width() + 8, 44);
    row->addWidget(icon);
    row->addWidget(text, 1);
    row->addWidget(action);
    return {icon, text, action};
}

// The mark a line may lead with: the failure's in the danger colour, the finish's in the live one.
enum class Mark { None, Failed, Done };

// One look for both lines: the mark (or none), the text in its colour, the action when offered.
void showLine(const LineParts& parts, Mark mark, const QString& text, widgets::TextColorRole color,
              bool action) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    if (mark == Mark::None) {
        parts.icon->clear();
    } else {
        const bool failed = mark == Mark::Failed;
        parts.icon->setPixmap(
            widgets::iconPixmap(failed ? widgets::IconKind::ErrorOutline : widgets::IconKind::Check,
                                widgets::toQColor(failed ? look.danger : look.live), 18,
                                parts.icon->devicePixelRatioF()));
    }
    parts.icon->setVisible(mark != Mark::None);
    parts.text->setText(text);
    widgets::setTextRole(parts.text, color);
    parts.action->setVisible(action);
}

state::ListenOptions immediately() {
    state::ListenOptions options;
    options.fireImmediately = true;
    return options;
}

}  // namespace

std::optional<QString> serviceSyncText(const systems::SyncJobState& state,
                                       const QString& memberWordPlural) {
    using systems::SyncJobKind;
    switch (state.kind) {
        case SyncJobKind::SyncStarted:
            return QCoreApplication::translate("ServiceSyncStatusLine", "Authenticating…");
        case SyncJobKind::SyncImportProgress: {
            QString out = state.message.empty()
                              ? QCoreApplication::translate("ServiceSyncStatusLine", "Fetching ") +
                                    memberWordPlural + QStringLiteral("…")
                              : syncProgressLabel(state.message);
            if (state.done && state.total && *state.total > 0) {
                out += QStringLiteral(" %1 / %2").arg(*state.done).arg(*state.total);
            }
            return out;
        }
        case SyncJobKind::SyncApplying:
            // Applying reports switches read only while the front history is being fetched.
            if (!state.switchCount) return std::nullopt;
            return QCoreApplication::translate("ServiceSyncStatusLine", "Fetching front history…");
        case SyncJobKind::SyncCompleted:
            return QCoreApplication::translate("ServiceSyncStatusLine", "Sync complete!");
        case SyncJobKind::SyncFailed:
            return syncFailedSentence(state);
        case SyncJobKind::SyncIdle:
        case SyncJobKind::SyncAwaitingReview:
            return std::nullopt;
    }
    return std::nullopt;
}

// ---- ImportStatusLine --------------------------------------------------------------------------

ImportStatusLine::ImportStatusLine(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("importStatusLine"));
    const LineParts parts = buildLine(this, tr("Retry"));
    m_icon = parts.icon;
    m_text = parts.text;
    m_text->setObjectName(QStringLiteral("importStatusText"));
    m_retry = parts.action;
    m_icon->setObjectName(QStringLiteral("importStatusIcon"));
    m_retry->setObjectName(QStringLiteral("importStatusRetry"));
    connect(m_retry, &QPushButton::clicked, this,
            [this] { m_container.notifier(importNotifierProvider).reset(); });
    m_watch = std::make_unique<state::Subscription>(m_container.listen(
        importNotifierProvider, [this](const ImportState& s) { show(s); }, immediately()));
    // The mark is drawn in the look's colours: a new look draws it again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { show(m_container.read(importNotifierProvider)); });
}

ImportStatusLine::~ImportStatusLine() = default;

QString ImportStatusLine::text() const { return m_text->text(); }

void ImportStatusLine::show(const ImportState& state) {
    const LineParts parts{m_icon, m_text, m_retry};
    if (std::holds_alternative<ImportIdle>(state)) {
        showLine(parts, Mark::None, {}, widgets::TextColorRole::Secondary, false);
        setVisible(false);
        return;
    }
    if (const auto* failed = std::get_if<FileImportFailed>(&state)) {
        showLine(parts, Mark::Failed, failureText(*failed), widgets::TextColorRole::Danger, true);
    } else if (std::holds_alternative<ImportDone>(state)) {
        showLine(parts, Mark::Done, tr("Import complete!"), widgets::TextColorRole::Live, false);
    } else {
        showLine(parts, Mark::None, importStateText(state).value_or(QString()),
                 widgets::TextColorRole::Secondary, false);
    }
    setVisible(true);
}

// ---- ServiceSyncStatusLine ---------------------------------------------------------------------

ServiceSyncStatusLine::ServiceSyncStatusLine(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("serviceSyncStatusLine"));
    const LineParts parts = buildLine(this, tr("Dismiss"));
    m_icon = parts.icon;
    m_text = parts.text;
    m_text->setObjectName(QStringLiteral("serviceSyncStatusText"));
    m_dismiss = parts.action;
    m_icon->setObjectName(QStringLiteral("serviceSyncStatusIcon"));
    m_dismiss->setObjectName(QStringLiteral("serviceSyncStatusDismiss"));
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        m_container.notifier(systems::syncNotifierProvider)
            .publishJobState(systems::SyncJobKind::SyncIdle, systems::SyncJobSource::Other);
    });
    m_watch = std::make_unique<state::Subscription>(m_container.listen(
        systems::syncNotifierProvider, [this](const systems::SyncJobState& s) { show(s); },
        immediately()));
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { show(m_container.read(systems::syncNotifierProvider)); });
}

ServiceSyncStatusLine::~ServiceSyncStatusLine() = default;

QString ServiceSyncStatusLine::text() const { return m_text->text(); }

void ServiceSyncStatusLine::show(const systems::SyncJobState& state) {
    const LineParts parts{m_icon, m_text, m_dismiss};
    const QString members =
        QString::fromStdString(m_container.read(terminologyProvider).memberWordLower(true));
    const std::optional<QString> text = serviceSyncText(state, members);
    if (state.kind == systems::SyncJobKind::SyncFailed && m_shownElsewhere && m_shownElsewhere()) {
        showLine(parts, Mark::None, QString(), widgets::TextColorRole::Secondary, false);
    } else if (state.kind == systems::SyncJobKind::SyncFailed) {
        showLine(parts, Mark::Failed, text.value_or(QString()), widgets::TextColorRole::Danger,
                 true);
    } else if (state.kind == systems::SyncJobKind::SyncCompleted) {
        showLine(parts, Mark::Done, text.value_or(QString()), widgets::TextColorRole::Live, false);
    } else {
        showLine(parts, Mark::None, text.value_or(QString()), widgets::TextColorRole::Secondary,
                 false);
    }
}

}  // namespace tambrel::importing::ui
