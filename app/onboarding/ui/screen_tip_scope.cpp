/*
 * Puts a dismissible tip band above a page. The first show finds the container, binds refresh() to
 * the terminology and the two tip settings, and starts a task that refreshes again once both are
 * loaded. refresh() decides whether the band is due; the button leads to markSeen(), which stores
 * the id and holds the emptied band in place. collapse() ends that hold after a mouse release,
 * when the pointer leaves or when the scope is hidden.
 */
#include "onboarding/ui/screen_tip_scope.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <set>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {

namespace {

// The read tip stays away for this run whatever the store answers; a refused write only means it
// may come back at the next start, which the person is told.
QCoro::Task<void> storeSeen(QPointer<ScreenTipScope> scope, QCoro::Task<bool> storing) {
    // The scope may be destroyed while the write is pending; the QPointer then reads null and the
    // coroutine ends without a message.
    const bool stored = co_await std::move(storing);
    if (stored || !scope) co_return;
    log(LogLevel::Warning, "tips", "the read tip was not stored");
    widgets::showFailureSnackBar(scope, ScreenTipScope::tr("Could not remember that you read this "
                                                           "tip, so it may show again the next "
                                                           "time Tambrel starts."));
}

// Refreshes `scope` once both settings have been read from the store: a load that finds the
// default changes no value, so nothing else would say it ended.
QCoro::Task<void> refreshWhenLoaded(QPointer<ScreenTipScope> scope, state::Container& container,
                                    std::function<void()> refresh) {
    QCoro::Task<void> enabled = container.notifier(doziTutorialsEnabledProvider).waitLoaded();
    co_await std::move(enabled);
    if (!scope) co_return;
    QCoro::Task<void> seen = container.notifier(doziSeenViewsProvider).waitLoaded();
    co_await std::move(seen);
    if (scope) refresh();
}

}  // namespace

// Adding the page to the layout makes it a child of the scope, which then owns it. Its stretch of
// 1 gives it the height the band does not take. A null page leaves the layout empty.
ScreenTipScope::ScreenTipScope(std::string screenId, QWidget* page, QWidget* parent)
    : QWidget(parent), m_id(std::move(screenId)), m_page(page) {
    setObjectName(QStringLiteral("screenTipScope"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_page) {
        column->addWidget(m_page, 1);
        // The page keeps its own accessible name; the scope adds nothing to read.
        setFocusProxy(m_page);
    }
}

// Later shows return at the binding check, so the providers are bound once. If no container is
// found, the next show tries again.
void ScreenTipScope::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_binding) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->rebuildOn([this] { refresh(); }, terminologyProvider, doziSeenViewsProvider,
                         doziTutorialsEnabledProvider);
    QPointer<ScreenTipScope> self(this);
    startDetached(refreshWhenLoaded(self, *container,
                                    [self] {
                                        if (self) self->refresh();
                                    }),
                  "tips", "reading the tip settings");
}

void ScreenTipScope::refresh() {
    state::Container& container = m_binding->container();
    m_tip = screenTipFor(m_id, container.read(terminologyProvider));
    // Neither setting counts until it is loaded: tutorials are taken as off and the tip as seen,
    // so a tip read in an earlier run does not flash up before the store answers. Once both are
    // loaded, a tip is due if tutorials are on and the id is not in the set.
    const bool enabled = container.read(doziTutorialsEnabledProvider) &&
                         container.notifier(doziTutorialsEnabledProvider).isLoaded();
    const auto& seenViews = container.notifier(doziSeenViewsProvider);
    const bool seen =
        !seenViews.isLoaded() || container.read(doziSeenViewsProvider).count(m_id) != 0;
    const bool show = m_tip && enabled && !seen;
    if (show && !m_band) {
        auto* band = new QFrame(this);
        m_band = band;
        band->setObjectName(QStringLiteral("screenTip"));
        widgets::setSurfaceRole(band, widgets::SurfaceRole::Raised);
        band->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(band);
        row->setContentsMargins(16, 10, 12, 10);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        m_title = new QLabel(band);
        m_title->setObjectName(QStringLiteral("screenTipTitle"));
        m_title->setWordWrap(true);
        widgets::setTextStyle(m_title, shell::TextRole::TitleSmall, 14, 700);
        m_body = new QLabel(band);
        m_body->setObjectName(QStringLiteral("screenTipBody"));
        m_body->setWordWrap(true);
        widgets::setTextStyle(m_body, shell::TextRole::BodySmall);
        widgets::setTextRole(m_body, widgets::TextColorRole::Secondary);
        texts->addWidget(m_title);
        texts->addWidget(m_body);
        row->addLayout(texts, 1);
        m_gotIt = new QPushButton(tr("Got it"), band);
        m_gotIt->setObjectName(QStringLiteral("screenTipGotIt"));
        widgets::setButtonRole(m_gotIt, widgets::ButtonRole::Text);
        connect(m_gotIt, &QPushButton::clicked, this, [this] { markSeen(); });
        row->addWidget(m_gotIt, 0, Qt::AlignVCenter);
        // Index 0 puts the band above the page. The cast holds because the constructor installs a
        // QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, band);
    }
    if (m_band) {
        if (m_tip) {
            m_title->setText(m_tip->title);
            m_body->setText(m_tip->body);
            m_gotIt->setAccessibleDescription(m_tip->title);
        }
        // An answered band keeps its room until collapse() lets it go.
        if (!m_holding) m_band->setVisible(show);
    }
}

void ScreenTipScope::markSeen() {
    if (!m_binding) return;
    state::Container& container = m_binding->container();
    // set() is given the whole set, so the id is added to a copy of the current one; adding it
    // twice changes nothing.
    std::set<std::string> seen = container.read(doziSeenViewsProvider);
    seen.insert(m_id);
    if (m_band && m_band->isVisible()) {
        // The band empties but keeps its height until the next press is let go, so what lies
        // under the pointer now is still there for that press.
        m_holding = true;
        // Hiding the pieces would let the band shrink, so its height is fixed first. m_holding is
        // already set, which keeps a refresh that follows the write below from hiding the band.
        m_band->setFixedHeight(m_band->height());
        for (QWidget* piece : m_band->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            piece->hide();
        }
        // Installed on the application because the next release may go to a widget outside the
        // scope.
        qApp->installEventFilter(this);
    }
    startDetached(storeSeen(QPointer<ScreenTipScope>(this),
                            container.notifier(doziSeenViewsProvider).set(std::move(seen))),
                  "tips", "marking a tip seen");
}

// Does nothing unless a hold is on, so its callers may overlap.
void ScreenTipScope::collapse() {
    if (!m_holding) return;
    m_holding = false;
    qApp->removeEventFilter(this);
    if (!m_band) return;
    m_band->hide();
    // setFixedHeight() set both limits, so both have to be undone before the band can size itself
    // again.
    m_band->setMinimumHeight(0);
    m_band->setMaximumHeight(QWIDGETSIZE_MAX);
    // The band is hidden by now, so show() only clears the pieces' own hidden state and they
    // appear with the band next time.
    for (QWidget* piece : m_band->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        piece->show();
    }
    refresh();
}

bool ScreenTipScope::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the release before its target does, so collapsing at once would shift the
    // page under it. The event is passed on, and a second queued call finds the hold already
    // ended.
    if (m_holding && event->type() == QEvent::MouseButtonRelease) {
        // After the press has gone where it was aimed.
        QMetaObject::invokeMethod(
            this, [this] { collapse(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// Ending the hold here also keeps the application-wide filter from staying on while the scope is
// hidden.
void ScreenTipScope::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    collapse();
}

void ScreenTipScope::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    collapse();
}

QWidget* wrapInScreenTipScope(const std::string& screenId, QWidget* page) {
    return new ScreenTipScope(screenId, page);
}

}  // namespace tambrel::onboarding::ui
