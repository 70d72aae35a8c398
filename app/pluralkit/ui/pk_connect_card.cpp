/*
 * Turns one press into a pull that runs on its own and follows it by listening to the sync
 * notifier. startConnect() locks the form and starts the pull without waiting for it; what happens
 * next arrives in onSyncState(), which updates the status line and unlocks the form at the end. A
 * pull that waits for review goes to openReview(), whose coroutine shows the sheet and then
 * applies or cancels, and the outcome of that comes back through the same notifier. m_busy ties it
 * together: states that arrive while it is false are ignored.
 */
#include "pluralkit/ui/pk_connect_card.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "online/lan_mirror.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "widgets/look.h"
#include "widgets/look_radio.h"

namespace tambrel::pluralkit::ui {

using systems::SyncJobKind;
using systems::SyncJobSource;

PkConnectCard::PkConnectCard(state::Container& container, Options options, QWidget* parent)
    : QFrame(parent), m_container(&container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("connectServiceCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto* title = new QLabel(tr("CONNECT A SERVICE"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    column->addWidget(title);
    auto* source = new QLabel(tr("PluralKit"), this);
    widgets::setTextStyle(source, shell::TextRole::BodyMedium);
    widgets::setTextRole(source, widgets::TextColorRole::Secondary);
    column->addWidget(source);

    m_token = new QLineEdit(this);
    m_token->setObjectName(QStringLiteral("pkTokenField"));
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setPlaceholderText(tr("Paste your PluralKit token"));
    m_token->setAccessibleName(tr("PluralKit token"));
    m_token->setMinimumHeight(40);
    connect(m_token, &QLineEdit::returnPressed, this, [this] { startConnect(); });
    column->addWidget(m_token);

    auto* caption = new QLabel(tr("Sync direction"), this);
    widgets::setTextStyle(caption, shell::TextRole::LabelSmall);
    widgets::setTextRole(caption, widgets::TextColorRole::Tertiary);
    column->addWidget(caption);
    auto* directions = new QHBoxLayout();
    m_twoWay = widgets::lookRadioButton(tr("Two-way"), this);
    m_twoWay->setObjectName(QStringLiteral("pkTwoWay"));
    m_readOnly = widgets::lookRadioButton(tr("Read-only"), this);
    m_readOnly->setObjectName(QStringLiteral("pkReadOnly"));
    // Keeps the two directions exclusive, so startConnect() need only look at m_twoWay: unchecked
    // means read-only.
    auto* group = new QButtonGroup(this);
    group->addButton(m_twoWay);
    group->addButton(m_readOnly);
    m_twoWay->setChecked(true);
    for (QRadioButton* option : {m_twoWay, m_readOnly}) {
        widgets::setTextRole(option, widgets::TextColorRole::Primary);
        option->setMinimumHeight(36);
        directions->addWidget(option);
    }
    directions->addStretch(1);
    column->addLayout(directions);

    m_connect = new QPushButton(tr("CONNECT PLURALKIT"), this);
    m_connect->setObjectName(QStringLiteral("pkConnect"));
    m_connect->setMinimumHeight(44);
    widgets::setButtonRole(m_connect, widgets::ButtonRole::Filled);
    connect(m_connect, &QPushButton::clicked, this, [this] { startConnect(); });
    column->addWidget(m_connect);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("pkConnectStatus"));
    m_status->setWordWrap(true);
    widgets::setTextStyle(m_status, shell::TextRole::BodySmall);
    widgets::setTextRole(m_status, widgets::TextColorRole::Secondary);
    // A hidden label takes no room in the column, so the card grows only when there is something
    // to tell.
    m_status->hide();
    column->addWidget(m_status);

    // The callback holds a guarded pointer that turns null when the card is destroyed, so a late
    // state does not reach a deleted card.
    QPointer<PkConnectCard> self(this);
    m_subscription =
        container.listen(systems::syncNotifierProvider, [self](const systems::SyncJobState& state) {
            if (self) self->onSyncState(state);
        });
}

PkConnectCard::~PkConnectCard() = default;

// Looks in two places because a sheet may be a window of its own or a child inside this card's
// window. Sheets that exist but are not visible are skipped, so one that was closed and not yet
// deleted does not count as open.
StagedReviewSheet* PkConnectCard::reviewSheet() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<StagedReviewSheet*>(w); sheet && sheet->isVisible()) {
            return sheet;
        }
    }
    if (QWidget* top = window()) {
        for (auto* sheet : top->findChildren<StagedReviewSheet*>()) {
            if (sheet->isVisible()) return sheet;
        }
    }
    return nullptr;
}

// Locks or unlocks the whole form and mirrors the state in the shared rawImportInFlightProvider.
// Each path that ends a pull has to come back here with false, or the form stays locked and the
// shared flag stays set.
void PkConnectCard::setBusy(bool busy) {
    m_busy = busy;
    m_token->setEnabled(!busy);
    m_twoWay->setEnabled(!busy);
    m_readOnly->setEnabled(!busy);
    m_connect->setEnabled(!busy);
    m_connect->setText(busy ? tr("CONNECTING…") : tr("CONNECT PLURALKIT"));
    m_container->notifier(online::rawImportInFlightProvider).set(busy);
}

void PkConnectCard::startConnect() {
    const std::string token = m_token->text().trimmed().toStdString();
    // The text is trimmed first, so a field holding only spaces counts as empty. The busy check
    // keeps a second press from starting another pull.
    if (token.empty() || m_busy) return;
    // Must come before the pull starts: onSyncState() drops states while the card is not busy, so
    // the first ones would be lost.
    setBusy(true);
    m_status->hide();
    const PkImportOptions options = m_container->read(pkImportOptionsProvider);
    // Detached, so nothing here waits for a result; success and failure are both read from the
    // notifier. The last argument is the chosen direction, true for two-way.
    startDetached(pkSyncRun(*m_container, token, options, std::nullopt, m_twoWay->isChecked()),
                  "PkConnectCard", "PluralKit pull");
}

void PkConnectCard::onSyncState(const systems::SyncJobState& state) {
    // The notifier also carries jobs from other sources, and PluralKit pulls this card did not
    // start. Both are passed over.
    if (state.source != SyncJobSource::PluralKit || !m_busy) return;
    switch (state.kind) {
        // The card stays busy during the review; the apply or the cancel that follows ends it.
        case SyncJobKind::SyncAwaitingReview:
            openReview(state);
            break;
        // The token stays in the field, so the user can correct it or try again.
        case SyncJobKind::SyncFailed:
            m_status->setText(toQString(state.message));
            m_status->show();
            setBusy(false);
            break;
        case SyncJobKind::SyncIdle:
            setBusy(false);
            break;
        // Only success clears the token. The callback runs last, when the form is already unlocked
        // and the status is set, so it finds the card in its final state.
        case SyncJobKind::SyncCompleted:
            m_token->clear();
            m_status->setText(tr("PluralKit connected."));
            m_status->show();
            setBusy(false);
            if (m_options.onConnected) m_options.onConnected();
            break;
        case SyncJobKind::SyncApplying:
            m_status->setText(
                state.switchCount
                    ? tr("Bringing in PluralKit data: %1 switches…").arg(*state.switchCount)
                    : tr("Bringing in PluralKit data…"));
            m_status->show();
            break;
        case SyncJobKind::SyncStarted:
        case SyncJobKind::SyncImportProgress:
            m_status->setText(tr("Reading your PluralKit system…"));
            m_status->show();
            break;
    }
}

// Opens one sheet per published review. A state whose payload is of another type is ignored, and
// so is one whose serial was already handled: if serial 7 is delivered twice, the first call
// stores 7 and the second returns.
void PkConnectCard::openReview(const systems::SyncJobState& state) {
    const auto payload = std::dynamic_pointer_cast<const PkSyncReviewPayload>(state.review);
    if (!payload || m_reviewing || state.serial == m_reviewedSerial) return;
    m_reviewedSerial = state.serial;
    // After the current frame: the notifier is still publishing.
    QPointer<PkConnectCard> self(this);
    QTimer::singleShot(0, this, [self, payload] {
        // Checked again because two reviews with different serials can both be queued before the
        // first timer fires; only the first may open a sheet.
        if (!self || self->m_reviewing) return;
        self->m_reviewing = true;
        state::Container* container = self->m_container;
        // The lambda captures nothing and takes what it needs as parameters, which are copied into
        // the coroutine. Captures would live in the lambda object, which is gone once this
        // callback returns, while the coroutine is still waiting for the user. Holding the payload
        // also keeps the plan and summary alive as long as the sheet uses them.
        auto review = [](QPointer<PkConnectCard> card, state::Container* c,
                         std::shared_ptr<const PkSyncReviewPayload> shown) -> QCoro::Task<void> {
            auto opening = openPkMemberMatching(card.data(), shown->plan, shown->summary,
                                                tr("Nothing merges until you apply."),
                                                tr("Review PluralKit sync"));
            std::optional<StagedReviewResult> result = co_await std::move(opening);
            // The user may take any length of time, and the card can be destroyed meanwhile, so
            // the pointer is tested before it is used again.
            if (!card) co_return;
            card->m_reviewing = false;
            // No result means the sheet was closed without Apply. The waiting pull is cancelled.
            if (!result) {
                auto cancelling = cancelPendingPkSync(*c);
                co_await std::move(cancelling);
                co_return;
            }
            // The container is used through its own pointer and the card is not touched from here
            // on, so the card may go away while the apply runs.
            auto applying = applyPendingPkSync(*c, std::move(result->decisions),
                                               std::move(result->chosenSections));
            co_await std::move(applying);
        };
        startDetached(review(self, container, payload), "PkConnectCard", "PluralKit review");
    });
}

}  // namespace tambrel::pluralkit::ui
