#include "deck/ui/deck_screens.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "deck/deck_state.h"
#include "deck/deck_view_scope.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/deck_screen.h"
#include "deck/ui/front_on_deck_section.h"
#include "deck/ui/standalone_front_zone.h"
#include "fronts/ui/deck_state_views.h"
#include "recovery/ui/recovery_keys_card.h"
#include "shell/import_result.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

// The deck route's page: it waits for the device's systems to be read (their placeholder cards
// meanwhile, the failure's sentence when the read failed), then shows the roster on its own,
// taking the keyboard for the deck's walk (hjkl, arrows, gg, G, Enter).
class DeckRoutePage : public QWidget {
public:
    DeckRoutePage() {
        setObjectName(QStringLiteral("deckRoutePage"));
        setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(this);
        // A band at the bottom for the sync status button the root view keeps in the corner
        // (44 high, 16 from the edge): no card or control scrolls under it.
        column->setContentsMargins(0, 0, 0, kCornerButtonBand);
        m_stack = new QStackedLayout;
        column->addLayout(m_stack);
    }

    static constexpr int kCornerButtonBand = 44 + 16 + 8;

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (m_container) return;
        m_container = tambrel::ui::containerOf(this);
        if (!m_container) return;
        m_read = m_container->listen(
            shell::importResultProvider,
            [this](const state::AsyncValue<std::optional<shell::MemberView>>& value) {
                showRead(value);
            },
            state::ListenOptions{.fireImmediately = true, .onError = {}, .onDisposed = {}});
    }

    void mousePressEvent(QMouseEvent* event) override {
        setFocus(Qt::MouseFocusReason);
        QWidget::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (m_deck && m_stack->currentWidget() == m_deck && walk(*event, true)) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // A read again after the deck showed (the registry changed) keeps the deck on screen.
    void showRead(const state::AsyncValue<std::optional<shell::MemberView>>& value) {
        if (value.hasError()) {
            delete m_error;
            m_error = new fronts::ui::DeckErrorView(value.error(), this);
            m_stack->addWidget(m_error);
            m_stack->setCurrentWidget(m_error);
            return;
        }
        if (value.isLoading() && !m_deck) {
            if (!m_loading) {
                m_loading = new fronts::ui::DeckLoadingView(this);
                m_stack->addWidget(m_loading);
            }
            m_stack->setCurrentWidget(m_loading);
            return;
        }
        if (value.isLoading()) return;
        showDeck();
    }

    void showDeck() {
        if (!m_deck) {
            m_deck = new QWidget(this);
            m_deck->setObjectName(QStringLiteral("deckRouteDeck"));
            auto* column = new QVBoxLayout(m_deck);
            column->setContentsMargins(0, 0, 0, 0);
            Clock& clock = *m_container->read(systems::clockProvider);
            column->addWidget(new StandaloneFrontZone(*m_container, clock, m_deck));
            // The nudge to protect a system that lives only on this device, above the grid.
            QWidget* members = newDeckMembersView(
                *m_container, clock, m_deck, new recovery::ui::RecoveryNudgeBanner(*m_container),
                DeckRosterForm::Standalone);
            m_members = members;
            // The fronters stand above, in the page's own front zone: the members view leaves
            // out its front row rather than show them twice over the cards.
            if (auto* front = members->findChild<FrontOnDeckSection*>()) {
                front->setFrontShownElsewhere(true);
            }
            column->addWidget(members);
            m_stack->addWidget(m_deck);
        }
        m_stack->setCurrentWidget(m_deck);
        setFocus(Qt::OtherFocusReason);
    }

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
        const QPointer<QWidget> self(this);
        const bool handled = handleDeckViewKey(
            *m_container, key.key(), event, typing, width(),
            [this](const std::string& route) {
                if (shell::Router* r = widgets::routerOf(this)) r->push(route);
            },
            DeckWalkList::Visible);
        // Opening a member may have taken this page away.
        if (handled && self && m_members) {
            scrollFocusedCardIntoView(m_members, m_container->read(deckFocusedIndexProvider));
        }
        return handled;
    }

    state::Container* m_container = nullptr;
    state::Subscription m_read;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_error = nullptr;
    QWidget* m_deck = nullptr;
    QPointer<QWidget> m_members;
};

}  // namespace

void addDeckScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/", [](const tambrel::ui::ScreenRequest&) { return newDeckHome(); });
    screens.add("/deck",
                [](const tambrel::ui::ScreenRequest&) -> QWidget* { return new DeckRoutePage(); });
}

}  // namespace tambrel::deck::ui
