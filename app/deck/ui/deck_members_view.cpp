#include "deck/ui/deck_members_view.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/custom_front_card.h"
#include "deck/deck_keys.h"
#include "deck/deck_state.h"
#include "deck/side_deck_store.h"
#include "deck/side_deck_transfer.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/card_controls.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/card_more_actions_sheet.h"
#include "deck/ui/deck_card_ref_section.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_grid_empty.h"
#include "deck/ui/deck_grid_model.h"
#include "deck/ui/deck_search_field.h"
#include "deck/ui/deck_section_label.h"
#include "deck/ui/deck_section_title_row.h"
#include "deck/ui/deck_toolbar.h"
#include "deck/ui/front_confirm_button.h"
#include "deck/ui/front_on_deck_section.h"
#include "deck/ui/home_section_views.h"
#include "deck/ui/member_actions_menu.h"
#include "deck/ui/member_card.h"
#include "deck/ui/member_card_clone_sheet.h"
#include "deck/ui/subsystems_strip.h"
#include "deck/ui/viewed_marks.h"
#include "deck/ui/zone_header_row.h"
#include "fronts/front_queries.h"
#include "fronts/staged_front_changes.h"
#include "fronts/tag_providers.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "table/clock_tween.h"
#include "table/table_arrangement.h"
#include "table/table_workspace_state.h"
#include "table/ui/table_workspace.h"
#include "table/ui/tour_anchor.h"
#include "widgets/card_size_stepper.h"
#include "widgets/drag_auto_scroll_region.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/setting_change.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

// Keeps `child` at `inset` from its parent's top and right edges as the parent is resized.
class TopRightCorner : public QObject {
public:
    TopRightCorner(QWidget* child, QWidget* parent, int inset)
        : QObject(child), m_child(child), m_inset(inset) {
        parent->installEventFilter(this);
        place(parent);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) place(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void place(QWidget* parent) {
        const QSize s = m_child->sizeHint();
        m_child->setGeometry(parent->width() - m_inset - s.width(), m_inset, s.width(), s.height());
        m_child->raise();
    }
    QWidget* m_child;
    int m_inset;
};

void keepInTopRightCorner(QWidget* child, QWidget* parent, int inset) {
    new TopRightCorner(child, parent, inset);
}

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

// The members view's scroller. The arrow keys and Home and End walk the deck's cards (the
// deck's key handling, further up, scrolls the walked card into view), so they pass by here
// instead of scrolling the view under a card that holds the keyboard focus.
class DeckScroller : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Home:
            case Qt::Key_End:
                event->ignore();
                return;
            default:
                QScrollArea::keyPressEvent(event);
        }
    }

    // The body's height follows its width (the grid's rows), and the scroll bar's coming and going
    // changes the width: at some sizes the body fits without the bar and overflows with it, and
    // the scroll area would resize it in answer to that resize without end. When that happens the
    // bar stays on at this size (the body is measured with it); a new size of the scroller tries
    // again without.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget() || event->type() != QEvent::Resize) {
            return QScrollArea::eventFilter(watched, event);
        }
        if (m_resizeDepth >= kMaxResizeDepth) {
            if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) {
                m_barPinned = true;
                QMetaObject::invokeMethod(
                    this, [this] { setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); },
                    Qt::QueuedConnection);
            }
            return false;
        }
        ++m_resizeDepth;
        const bool handled = QScrollArea::eventFilter(watched, event);
        --m_resizeDepth;
        return handled;
    }

    void resizeEvent(QResizeEvent* event) override {
        if (m_barPinned && event->oldSize() != event->size()) {
            m_barPinned = false;
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
        QScrollArea::resizeEvent(event);
    }

private:
    static constexpr int kMaxResizeDepth = 3;
    int m_resizeDepth = 0;
    bool m_barPinned = false;
};

// A double tap on a card fronts or stages its member; a tap opens the editor; a long press offers
// the member's actions.
class MembersView : public QWidget {
public:
    MembersView(state::Container& container, Clock& clock, QWidget* parent, QWidget* aboveGrid,
                DeckRosterForm form)
        : QWidget(parent),
          m_container(container),
          m_clock(clock),
          m_form(form),
          m_scrollTween(clock) {
        setObjectName(QStringLiteral("deckMembersView"));
        // One scrolling body: the front rows, the headers and the cards scroll together, so a
        // short window scrolls the front away instead of squeezing it under the deck header.
        // The scroller itself is no Tab stop: the first Tab reaches the controls and the cards.
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroller = new DeckScroller(this);
        m_scroller = scroller;
        scroller->setObjectName(QStringLiteral("deckMembersScroll"));
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The bar's gutter stays whether the filtered deck fills the view or not, so the search
        // field and the cards keep their width while the person types.
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroller->setFocusPolicy(Qt::NoFocus);
        // A card carried to the top or bottom edge scrolls the deck.
        outer->addWidget(new widgets::DragAutoScrollRegion(scroller, Qt::Vertical, clock, this));
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("deckMembersBody"));
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(12, 8, 12, 8);
        column->addWidget(new SubsystemsStrip(container, this));
        m_frontOnDeck = new FrontOnDeckSection(container, this);
        column->addWidget(m_frontOnDeck);

        // The deck header: its title swaps between the deck and the archive.
        auto* header = new ZoneHeaderRow(QString(), std::nullopt, true, this);
        header->setObjectName(QStringLiteral("deckHeader"));
        m_title = header->titleRow();
        m_title->setObjectName(QStringLiteral("deckArchToggle"));
        m_title->setTapAction([this] {
            const DeckArchMode now = m_container.read(deckArchModeProvider);
            m_container.notifier(deckArchModeProvider)
                .set(now == DeckArchMode::Arch ? DeckArchMode::Deck : DeckArchMode::Arch);
        });
        table::ui::setTourAnchor(m_title, QStringLiteral("deck"));
        m_sort = new QToolButton(this);
        m_sort->setObjectName(QStringLiteral("deckSortMenu"));
        m_sort->setToolTip(tr("Sort members"));
        m_sort->setAccessibleName(tr("Sort members"));
        m_sort->setAutoRaise(true);
        m_sort->setPopupMode(QToolButton::InstantPopup);
        m_sort->setIcon(
            widgets::lookIcon(widgets::IconKind::Tune, &shell::ThemeLook::textSecondary, 16));
        auto* sortMenu = new QMenu(m_sort);
        sortMenu->setObjectName(QStringLiteral("deckSortEntries"));
        connect(sortMenu, &QMenu::aboutToShow, this, [this, sortMenu] { fillSortMenu(*sortMenu); });
        m_sort->setMenu(sortMenu);
        header->addTrailing(m_sort);
        m_lock = new QToolButton(this);
        m_lock->setObjectName(QStringLiteral("deckOrderLock"));
        m_lock->setCheckable(true);
        m_lock->setAutoRaise(true);
        connect(m_lock, &QToolButton::clicked, this, [this] {
            const bool locked = m_container.read(deckOrderLockedProvider);
            widgets::startPreferenceWrite(
                this, m_container.notifier(deckOrderLockedProvider).set(!locked), "deck",
                "order lock");
        });
        header->addTrailing(m_lock);
        header->addTrailingSpacing(4);
        m_stepper = new widgets::CardSizeStepper(
            CardSize::Portrait, tr("Smaller cards (Cmd/Ctrl + −)"),
            tr("Larger cards (Cmd/Ctrl + +)"), [this] { stepCardSize(m_container, false); },
            [this] { stepCardSize(m_container, true); }, this);
        header->addTrailing(m_stepper);
        // With nobody fronting anywhere, the deck offers the way to the front history.
        m_timeline = new QToolButton(this);
        m_timeline->setObjectName(QStringLiteral("deckTimelineButton"));
        m_timeline->setToolTip(tr("Front history timeline"));
        m_timeline->setAccessibleName(tr("Front history timeline"));
        m_timeline->setIcon(
            widgets::icon(widgets::IconKind::Equalizer,
                          widgets::toQColor(widgets::currentThemeLook().textSecondary), 16));
        m_timeline->setAutoRaise(true);
        connect(m_timeline, &QToolButton::clicked, this, [this] {
            if (m_table) m_table->state().openOrFocusContainer("timeline", std::nullopt);
        });
        header->addTrailingSpacing(4);
        header->addTrailing(m_timeline);
        // On the table, the way to the deck on a page of its own (shown once the table is found).
        m_openPage = new QToolButton(this);
        m_openPage->setObjectName(QStringLiteral("deckOpenPageButton"));
        m_openPage->setIcon(
            widgets::lookIcon(widgets::IconKind::Fullscreen, &shell::ThemeLook::textSecondary, 16));
        m_openPage->setAutoRaise(true);
        m_openPage->hide();
        connect(m_openPage, &QToolButton::clicked, this, [this] { pushRoute(this, "/deck"); });
        header->addTrailing(m_openPage);
        column->addWidget(header);

        m_toolbar = new DeckToolbar(
            container,
            [this] {
                // While changes are staged: one switch for all of them. The commit runs at
                // once up to its first wait, and a save that moves the system to a new address
                // rebuilds this view meanwhile: the view is held by a guard taken before.
                QPointer<QWidget> self(this);
                auto commit = commitStagedFronts(m_container);
                startReported(std::move(self), std::move(commit), "save the front");
            },
            [this] { fronts::discardStagedFrontChanges(m_container); },
            [this] { pushRoute(this, "/member/new"); }, this);
        column->addWidget(m_toolbar);
        if (aboveGrid) column->addWidget(aboveGrid);

        DeckGridActions actions;
        actions.snack = [this](const QString& text) { widgets::showAppSnackBar(this, text); };
        // Not a coroutine lambda: its captures would go with the std::function's copy.
        actions.unfront = [this](widgets::CarriedCard card) {
            // The guard first: the change may take this view away before it waits.
            QPointer<QWidget> self(this);
            auto unfronting = unfrontCard(m_container, card.ref);
            return runReported(std::move(self), std::move(unfronting), "change the front");
        };
        // A right click on a card opens the same menu as its long press, with the grid's own
        // entries (arrange, park) at its end.
        // The side deck: a card parked from another system is copied (or moved, when it was
        // cut) into the viewed system; the grid's park entry puts a copy on the side deck.
        actions.sideDeckItem =
            [this](const std::string& itemId) -> std::optional<SideDeckItemInfo> {
            const auto item = m_container.notifier(sideDeckProvider).itemById(itemId);
            if (!item) return std::nullopt;
            return SideDeckItemInfo{.title = toQString(item->title()),
                                    .cut = item->op == SideDeckOp::Cut};
        };
        actions.paste = [this](std::string itemId) { return pasteParked(std::move(itemId)); };
        actions.park = [this](const std::string& memberId) {
            parkMemberOrExplain(this, m_container, memberId);
        };
        actions.cardFocused = [this](int index) {
            selectDeckCard(m_container, m_grid->visibleIds(), index);
        };
        actions.memberMenu = [this](const std::string& id, QPoint global,
                                    std::vector<MenuSlot> entries) {
            openMemberMenu(id, global, std::move(entries));
        };
        m_grid = new DeckGrid([this](const QString& id, CardSize size) { return card(id, size); },
                              withDeckModel(container, std::move(actions)),
                              storedDragSettings(container), clock, nullptr);
        m_grid->setObjectName(QStringLiteral("deckGrid"));
        m_grid->setGrabZones(storedGrabZones(container));
        // On its own page the deck glides to the walked card itself (scrollToFocused).
        m_grid->setScrollsToFocusedCard(m_form == DeckRosterForm::Embedded);
        column->addWidget(m_grid, 1);
        column->addWidget(new DeckCardRefSection(container, this));
        // While the subsystem scope's member set is read, blank cards stand in for the deck.
        m_loading =
            new widgets::SkeletonCardGrid(m_form == DeckRosterForm::Standalone ? 18 : 12, this);
        m_loading->setObjectName(QStringLiteral("deckLoading"));
        m_loading->hide();
        column->addWidget(m_loading);
        m_empty = new EmptyDeckDropTarget(
            {toQString(m_container.read(terminologyProvider).memberWordLower()),
             toQString(m_container.read(terminologyProvider).memberWordLower(true))},
            [this](const widgets::CarriedCard& card) {
                // The guard first: the change may take this view away before it waits.
                QPointer<QWidget> self(this);
                auto unfronting = unfrontCard(m_container, card.ref);
                startReported(std::move(self), std::move(unfronting), "change the front");
            },
            [this] { pushRoute(this, "/member/new"); }, this);
        m_empty->setObjectName(QStringLiteral("deckEmpty"));
        m_empty->setMinimumHeight(140);
        column->addWidget(m_empty);
        scroller->setWidget(body);

        auto* binding = new tambrel::ui::ProviderBinding(this, container);
        if (m_form == DeckRosterForm::Standalone) {
            binding->rebuildOn([this] { refresh(); }, visibleDeckMembersProvider, cardSizeProvider,
                               deckViewCardSizeProvider, deckArchModeProvider,
                               deckSearchQueryProvider, fronts::subsystemScopeProvider,
                               fronts::allTagsProvider, terminologyProvider);
        } else {
            binding->rebuildOn([this] { refresh(); }, embeddedDeckRosterProvider, cardSizeProvider,
                               deckViewCardSizeProvider, deckArchModeProvider,
                               deckSearchQueryProvider, fronts::subsystemScopeProvider,
                               fronts::allTagsProvider, terminologyProvider);
        }
        // Who fronts comes after the cards as a system opens (its events are read on a worker),
        // and changes with every switch: only the cards whose marks change are made again.
        binding->rebuildOn([this] { refreshFronts(); }, fronts::currentFrontersProvider,
                           fronts::stagedFrontChangesProvider, fronts::stagedFrontSavingProvider,
                           previewFrontersProvider, fronts::globalFrontersProvider,
                           fronts::onlineFrontersProvider, fronts::liveCustomFrontsProvider);
        binding->rebuildOn([this] { refreshLock(); }, deckOrderLockedProvider);
        // The keyboard's card is drawn highlighted wherever the walk or Tab puts it.
        binding->rebuildOn(
            [this] { m_grid->setFocusedIndex(m_container.read(deckFocusedIndexProvider)); },
            deckFocusedIndexProvider);
    }

    [[nodiscard]] DeckGrid* grid() const { return m_grid; }
    [[nodiscard]] DeckToolbar* toolbar() const { return m_toolbar; }

    // The glide to the row of card `index`: that row's share of everything the scroller holds,
    // less 60 so the rows above stay in sight, clamped into the scroll's range.
    void scrollToFocused(int index) {
        QScrollBar* bar = m_scroller->verticalScrollBar();
        const int count = static_cast<int>(m_grid->visibleIds().size());
        if (index < 0 || index >= count) return;
        const int columns = cardGridMetrics(m_grid->cardSize(), m_grid->width()).columns;
        const auto target = focusedCardScrollTarget(index, columns, count, bar->maximum(),
                                                    m_scroller->viewport()->height());
        if (!target) return;
        glideScrollBar(m_scrollTween, *bar, static_cast<int>(std::lround(*target)));
    }

protected:
    // Once on a table, the front on the deck steps aside while a front container is in view
    // beside it.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (m_table) return;
        for (QWidget* w = parentWidget(); w && !m_table; w = w->parentWidget()) {
            m_table = qobject_cast<table::ui::TableWorkspace*>(w);
        }
        if (!m_table) return;
        m_openPage->show();
        connect(m_table, &table::ui::TableWorkspace::visibilityChanged, this,
                [this] { followTable(); });
        followTable();
    }

private:
    // The sort modes with the current one checked, then the organize-by-name choice.
    void fillSortMenu(QMenu& menu) {
        menu.clear();
        const QColor colour = widgets::toQColor(widgets::currentThemeLook().textSecondary);
        const auto mark = [&colour](bool on) {
            return widgets::icon(
                on ? widgets::IconKind::RadioChecked : widgets::IconKind::RadioUnchecked, colour,
                16);
        };
        const DeckSortMode current = m_container.read(deckSortModeProvider);
        const std::pair<DeckSortMode, QString> modes[] = {
            {DeckSortMode::LastFront, tr("Recent fronters")},
            {DeckSortMode::Alphabetical, tr("A → Z")},
            {DeckSortMode::LongestTime, tr("Longest fronted")},
            {DeckSortMode::CustomOrder, tr("Custom order")}};
        for (const auto& [mode, label] : modes) {
            menu.addAction(mark(mode == current), label, this, [this, m = mode] {
                widgets::startPreferenceWrite(
                    this, m_container.notifier(deckSortModeProvider).set(m), "deck", "sort");
            });
        }
        menu.addSeparator();
        const bool byLegal = m_container.read(organizeByLegalNameProvider);
        menu.addAction(
            mark(byLegal), byLegal ? tr("Organize by name") : tr("Organize by display name"), this,
            [this, byLegal] {
                widgets::startPreferenceWrite(
                    this, m_container.notifier(organizeByLegalNameProvider).set(!byLegal), "deck",
                    "organize by name");
            });
    }

    void refreshLock() {
        const bool locked = m_container.read(deckOrderLockedProvider);
        m_lock->setChecked(locked);
        m_lock->setToolTip(locked ? tr("Unlock custom order") : tr("Lock custom order"));
        m_lock->setAccessibleName(m_lock->toolTip());
        m_lock->setIcon(widgets::lookIcon(
            locked ? widgets::IconKind::Lock : widgets::IconKind::LockOpen,
            locked ? &shell::ThemeLook::accent : &shell::ThemeLook::textSecondary, 16));
    }

    // The member's card menu: its actions (deleting too while the deck shows the archive), then
    // `extra`.
    void openMemberMenu(const std::string& memberId, std::optional<QPoint> at,
                        std::vector<MenuSlot> extra) {
        MemberMenuOptions menu;
        menu.globalPosition = at;
        menu.allowDelete = m_container.read(deckArchModeProvider) == DeckArchMode::Arch;
        menu.extraSlots = std::move(extra);
        MemberMenuHooks hooks;
        state::Container* container = &m_container;
        QPointer<QWidget> self(this);
        hooks.sendToSideDeck = [container, self](const graph::Member& member) {
            parkMemberOrExplain(self, *container, member.id);
        };
        hooks.openCloneSheet = [container](QWidget* context, const graph::Member& member) {
            auto* sheet = new CloneMemberSheet(member, *container, {}, context->window());
            sheet->open();
        };
        showMemberActionsMenuFor(this, m_container, memberId, m_fronting.contains(memberId), menu,
                                 std::move(hooks));
    }

    // A card parked from another system, dropped on the deck: pasted into the viewed system.
    QCoro::Task<PasteResult> pasteParked(std::string itemId) {
        const auto item = m_container.notifier(sideDeckProvider).itemById(itemId);
        const auto viewed = m_container.read(systems::viewAddressProvider);
        if (!item || !viewed) co_return PasteResult::Failed;
        SideDeckPasteResult result = SideDeckPasteResult::Failed;
        try {
            auto pasting = pasteSideDeckItem(m_container, *item, viewed->address, std::nullopt);
            result = co_await std::move(pasting);
        } catch (...) {
            logError("deck",
                     "pasting a parked card failed: " + errorMessage(std::current_exception()));
            co_return PasteResult::Failed;
        }
        switch (result) {
            case SideDeckPasteResult::Ok:
                co_return PasteResult::Ok;
            case SideDeckPasteResult::SourceMissing:
                co_return PasteResult::SourceMissing;
            case SideDeckPasteResult::ReadOnly:
                co_return PasteResult::ReadOnly;
            case SideDeckPasteResult::Empty:
            case SideDeckPasteResult::Failed:
                break;
        }
        co_return PasteResult::Failed;
    }

    QWidget* card(const QString& id, CardSize size) {
        const std::string memberId = id.toStdString();
        const bool fronting = m_fronting.contains(memberId);
        MemberCardOptions options;
        options.flags.fronting = fronting;
        options.flags.staged = m_staged.contains(memberId);
        options.followTags = true;
        fronts::ui::CardFrontStatus status;
        status.fronting = fronting;
        status.staged = options.flags.staged;
        status.stagedToFront = m_stagedToFront.contains(memberId);
        const auto lastFronted = m_container.read(fronts::lastFrontedMapProvider);
        if (const auto it = lastFronted.find(memberId); it != lastFronted.end()) {
            status.lastFronted = it->second;
        }
        status.clock = &m_clock;
        options.frontStatus = status;
        options.openHint =
            memberCardOpenHint(fronting, m_container.read(terminologyProvider).frontingVerbLower());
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
        // The card made below: its menu opens where it was pressed, or over it.
        auto made = std::make_shared<QPointer<MemberCardView>>();
        options.onMoreActions = [self, memberId, made] {
            if (!self) return;
            std::optional<QPoint> at;
            if (MemberCardView* card = made->data()) {
                at = card->menuPoint().value_or(card->mapToGlobal(card->rect().center()));
            }
            self->openMemberMenu(memberId, at, {});
        };
        // The more-actions control: the screen-reader action always, the details button in the
        // top right corner when the setting asks for it (never on chibi cards).
        auto openMore = std::make_shared<std::function<void()>>();
        options.extraActions.emplace_back(tr("More actions"), [openMore] {
            if (*openMore) (*openMore)();
        });
        const bool detailsButton =
            size != CardSize::Chibi && m_container.read(cardDetailsMenuProvider);
        if (detailsButton) options.badgeInset = 26;
        auto* view = new MemberCardView(memberId, size, std::move(options));
        view->setObjectName(QStringLiteral("deckCard:") + id);
        *made = view;
        queueViewedMark(memberId, view);
        QPointer<MemberCardView> card(view);
        *openMore = [self, card] {
            if (!self || !card) return;
            state::Container* container = &self->m_container;
            openMemberMoreSheet(card, *container, card->member(),
                                [container](QWidget* context, const graph::Member& member) {
                                    if (!context) return;
                                    auto* sheet = new CloneMemberSheet(member, *container, {},
                                                                       context->window());
                                    sheet->open();
                                });
        };
        if (detailsButton) {
            auto* more = new CardMoreButton([openMore](QPoint) { (*openMore)(); }, view);
            more->setObjectName(QStringLiteral("deckCardMore"));
            keepInTopRightCorner(more, view, 2);
        }
        return view;
    }

    // A card built while a system is active is marked viewed for that system, after the event
    // that built it and only while it is still there; the cards of one event share one write.
    void queueViewedMark(const std::string& memberId, QWidget* card) {
        m_unmarked.emplace_back(memberId, card);
        if (m_markQueued) return;
        m_markQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_markQueued = false;
            std::vector<std::string> ids;
            for (const auto& [id, built] : m_unmarked) {
                if (built) ids.push_back(id);
            }
            m_unmarked.clear();
            if (!ids.empty()) markCardsViewed(m_container, ids);
        });
    }

    void refresh() {
        const Terminology words = m_container.read(terminologyProvider);
        const DeckArchMode arch = m_container.read(deckArchModeProvider);
        const QString deckLabel = toQString(words.deckLabel);
        m_title->setTitle(arch == DeckArchMode::Arch ? tr("ARCHIVED") : deckLabel.toUpper());
        m_title->setToolTip(tr("Tap to swap between %1 and Archived").arg(deckLabel));
        const QString openPage =
            tr("Open the %1 on its own page").arg(toQString(words.deckLabel).toLower());
        m_openPage->setToolTip(openPage);
        m_openPage->setAccessibleName(openPage);
        const CardSize size =
            m_container.read(deckViewCardSizeProvider).value_or(m_container.read(cardSizeProvider));
        m_stepper->setSize(size);
        refreshLock();
        const std::set<std::string> restaged = readFronts();
        // On its own page the deck shows its dormant members too.
        const EmbeddedDeckRoster roster =
            m_container.read(m_form == DeckRosterForm::Standalone ? visibleDeckMembersProvider
                                                                  : embeddedDeckRosterProvider);
        const std::string query = m_container.read(deckSearchQueryProvider);
        m_bar.total = roster.deckCount;
        m_bar.shown = roster.shownCount;
        m_bar.outsideScope = roster.outsideScopeCount;
        m_bar.scopeLabel = scopeLabel();
        m_bar.searching = !query.empty();
        m_toolbar->setState(m_bar);
        m_grid->setCardSize(size);
        // The same cards of the same list (a later read of the dormant members or the tags, a
        // new word) keep their widgets; who fronts reaches them through refreshFronts.
        if (roster.source != m_shownSource || roster.shown != m_shownPositions) {
            m_grid->setCards(roster.source, roster.shown, m_fronting, restaged);
            m_shownSource = roster.source;
            m_shownPositions = roster.shown;
        } else {
            m_grid->setFronting(m_fronting, restaged);
        }
        const bool none = roster.size() == 0;
        m_loading->setVisible(roster.scopePending);
        m_grid->setVisible(!roster.scopePending);
        m_empty->setVisible(none && !roster.scopePending);
        m_empty->setSearchText(toQString(query),
                               m_bar.scopeLabel.has_value() && roster.deckCount > 0,
                               arch == DeckArchMode::Arch);
    }

    // Who fronts and what is staged, for the cards as they are.
    void refreshFronts() {
        const std::set<std::string> restaged = readFronts();
        m_toolbar->setState(m_bar);
        m_grid->setFronting(m_fronting, restaged);
    }

    // Reads who fronts and what is staged into the marks the cards are made with, the toolbar's
    // staged state and the timeline button; gives the members whose staged mark changed.
    std::set<std::string> readFronts() {
        const std::set<std::string> before = m_staged;
        m_fronting = idsOf(loaded(m_container.read(fronts::currentFrontersProvider)));
        const fronts::StagedFrontChanges staged =
            m_container.read(fronts::stagedFrontChangesProvider);
        m_staged.clear();
        m_stagedToFront.clear();
        for (const auto& entry : staged.entries()) {
            m_staged.insert(entry.first);
            if (entry.second) m_stagedToFront.insert(entry.first);
        }
        m_bar.staged = !staged.empty();
        m_bar.saving = m_container.read(fronts::stagedFrontSavingProvider);
        // While who fronts is first read, or when that read failed, the empty lists do not mean
        // that nobody fronts.
        m_timeline->setVisible(!frontsFirstRead(m_container) && !frontsReadFailure(m_container) &&
                               nobodyFronting(frontScopesIn(m_container)));
        std::set<std::string> changed;
        std::set_symmetric_difference(before.begin(), before.end(), m_staged.begin(),
                                      m_staged.end(), std::inserter(changed, changed.end()));
        return changed;
    }

    // The label of the tag the deck is scoped to, none when it is not (or the tag is unknown).
    std::optional<std::string> scopeLabel() {
        const auto scope = m_container.read(fronts::subsystemScopeProvider);
        if (!scope) return std::nullopt;
        const auto tags = m_container.read(fronts::allTagsProvider);
        if (!tags.hasData()) return std::nullopt;
        for (const auto& tag : tags.value()) {
            if (tag.id == *scope) return tag.label;
        }
        return std::nullopt;
    }

    void followTable() {
        if (!m_table) return;
        // An open front container off screen (another slide, a pane scrolled away) shows
        // nothing, so the deck keeps its own.
        m_frontOnDeck->setFrontShownElsewhere(m_table->visibleSources().count("front") > 0);
    }

    state::Container& m_container;
    Clock& m_clock;
    DeckRosterForm m_form;
    QScrollArea* m_scroller = nullptr;
    table::ClockTween m_scrollTween;
    QPointer<table::ui::TableWorkspace> m_table;
    FrontOnDeckSection* m_frontOnDeck;
    DeckSectionTitleRow* m_title;
    widgets::CardSizeStepper* m_stepper;
    QToolButton* m_timeline;
    QToolButton* m_openPage;
    DeckToolbar* m_toolbar;
    DeckGrid* m_grid;
    EmptyDeckDropTarget* m_empty;
    QToolButton* m_sort = nullptr;
    QToolButton* m_lock = nullptr;
    QWidget* m_loading = nullptr;
    std::set<std::string> m_fronting;
    std::set<std::string> m_staged;
    std::set<std::string> m_stagedToFront;
    std::vector<std::pair<std::string, QPointer<QWidget>>> m_unmarked;
    bool m_markQueued = false;
    DeckToolbarState m_bar;
    // The list and the positions in it the grid's cards were last set from.
    MemberList m_shownSource;
    std::vector<uint32_t> m_shownPositions;
};

}  // namespace

QWidget* newDeckMembersView(state::Container& container, Clock& clock, QWidget* parent,
                            QWidget* aboveGrid, DeckRosterForm form) {
    return new MembersView(container, clock, parent, aboveGrid, form);
}

void scrollFocusedCardIntoView(QWidget* membersView, int index) {
    if (auto* view = dynamic_cast<MembersView*>(membersView)) view->scrollToFocused(index);
}

}  // namespace tambrel::deck::ui
