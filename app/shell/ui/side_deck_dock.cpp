#include "shell/ui/side_deck_dock.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <algorithm>
#include <cmath>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/side_deck_store.h"
#include "deck/ui/side_deck_fan.h"
#include "deck/ui/side_deck_panel.h"
#include "onboarding/screen_offers.h"
#include "shell/import_result.h"
#include "shell/location.h"
#include "shell/router.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "table/table_motion.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {

namespace {
constexpr int kRightSpace = 24;
constexpr int kCornerGap = 8;
}  // namespace

bool isSideDeckRoute(std::string_view path) {
    if (path == "/" || path == "/deck" || path == "/member/new") return true;
    constexpr std::string_view kMember = "/member/";
    constexpr std::string_view kEdit = "/edit";
    if (!path.starts_with(kMember) || !path.ends_with(kEdit)) return false;
    const std::string_view id =
        path.substr(kMember.size(), path.size() - kMember.size() - kEdit.size());
    return !id.empty() && id.find('/') == std::string_view::npos;
}

SideDeckDock::SideDeckDock(state::Container& container, Router& router, Clock& clock,
                           QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_router(router),
      m_clock(clock),
      m_sizeTween(clock),
      m_slideTween(clock) {
    setObjectName(QStringLiteral("sideDeckDock"));
    setAttribute(Qt::WA_TranslucentBackground);
    // No layout: the fan and the panel keep their own size at the box's bottom right and bottom
    // centre, and what lies outside the box while it changes size is cut off.
    m_fan = new deck::ui::SideDeckFan(
        container, [this] { m_container.notifier(deck::sideDeckTrayOpenProvider).set(true); },
        clock, this);
    // The panel is built the first time the tray opens: most starts only ever show the tab.
    connect(m_fan, &deck::ui::SideDeckFan::sizeChanged, this, [this] { place(); });
    connect(&m_router, &Router::changed, this, [this] { refresh(); });
    parent->installEventFilter(this);
    qApp->installEventFilter(this);

    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->watch(
        importResultProvider, [this](const state::AsyncValue<std::optional<MemberView>>& value) {
            // Loading again (a large system's view is read on a worker) keeps the
            // systems loaded.
            const bool loaded = value.hasData() || value.hasError() || value.previous().has_value();
            if (loaded == m_loaded) return;
            m_loaded = loaded;
            refresh();
        });
    binding->rebuildOn([this] { refresh(); }, deck::sideDeckTrayOpenProvider,
                       onboarding::immersiveCanvasProvider);
    binding->rebuildOn(
        [this] {
            // The fan counts what the panel shows beside the parked items.
            m_fan->setCounts(
                static_cast<int>(deck::ui::loadedConflictMembers(m_container).size()),
                static_cast<int>(deck::ui::sideDeckTemplateMembers(m_container).size()));
        },
        deck::sideDeckProvider, systems::registryVersionProvider, systems::graphVersionProvider);
    // A failed write of the side deck is told, not only logged.
    binding->watch(deck::sideDeckSaveFailureProvider,
                   [this](const std::optional<deck::SideDeckSaveFailure>& failure) {
                       if (failure)
                           widgets::showFailureSnackBar(this, toQString(failure->sentence));
                   });
    countModals();
    refresh();
}

SideDeckDock::~SideDeckDock() { qApp->removeEventFilter(this); }

bool SideDeckDock::isShowing() const { return isVisible(); }

bool SideDeckDock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        // Once the corner button has followed the resize too.
        QPointer<SideDeckDock> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->place();
        });
    }
    // A control of the screen that comes, goes or moves may be where the tab lies: placed again
    // once after the events at hand.
    const bool shifted = event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                         event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (shifted && !m_placeQueued && isVisible() &&
        !m_container.read(deck::sideDeckTrayOpenProvider)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget != this && !isAncestorOf(widget) &&
            parentWidget()->isAncestorOf(widget)) {
            m_placeQueued = true;
            QPointer<SideDeckDock> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self) return;
                self->m_placeQueued = false;
                self->place();
            });
        }
    }
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
        qobject_cast<QDialog*>(watched) != nullptr && !m_refreshQueued) {
        // After the event: the dialog's visibility has settled then.
        m_refreshQueued = true;
        QPointer<SideDeckDock> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->m_refreshQueued = false;
            self->countModals();
            self->refresh();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void SideDeckDock::countModals() {
    int depth = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) ++depth;
    }
    m_modalDepth = depth;
}

void SideDeckDock::refresh() {
    const auto location = Location::parse(m_router.location());
    const bool route = location && isSideDeckRoute(location->path);
    const bool immersive = m_container.read(onboarding::immersiveCanvasProvider) > 0;
    const bool present = route && m_loaded && m_modalDepth == 0;
    const bool open = m_container.read(deck::sideDeckTrayOpenProvider);
    const bool reduced = widgets::lookNotifier().reducedMotion();
    if (!present) {
        // Gone at once: another screen, a dialog, or the systems still loading.
        m_sizeTween.stop();
        m_slideTween.stop();
        m_shownOpen.reset();
        m_away = immersive;
        m_slide = immersive ? 1 : 0;
        setVisible(false);
        return;
    }
    m_fan->setVisible(!open);
    if (open) {
        openedPanel().setVisible(true);
    } else if (m_panel) {
        m_panel->setVisible(false);
    }
    const QRect to = targetBox(open);
    if (m_shownOpen && *m_shownOpen != open && isVisible() && !reduced) {
        // Tab and panel trade places: the box changes size from what shows now.
        const QRect from = m_box;
        m_to = to;
        m_sizeTween.start(kResizeMs, [this, from, open](double progress) {
            const double e = table::easeOutCubic(progress);
            const int w =
                static_cast<int>(std::lround(from.width() + (m_to.width() - from.width()) * e));
            const int h =
                static_cast<int>(std::lround(from.height() + (m_to.height() - from.height()) * e));
            QRect box(0, 0, w, h);
            box.moveBottom(m_to.bottom());
            if (open) {
                box.moveLeft(m_to.center().x() - w / 2);
            } else {
                box.moveRight(m_to.right());
            }
            m_box = box;
            apply();
        });
    } else if (!m_sizeTween.isRunning()) {
        m_box = to;
        m_to = to;
    }
    m_shownOpen = open;
    if (!isVisible()) {
        // Coming back: in place, or still away under a canvas.
        m_away = immersive;
        m_slide = immersive ? 1 : 0;
    }
    setVisible(!(immersive && m_away && m_slide >= 1));
    slide(immersive);
    place();
    raise();
    // Again once the new screen is laid out.
    QPointer<SideDeckDock> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->place();
    });
}

void SideDeckDock::slide(bool away) {
    setAttribute(Qt::WA_TransparentForMouseEvents, away);
    if (away == m_away) return;
    m_away = away;
    const double from = m_slide;
    const double to = away ? 1 : 0;
    const bool reduced = widgets::lookNotifier().reducedMotion();
    if (away) show();
    m_slideTween.start(reduced ? 0 : kSlideMs, [this, from, to](double progress) {
        m_slide = from + (to - from) * table::easeOutCubic(progress);
        apply();
        if (progress >= 1 && m_away) hide();  // out of sight: out of the way too
    });
}

QRect SideDeckDock::targetBox(bool open) const {
    QWidget* host = parentWidget();
    if (host == nullptr) return {};
    // The sync status button keeps the bottom right corner: the tab sits left of it and the
    // open panel above it.
    const auto* corner =
        host->findChild<QWidget*>(QStringLiteral("syncStatusButton"), Qt::FindDirectChildrenOnly);
    const bool cornerShown = corner != nullptr && corner->isVisible();
    if (open) {
        const int bottom = cornerShown ? corner->geometry().top() - kCornerGap : host->height();
        const int height = m_panel ? m_panel->sizeHint().height() : 0;
        return {0, bottom - height, host->width(), height};
    }
    const QSize fan = m_fan->sizeHint();
    const int right =
        cornerShown ? std::max(kRightSpace, host->width() - corner->geometry().left() + kCornerGap)
                    : kRightSpace;
    QRect box(host->width() - fan.width() - right, host->height() - fan.height(), fan.width(),
              fan.height());
    // Above any control of the screen that the tab would lie on (a bottom bar's buttons).
    for (int step = 0; step < 8; ++step) {
        const auto hit = controlUnder(box);
        if (!hit) break;
        box.moveBottom(hit->top() - kCornerGap);
    }
    return box;
}

void SideDeckDock::place() {
    if (parentWidget() == nullptr) return;
    const bool open = m_container.read(deck::sideDeckTrayOpenProvider);
    if (open) (void)openedPanel();
    const QRect to = targetBox(open);
    if (m_sizeTween.isRunning()) {
        m_to = to;  // the running change ends where the box belongs now
    } else {
        m_box = to;
        m_to = to;
    }
    apply();
}

void SideDeckDock::apply() {
    QRect box = m_box;
    box.translate(0, static_cast<int>(std::lround(m_slide * box.height())));
    setGeometry(box);
    // Each form at its own full size, on the bottom edge: the tab at the right, the panel at the
    // centre.
    if (m_panel && m_panel->isVisibleTo(this)) {
        const QSize panel(m_to.width(), m_to.height());
        m_panel->setGeometry((box.width() - panel.width()) / 2, box.height() - panel.height(),
                             panel.width(), panel.height());
    }
    if (m_fan->isVisibleTo(this)) {
        const QSize fan = m_fan->size();
        m_fan->move(box.width() - fan.width(), box.height() - fan.height());
    }
}

deck::ui::SideDeckPanel& SideDeckDock::openedPanel() {
    if (!m_panel) {
        m_panel = new deck::ui::SideDeckPanel(m_container, m_clock, this);
        // Shown by refresh() in the same turn, once its box is known.
        m_panel->hide();
    }
    return *m_panel;
}

std::optional<QRect> SideDeckDock::controlUnder(const QRect& box) const {
    QWidget* host = parentWidget();
    std::optional<QRect> highest;
    for (QWidget* w : host->findChildren<QWidget*>()) {
        if (w == this || isAncestorOf(w) || !w->isVisible()) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) != nullptr ||
                             qobject_cast<QLineEdit*>(w) != nullptr ||
                             qobject_cast<QComboBox*>(w) != nullptr;
        if (!control || w->objectName() == QLatin1String("syncStatusButton")) continue;
        if (!w->isVisibleTo(host)) continue;
        // Only the part that shows: a field scrolled below a form's viewport is not under the
        // tab, and climbing over it would put the tab in the middle of the form.
        QRect at(w->mapTo(host, QPoint(0, 0)), w->size());
        for (QWidget* up = w->parentWidget(); up != nullptr && up != host && !at.isEmpty();
             up = up->parentWidget()) {
            at &= QRect(up->mapTo(host, QPoint(0, 0)), up->size());
        }
        if (!at.intersects(box)) continue;
        if (!highest || at.top() < highest->top()) highest = at;
    }
    return highest;
}

}  // namespace tambrel::shell::ui
