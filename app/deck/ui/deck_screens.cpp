#include "deck/ui/deck_screens.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "deck/deck_view_scope.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/deck_screen.h"
#include "deck/ui/front_on_deck_section.h"
#include "deck/ui/standalone_front_zone.h"
#include "recovery/ui/recovery_keys_card.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

// The deck route's page: the roster on its own, taking the keyboard for the deck's walk
// (hjkl, arrows, gg, G, Enter) once it is shown.
class DeckRoutePage : public QWidget {
public:
    DeckRoutePage() {
        setObjectName(QStringLiteral("deckRoutePage"));
        setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(this);
        // A band at the bottom for the sync status button the root view keeps in the corner
        // (44 high, 16 from the edge): no card or control scrolls under it.
        column->setContentsMargins(0, 0, 0, kCornerButtonBand);
    }

    static constexpr int kCornerButtonBand = 44 + 16 + 8;

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (m_container) return;
        m_container = tambrel::ui::containerOf(this);
        if (!m_container) return;
        Clock& clock = *m_container->read(systems::clockProvider);
        layout()->addWidget(new StandaloneFrontZone(*m_container, clock, this));
        // The nudge to protect a system that lives only on this device, above the grid.
        QWidget* members = newDeckMembersView(*m_container, clock, this,
                                              new recovery::ui::RecoveryNudgeBanner(*m_container));
        // The fronters stand above, in the page's own front zone: the members view leaves out
        // its front row rather than show them twice over the cards.
        if (auto* front = members->findChild<FrontOnDeckSection*>()) {
            front->setFrontShownElsewhere(true);
        }
        layout()->addWidget(members);
        setFocus(Qt::OtherFocusReason);
    }

    void mousePressEvent(QMouseEvent* event) override {
        setFocus(Qt::MouseFocusReason);
        QWidget::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (m_container && walk(*event, true)) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    bool walk(const QKeyEvent& key, bool down) {
        QWidget* focus = QApplication::focusWidget();
        const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                            qobject_cast<QPlainTextEdit*>(focus);
        DeckKeyEvent event;
        event.pressOrRepeat = down;
        event.shift = key.modifiers().testFlag(Qt::ShiftModifier);
        event.control = key.modifiers().testFlag(Qt::ControlModifier);
        event.meta = key.modifiers().testFlag(Qt::MetaModifier);
        event.alt = key.modifiers().testFlag(Qt::AltModifier);
        event.timeMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        return handleDeckViewKey(*m_container, key.key(), event, typing, width(),
                                 [this](const std::string& route) {
                                     if (shell::Router* r = widgets::routerOf(this)) r->push(route);
                                 });
    }

    state::Container* m_container = nullptr;
};

}  // namespace

void addDeckScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/", [](const tambrel::ui::ScreenRequest&) { return newDeckHome(); });
    screens.add("/deck",
                [](const tambrel::ui::ScreenRequest&) -> QWidget* { return new DeckRoutePage(); });
}

}  // namespace tambrel::deck::ui
