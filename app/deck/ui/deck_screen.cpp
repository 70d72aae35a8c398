#include "deck/ui/deck_screen.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_state.h"
#include "deck/front_scopes.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_grid_model.h"
#include "deck/ui/member_actions_menu.h"
#include "deck/ui/member_card.h"
#include "deck/ui/multi_panel_home.h"
#include "fronts/front_queries.h"
#include "fronts/staged_front_changes.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "table/table_container_def.h"
#include "table/ui/home_table.h"
#include "widgets/card_size_stepper.h"
#include "widgets/home_top_bar.h"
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

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11, 700, 1.2);
    widgets::setTextRole(label, widgets::TextColorRole::Tertiary);
    return label;
}

// The members view: the deck header with its card size control, the confirm button and "Add
// member", then the deck of member cards. A double tap on a card fronts or stages its member; a tap
// opens the editor; a long press offers the member's actions.
class MembersView : public QWidget {
public:
    MembersView(state::Container& container, Clock& clock, QWidget* parent)
        : QWidget(parent), m_container(container) {
        setObjectName(QStringLiteral("deckMembersView"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        auto* header = new QHBoxLayout();
        m_title = sectionLabel(QString(), this);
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

// The front view: who fronts, as they will once the staged changes are confirmed.
class FrontView : public QWidget {
public:
    FrontView(state::Container& container, QWidget* parent)
        : QWidget(parent), m_container(container) {
        setObjectName(QStringLiteral("deckFrontView"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        auto* header = new QHBoxLayout();
        m_title = sectionLabel(QString(), this);
        header->addWidget(m_title, 1);
        column->addLayout(header);
        m_row = new QHBoxLayout();
        m_row->setSpacing(8);
        column->addLayout(m_row);
        m_nobody = new QLabel(this);
        widgets::setTextRole(m_nobody, widgets::TextColorRole::Tertiary);
        column->addWidget(m_nobody);
        column->addStretch(1);

        auto* binding = new tambrel::ui::ProviderBinding(this, container);
        binding->rebuildOn([this] { refresh(); }, previewFrontersProvider, terminologyProvider);
    }

private:
    void refresh() {
        const Terminology words = m_container.read(terminologyProvider);
        const std::vector<graph::Member> preview = m_container.read(previewFrontersProvider);
        m_title->setText(toQString(words.frontWordUpper()));
        while (QLayoutItem* item = m_row->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        for (const auto& member : preview) {
            MemberCardOptions options;
            options.flags.fronting = true;
            auto* card = new MemberCardView(member, CardSize::Chibi, std::move(options), this);
            card->setObjectName(QStringLiteral("frontCard:") + toQString(member.id));
            m_row->addWidget(card);
        }
        m_row->addStretch(1);
        m_nobody->setVisible(preview.empty());
        m_nobody->setText(tr("Nobody is %1.").arg(toQString(words.frontingVerbLower())));
    }

    state::Container& m_container;
    QLabel* m_title;
    QHBoxLayout* m_row;
    QLabel* m_nobody;
};

// A view whose own screen comes with a later part of the application.
QWidget* comingView(const QString& title) {
    auto* label = new QLabel(QObject::tr("%1 will appear here.").arg(title));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Tertiary);
    return label;
}

std::vector<table::ui::TableContainerView> homeContainers(state::Container& container,
                                                          Clock& clock) {
    const Terminology words = container.read(terminologyProvider);
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    std::vector<table::ui::TableContainerView> views;
    for (const auto& source : table::kHomeTableSources) {
        table::ui::TableContainerView view;
        view.def.sourceKey = std::string(source.key);
        view.def.duplicable = source.duplicable;
        view.accent = accent;
        const std::string key(source.key);
        if (key == "front") {
            view.def.title = toQString(words.frontWord());
            view.content = [&container](const table::ui::ContainerScope&) -> QWidget* {
                return new FrontView(container, nullptr);
            };
        } else if (key == "members") {
            view.def.title = toQString(words.deckLabel);
            view.content = [&container, &clock](const table::ui::ContainerScope&) -> QWidget* {
                return new MembersView(container, clock, nullptr);
            };
        } else {
            static const std::map<std::string, const char*> titles = {
                {"tags", QT_TRANSLATE_NOOP("DeckScreen", "Tags")},
                {"journals", QT_TRANSLATE_NOOP("DeckScreen", "Journals")},
                {"spaces", QT_TRANSLATE_NOOP("DeckScreen", "Spaces")},
                {"portable", QT_TRANSLATE_NOOP("DeckScreen", "Portable systems")},
                {"headspace", QT_TRANSLATE_NOOP("DeckScreen", "Headspace")},
            };
            const auto it = titles.find(key);
            view.def.title = key == "timeline"
                                 ? toQString(words.frontWord() + " timeline")
                                 : DeckScreen::tr(it != titles.end() ? it->second : "");
            const QString title = view.def.title;
            view.content = [title](const table::ui::ContainerScope&) { return comingView(title); };
        }
        views.push_back(std::move(view));
    }
    return views;
}

}  // namespace

DeckScreen::DeckScreen(int panelIndex, QWidget* parent) : QWidget(parent), m_panel(panelIndex) {
    setObjectName(QStringLiteral("deckScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
}

void DeckScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_table) build();
}

void DeckScreen::build() {
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) return;
    Clock& clock = *container->read(systems::clockProvider);
    auto* column = static_cast<QVBoxLayout*>(layout());
    // "Edit system" leads to the systems settings until the system editor is in the build.
    column->addWidget(new widgets::HomeTopBar([this] { pushRoute(this, "/settings/systems"); },
                                              [this] { pushRoute(this, "/settings"); }, m_panel,
                                              nullptr, {}, this));
    m_table = new table::ui::HomeTable(
        *container, clock,
        [container, &clock](const std::string&) { return homeContainers(*container, clock); },
        this);
    column->addWidget(m_table, 1);
}

QWidget* newDeckHome() {
    return new MultiPanelHome(
        [](int index, QWidget* parent) -> QWidget* { return new DeckScreen(index, parent); });
}

}  // namespace tambrel::deck::ui
