/*
 * Shows the device's public links as tiles rebuilt from one state value, and lets a person revoke
 * them. The first show with a container calls open(), which draws the loading view and reads the
 * store in a later turn; the outcome lands in the state, the records and the message, and
 * rebuild() turns these into widgets. A click on a tile's button goes through startRevoke() to the
 * coroutine runRevoke(), which waits for the store, reads the list again and rebuilds. Handlers
 * change the state first and call rebuild() afterwards, since the widgets hold no state of their
 * own.
 */
#include "sharing/ui/public_links_page.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QTimeZone>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "sharing/ui/share_dialog.h"
#include "systems/clock_provider.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"

namespace tambrel::sharing::ui {

namespace {

// The object name is how the constructor finds this widget again after handing it to SettingsPage,
// and rebuild() relies on the layout being a QVBoxLayout. Change either one only together with its
// user.
QWidget* newHost() {
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("publicLinksHost"));
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(20, 20, 20, 20);
    return host;
}

QLabel* wrapped(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// "YYYY-MM-DD HH:MM:SS.mmm" in local time, three more digits when the microseconds are not zero.
QString localExpiryText(int64_t micros) {
    std::string text = isoLocalText(micros);
    const size_t t = text.find('T');
    // Only the first 'T', the one between date and time, becomes a space; a text without one is
    // returned as it came.
    if (t != std::string::npos) text[t] = ' ';
    return toQString(text);
}

}  // namespace

// The host is created inside the base class call, so no pointer to it is at hand and it is looked
// up by name among the page's children. The state starts as Loading, so this first rebuild() draws
// the progress bar before any store is known.
PublicLinksPage::PublicLinksPage(QWidget* parent)
    : SettingsPage(tr("PUBLIC LINKS"), {newHost()}, false, parent),
      m_host(findChild<QWidget*>(QStringLiteral("publicLinksHost"))) {
    setObjectName(QStringLiteral("publicLinksPage"));
    rebuild();
}

PublicLinksPage::~PublicLinksPage() = default;

void PublicLinksPage::showEvent(QShowEvent* event) {
    // Without a container the flag stays false, and the next show tries again. Once open() has
    // run, hiding and showing the page does not read the store a second time.
    if (!m_opened) {
        if (state::Container* container = tambrel::ui::containerOf(this)) open(*container);
    }
    SettingsPage::showEvent(event);
}

void PublicLinksPage::open(state::Container& container) {
    m_opened = true;
    m_container = &container;
    m_state = PublicLinksState::Loading;
    rebuild();
    // Opened in a later turn, so the page is drawn loading first and a page closed at once
    // never changes state.
    QPointer<PublicLinksPage> self(this);
    // The queued call has the page as its context object, so Qt drops it when the page is
    // destroyed first. Whatever is thrown inside is turned into the LoadFailed state here, because
    // an exception must not travel into the event loop.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || self->m_container == nullptr) return;
            try {
                self->m_links = publicShareLinksOf(*self->m_container);
                self->m_records = self->m_links->load();
                self->m_state = PublicLinksState::Ready;
            } catch (const Error& error) {
                log("PublicLinksPage", std::string("load failed: ") + error.what());
                // An Error carries a reason that is already a QString for display; other
                // exceptions offer only what(), which is read as UTF-8 below.
                self->m_message = error.reason();
                self->m_state = PublicLinksState::LoadFailed;
            } catch (const std::exception& error) {
                log("PublicLinksPage", std::string("load failed: ") + error.what());
                self->m_message = QString::fromUtf8(error.what());
                self->m_state = PublicLinksState::LoadFailed;
            }
            self->rebuild();
        },
        Qt::QueuedConnection);
}

// Draws the whole page anew from the current state. Loading and LoadFailed each end early with a
// single widget; Ready, Revoking and RevokeFailed go on to the intro and the list.
void PublicLinksPage::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(m_host->layout());
    widgets::clearLayoutLater(column);
    if (m_state == PublicLinksState::Loading) {
        auto* busy = new QProgressBar();
        busy->setObjectName(QStringLiteral("publicLinksLoading"));
        // An equal minimum and maximum makes Qt show a moving bar without a percentage, as the
        // length of the load is not known.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(160);
        busy->setAccessibleName(tr("Loading public links"));
        column->addWidget(busy, 0, Qt::AlignCenter);
        return;
    }
    if (m_state == PublicLinksState::LoadFailed) {
        auto* error = wrapped(m_message);
        error->setObjectName(QStringLiteral("publicLinksError"));
        widgets::setTextRole(error, widgets::TextColorRole::Danger);
        column->addWidget(error);
        return;
    }
    auto* intro = wrapped(tr("Links share frozen profiles. Revoking stops new reads; recipients "
                             "may keep a copy they already saved. Link keys are shown only when "
                             "you create a link. Create a new link to share again."));
    widgets::setTextRole(intro, widgets::TextColorRole::Secondary);
    column->addWidget(intro);
    column->addSpacing(16);
    // Unlike a failed load, this does not return: the message stands above the list, and the tiles
    // below offer their buttons for another try.
    if (m_state == PublicLinksState::RevokeFailed) {
        auto* error = wrapped(m_message);
        error->setObjectName(QStringLiteral("publicLinksError"));
        widgets::setTextRole(error, widgets::TextColorRole::Danger);
        column->addWidget(error);
    }
    if (m_records.empty()) {
        auto* empty = wrapped(tr("No public links. Share a saved member or system profile to "
                                 "create one."));
        empty->setObjectName(QStringLiteral("publicLinksEmpty"));
        column->addWidget(empty);
        return;
    }
    // The time is read once, so that all tiles are judged against the same moment. It comes from
    // the container's clock provider when there is a container, which lets that provider decide
    // what "now" is.
    const int64_t now = m_container != nullptr
                            ? m_container->read(systems::clockProvider)->nowMicros()
                            : systemClock().nowMicros();
    for (const PublicShareRecord& record : m_records) {
        auto* tile = new QFrame();
        tile->setObjectName(QStringLiteral("publicLinkTile"));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(0, 8, 0, 8);
        auto* texts = new QVBoxLayout();
        auto* title = wrapped(toQString(record.name));
        widgets::setTextStyle(title, shell::TextRole::TitleMedium);
        texts->addWidget(title);
        // The comparison is strict: with now at 1000, an expiry of 999 reads "Expired", while 1000
        // still shows its time.
        auto* subtitle = wrapped(record.expiresAtMicros < now
                                     ? tr("Expired")
                                     : tr("Expires ") + localExpiryText(record.expiresAtMicros));
        subtitle->setObjectName(QStringLiteral("publicLinkExpiry"));
        widgets::setTextRole(subtitle, widgets::TextColorRole::Secondary);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        // Both tests are needed, because m_revokingId keeps its last value after a revoke has
        // ended. Only the matching tile is disabled, so another link can be revoked meanwhile.
        const bool revoking =
            m_state == PublicLinksState::Revoking && m_revokingId == record.id;
        auto* revoke = new QPushButton(revoking ? tr("Revoking…") : tr("Revoke"));
        revoke->setObjectName(QStringLiteral("publicLinkRevoke"));
        revoke->setAccessibleName(tr("Revoke ") + toQString(record.name));
        widgets::setButtonRole(revoke, widgets::ButtonRole::Text);
        revoke->setEnabled(!revoking);
        // The record is captured by value, since m_records is replaced after a revoke and a
        // reference into it would dangle.
        connect(revoke, &QPushButton::clicked, this, [this, record] { startRevoke(record); });
        row->addWidget(revoke, 0, Qt::AlignVCenter);
        column->addWidget(tile);
    }
}

// The reference points at the copy inside the clicked button's handler, so that button must
// outlive rebuild() until runRevoke() has taken its own copy.
void PublicLinksPage::startRevoke(const PublicShareRecord& record) {
    if (!m_links) return;
    m_state = PublicLinksState::Revoking;
    m_revokingId = record.id;
    // State and number are set before the coroutine is started, because it runs at once up to its
    // first wait and compares both when it resumes. If link A gets attempt 1 and link B then gets
    // 2, A's end finds 1 != 2 and changes nothing; B's end reloads the list.
    const uint64_t attempt = ++m_attempt;
    rebuild();
    startDetached(runRevoke(attempt, record), "sharing", "revoking a public link");
}

QCoro::Task<void> PublicLinksPage::runRevoke(uint64_t attempt, PublicShareRecord record) {
    QPointer<PublicLinksPage> self(this);
    // The store outlives a page closed while the revoke runs.
    const std::shared_ptr<PublicShareLinks> links = m_links;
    std::exception_ptr failure;
    try {
        auto revoking = links->revoke(record);
        co_await std::move(revoking);
    } catch (...) {
        failure = std::current_exception();
    }
    // Logged before the check below, so a failure leaves a trace even when the page is gone or has
    // moved on.
    if (failure) log("PublicLinksPage", "revoke failed: " + errorMessage(failure));
    // The pointer must be tested first: after the wait the page may have been destroyed, and from
    // here on members are reached through self only.
    if (!self || self->m_state != PublicLinksState::Revoking || self->m_attempt != attempt) {
        co_return;
    }
    if (failure) {
        self->m_message = tr("Could not revoke this link: ") + ShareDialog::failureText(failure);
        self->m_state = PublicLinksState::RevokeFailed;
    } else {
        try {
            // The list is read from the store again instead of erasing one entry here, so it also
            // reflects other changes made during the wait.
            self->m_records = self->m_links->load();
            self->m_state = PublicLinksState::Ready;
        } catch (const Error& error) {
            self->m_message = tr("Could not revoke this link: ") + error.reason();
            self->m_state = PublicLinksState::RevokeFailed;
        }
    }
    self->rebuild();
}

}  // namespace tambrel::sharing::ui
