#include "deck/ui/deck_members_view.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_state.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_grid_model.h"
#include "deck/ui/deck_section_label.h"
#include "deck/ui/member_actions_menu.h"
#include "deck/ui/member_card.h"
#include "fronts/front_queries.h"
#include "fronts/staged_front_changes.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/card_size_stepper.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

void pushRoute(const QWidget* context, const std::string& route) {
    if (shell::Router* router = widgets::routerOf(context)) router->push(route);
}

std::optional<std::string> keyOf(const std::optional<graph::SystemId>& id) {
    return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
}

std::set<std::string> idsOf(const std::vector<graph::Member>& members) {
    std::set<std::string> ids;
    for (const auto& m : members) ids.insert(m.id);
    return ids;
}

std::vector<graph::Member> loaded(const state::AsyncValue<std::vector<graph::Member>>& value) {
    return value.hasData() ? value.value() : std::vector<graph::Member>{};
}

// A double tap on a card fronts or stages its member; a tap opens the editor; a long press offers
// the member's actions.
class MembersView : public QWidget {
public:
    MembersView(state::Container& container, Clock& clock, QWidget* parent)
        : QWidget(parent), m_container(container) {
        setObjectName(QStringLiteral("deckMembersView"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        auto* header = new QHBoxLayout();
        m_title = newDeckSectionLabel(QString(), this);
        header->addWidget(m_title, 1);
        m_stepper = new widgets::CardSizeStepper(
            CardSize::Portrait, tr("Smaller cards (Cmd/Ctrl + −)"),
            tr("Larger cards (Cmd/Ctrl + +)"), [this] { stepSize(false); },
            [this] { stepSize(true); }, this);
        header->addWidget(m_stepper);
        // While front changes wait for confirmation: one switch for all of them.
        m_confirm = new QPushButton(tr("CONFIRM"), this);
        m_confirm->setObjectName(QStringLiteral("deckConfirmFront"));
        widgets::setButtonRole(m_confirm, widgets::ButtonRole::Filled);
        connect(m_confirm, &QPushButton::clicked, this,
                [this] { startReported(this, commitStagedFronts(m_container), "save the front"); });
        header->addWidget(m_confirm);
        auto* add = new QPushButton(tr("Add member"), this);
        add->setObjectName(QStringLiteral("deckAddMember"));
        widgets::setButtonRole(add, widgets::ButtonRole::Text);
        connect(add, &QPushButton::clicked, this, [this] { pushRoute(this, "/member/new"); });
        header->addWidget(add);
        column->addLayout(header);

        DeckGridActions actions;
        actions.snack = [this](const QString& text) { widgets::showAppSnackBar(this, text); };
        // Not a coroutine lambda: its captures would go with the std::function's copy.
        actions.unfront = [this](widgets::CarriedCard card) {
            return fronts::setFrontStaged(m_container, card.ref.id, false);
        };
        m_grid = new DeckGrid([this](const QString& id, CardSize size) { return card(id, size); },
                              withDeckModel(container, std::move(actions)),
                              storedDragSettings(container), clock, nullptr);
        m_grid->setObjectName(QStringLiteral("deckGrid"));
        m_grid->setGrabZones(storedGrabZones(container));
        auto* scroller = new QScrollArea(this);
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidget(m_grid);
        column->addWidget(scroller, 1);
        m_empty = new QLabel(this);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        widgets::setTextRole(m_empty, widgets::TextColorRole::Tertiary);
        column->addWidget(m_empty);

        auto* binding = new tambrel::ui::ProviderBinding(this, container);
        binding->rebuildOn([this] { refresh(); }, embeddedDeckRosterProvider,
                           fronts::currentFrontersProvider, fronts::stagedFrontChangesProvider,
                           fronts::stagedFrontSavingProvider, cardSizeProvider,
                           terminologyProvider);
    }

    [[nodiscard]] DeckGrid* grid() const { return m_grid; }

private:
    QWidget* card(const QString& id, CardSize size) {
        const std::string memberId = id.toStdString();
        const bool fronting = m_fronting.contains(memberId);
        MemberCardOptions options;
        options.flags.fronting = fronting;
        options.flags.staged = m_staged.contains(memberId);
        QPointer<MembersView> self(this);
        options.onToggleFront = [self, memberId, fronting] {
            if (!self) return;
            const FrontActionMode mode = self->m_container.read(frontActionModeProvider);
            startReported(self,
                          fronts::toggleFrontStaged(self->m_container, memberId, fronting, mode),
                          "change the front");
        };
        options.onOpen = [self, memberId] {
            if (!self) return;
            const auto viewed = self->m_container.read(systems::viewAddressProvider);
            const auto active = self->m_container.read(systems::activeAddressProvider);
            pushRoute(self, memberRoute(memberId, true, keyOf(viewed), keyOf(active)));
        };
        options.onMoreActions = [self, memberId, fronting] {
            if (self) showMemberActionsMenuFor(self, self->m_container, memberId, fronting);
        };
        auto* view = new MemberCardView(memberId, size, std::move(options));
        view->setObjectName(QStringLiteral("deckCard:") + id);
        return view;
    }

    void refresh() {
        const Terminology words = m_container.read(terminologyProvider);
        m_title->setText(toQString(words.deckLabel).toUpper());
        const CardSize size = m_container.read(cardSizeProvider);
        m_stepper->setSize(size);
        m_fronting = idsOf(loaded(m_container.read(fronts::currentFrontersProvider)));
        m_staged.clear();
        const fronts::StagedFrontChanges staged =
            m_container.read(fronts::stagedFrontChangesProvider);
        const EmbeddedDeckRoster roster = m_container.read(embeddedDeckRosterProvider);
        std::vector<graph::Member> members = roster.members();
        for (const auto& m : members) {
            if (staged.contains(m.id)) m_staged.insert(m.id);
        }
        const bool saving = m_container.read(fronts::stagedFrontSavingProvider);
        m_confirm->setVisible(!staged.empty());
        m_confirm->setEnabled(!saving);
        m_confirm->setText(saving ? tr("SAVING") : tr("CONFIRM"));
        m_grid->setCardSize(size);
        m_grid->setCards(members, m_fronting);
        m_empty->setVisible(members.empty());
        m_empty->setText(tr("No %1 yet. \"Add member\" makes the first.")
                             .arg(toQString(words.memberWordLower(true))));
    }

    void stepSize(bool larger) {
        const CardSize now = m_container.read(cardSizeProvider);
        startReported(
            this, storeCardSize(m_container, larger ? nextCardSize(now) : previousCardSize(now)),
            "change the card size");
    }

    static QCoro::Task<void> storeCardSize(state::Container& container, CardSize size) {
        auto storing = container.notifier(cardSizeProvider).set(size);
        static_cast<void>(co_await std::move(storing));
    }

    state::Container& m_container;
    QLabel* m_title;
    widgets::CardSizeStepper* m_stepper;
    QPushButton* m_confirm;
    DeckGrid* m_grid;
    QLabel* m_empty;
    std::set<std::string> m_fronting;
    std::set<std::string> m_staged;
};


}  // namespace

QWidget* newDeckMembersView(state::Container& container, Clock& clock, QWidget* parent) {
    return new MembersView(container, clock, parent);
}

}  // namespace tambrel::deck::ui
