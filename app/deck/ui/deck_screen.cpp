/*
 * Builds the deck's home screen: a top bar, a recovery banner and a table of containers, with
 * keyboard handling laid over them. A panel is an empty column until it is first shown; only then
 * does it look up its state container and create its widgets. The table pulls its containers from
 * a callback that pairs each source with an icon, a summary and factories for its content.
 * Afterwards provider changes and new workspaces push fresh summaries into the existing workspace.
 * Key presses pass through a fixed order: the help overlay first, then a members view, then the
 * stored card size.
 */
#include "deck/ui/deck_screen.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/card_size_keys.h"
#include "deck/deck_screen_keys.h"
#include "deck/deck_state.h"
#include "deck/deck_view_scope.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/card_source_sheet.h"
#include "deck/ui/deck_front_view.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/deck_view_scope_host.h"
#include "deck/ui/home_section_views.h"
#include "deck/ui/keyboard_shortcuts_overlay.h"
#include "deck/ui/multi_panel_home.h"
#include "export/ui/snapshots_page.h"
#include "fronts/front_queries.h"
#include "fronts/home_sections.h"
#include "fronts/staged_front_changes.h"
#include "fronts/tag_providers.h"
#include "headspace/ui/headspace_screens.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_pool.h"
#include "journal/ui/space_pool.h"
#include "members/ui/system_switcher_chip.h"
#include "pluralkit/pk_background_sync.h"
#include "recovery/ui/recovery_keys_card.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "table/table_container_def.h"
#include "table/ui/home_table.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"
#include "widgets/command_palette_request.h"
#include "widgets/home_top_bar.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

void pushRoute(const QWidget* context, const std::string& route) {
    // With no router to be found from the context widget the push is dropped silently, so a press
    // simply does nothing.
    if (shell::Router* router = widgets::routerOf(context)) router->push(route);
}

// A view whose own screen comes with a later part of the application.
QWidget* comingView(const QString& title) {
    // The label is made without a parent, so whoever receives it must place it in a widget tree or
    // delete it.
    auto* label = new QLabel(QObject::tr("%1 will appear here.").arg(title));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Tertiary);
    return label;
}

// The home table's headspace view: one centred button that opens the map.
QWidget* headspaceView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("headspaceHomeView"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* open = new QPushButton(QObject::tr("Open headspace"), view);
    open->setObjectName(QStringLiteral("openHeadspaceButton"));
    widgets::setButtonRole(open, widgets::ButtonRole::Filled);
    open->setIcon(widgets::lookIcon(widgets::IconKind::Map, &shell::ThemeLook::background, 18));
    // The route is resolved at the click, not here, because the view has no parent yet while it is
    // being built. Naming the view as context object ends the connection together with it, so the
    // captured pointer is not used after its deletion.
    QObject::connect(open, &QPushButton::clicked, view,
                     [view] { pushRoute(view, headspace::ui::kHeadspaceLocation); });
    column->addWidget(open, 0, Qt::AlignCenter);
    column->addStretch(1);
    return view;
}

// Looks a key up in two steps. "tags" is found among the sections, and the icon name of that
// section kind is turned into an icon; if that name is not known, the search goes on to the second
// map, which has no "tags", and ends at Info. "members" skips the first step and gives Style
// straight away.
widgets::IconKind iconOf(const std::string& key) {
    // The preview sections' icons are the home section kinds' own.
    static const std::map<std::string, fronts::HomeSectionKind> sections = {
        {"tags", fronts::HomeSectionKind::Tags},
        {"journals", fronts::HomeSectionKind::Journals},
        {"spaces", fronts::HomeSectionKind::Spaces},
    };
    if (const auto it = sections.find(key); it != sections.end()) {
        if (const auto kind = widgets::iconNamed(fronts::iconOf(it->second))) return *kind;
    }
    static const std::map<std::string, widgets::IconKind> icons = {
        {"front", widgets::IconKind::Sparkle},     {"members", widgets::IconKind::Style},
        {"timeline", widgets::IconKind::Timeline}, {"portable", widgets::IconKind::Globe},
        {"headspace", widgets::IconKind::Map},
    };
    const auto it = icons.find(key);
    return it == icons.end() ? widgets::IconKind::Info : it->second;
}

// The containers' icons, drawn once for each accent they come in: the home table asks for its
// containers again with every switch of the viewed system, and drawing all of them anew took
// several frames' time of that switch. Owned by the home table's containers function.
class HomeContainerIcons {
public:
    // Holds icons for one accent at a time. Asking twice for Map in the same accent draws it once;
    // a different accent empties the whole store, and going back to the earlier accent draws
    // again. The clearing must come before the insertion below, or the new entry would be lost
    // with the old ones.
    [[nodiscard]] QIcon icon(widgets::IconKind kind, const QColor& accent) {
        if (accent != m_accent) {
            m_icons.clear();
            m_accent = accent;
        }
        // One lookup serves both cases: a missing kind gets an empty icon, which is filled at
        // once, and a present kind is left as it was drawn.
        auto [it, added] = m_icons.try_emplace(kind);
        if (added) it->second = widgets::icon(kind, accent, 48);
        return it->second;
    }

private:
    // The accent that everything in m_icons was drawn with; the two must change together.
    QColor m_accent;
    std::map<widgets::IconKind, QIcon> m_icons;
};

// Makes one view for each source, in the order of the source list. The content and wrap functions
// are factories that the table calls later, and they hold the container and the clock by
// reference, so both must outlive the returned views. The icon store is used only during this call
// and is not captured.
std::vector<table::ui::TableContainerView> homeContainers(state::Container& container, Clock& clock,
                                                          const std::string& tableKey,
                                                          double windowWidth,
                                                          HomeContainerIcons& icons) {
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    const std::map<std::string, HomeViewSummary> summaries =
        homeViewSummaries(container, windowWidth);
    std::vector<table::ui::TableContainerView> views;
    for (const auto& source : table::kHomeTableSources) {
        table::ui::TableContainerView view;
        const std::string key(source.key);
        view.def.sourceKey = key;
        view.def.duplicable = source.duplicable;
        view.accent = accent;
        view.icon = icons.icon(iconOf(key), accent);
        // A source without a summary keeps its default title, subtitle, preview and sketch; it
        // still gets its container.
        if (const auto it = summaries.find(key); it != summaries.end()) {
            view.def.title = it->second.title;
            view.subtitle = it->second.subtitle;
            view.previewItems = it->second.previewItems;
            view.sketch = it->second.sketch;
        }
        if (key == "front") {
            view.content = [&container](const table::ui::ContainerScope& scope) -> QWidget* {
                // The scope is copied into the inner callback because the reference is good only
                // for the content call, while the callback runs later. A scope with no open
                // function makes the request a no-op.
                return newDeckFrontView(container, [scope] {
                    if (scope.open) scope.open("timeline", scope.containerId);
                });
            };
        } else if (key == "members") {
            view.content = [&container, &clock](const table::ui::ContainerScope&) -> QWidget* {
                return newDeckMembersView(container, clock);
            };
            // Each members view keeps its own search, archive choice, card size and sort in its
            // stored filters.
            view.wrap = [&container, &clock, tableKey](const std::string& id,
                                                       std::function<QWidget*()>) -> QWidget* {
                // The filter key joins the table's key with the container's id, so two members
                // containers on one table store their filters apart. The builder passed to wrap is
                // left unnamed and unused: a wrapped members view is made by the host below, not
                // by the content function above.
                return new table::ui::ViewFilterHost(
                    container, table::viewFilterKey(tableKey, id),
                    [&clock](state::Container& scope, table::ViewFilters& filters) -> QWidget* {
                        // The container handed in here is the filter host's, not the captured
                        // outer one. Building on the outer one would bypass the state that belongs
                        // to this view.
                        return new DeckViewScopeHost(scope, filters, clock);
                    });
            };
        } else if (key == "tags") {
            view.content = [&container](const table::ui::ContainerScope&) -> QWidget* {
                return newTagsSectionView(container);
            };
        } else if (key == "journals") {
            view.content = [&container](const table::ui::ContainerScope&) -> QWidget* {
                return new journal::ui::JournalPool(container);
            };
        } else if (key == "timeline") {
            view.content = [&container](const table::ui::ContainerScope& scope) -> QWidget* {
                return newTimelineSectionView(container, [scope] {
                    if (scope.open) scope.open("members", scope.containerId);
                });
            };
        } else if (key == "spaces") {
            view.content = [&container](const table::ui::ContainerScope&) -> QWidget* {
                return new journal::ui::SpacePool(container);
            };
        } else if (key == "portable") {
            view.content = [&container](const table::ui::ContainerScope&) -> QWidget* {
                return exporting::ui::newSnapshotsPage(container);
            };
        } else if (key == "headspace") {
            view.content = [](const table::ui::ContainerScope&) { return headspaceView(); };
        } else {
            // The title is copied out first because the view itself is moved into the list before
            // the factory runs.
            const QString title = view.def.title;
            view.content = [title](const table::ui::ContainerScope&) { return comingView(title); };
        }
        views.push_back(std::move(view));
    }
    return views;
}

// Subclasses of the three text widgets count too, and so do read-only fields. With no focus widget
// at all each cast yields null and the answer is false.
bool textInputFocused() {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
           qobject_cast<QPlainTextEdit*>(focus);
}

}  // namespace

// Only the bare column is set up here. Everything that needs the state container waits for the
// first show, since that container is looked up starting from this widget.
DeckScreen::DeckScreen(int panelIndex, QWidget* parent) : QWidget(parent), m_panel(panelIndex) {
    setObjectName(QStringLiteral("deckScreen"));
    // It takes the focus when pressed or handed it, and its keys work wherever the focus lies
    // inside it; Tab passes it by: a stop the size of the screen shows no ring anyone can see.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
}

void DeckScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The table pointer doubles as the built flag. Later show events change nothing, while a build
    // that found no container leaves the pointer null and is tried again at the next show.
    if (!m_table) build();
}

void DeckScreen::build() {
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) return;
    Clock& clock = *container->read(systems::clockProvider);
    // Relies on the constructor having installed a vertical box; another layout type there would
    // make this cast invalid.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // "Edit system" and the settings button open the profile editor and the settings, or for a
    // generated collection the sheet that tells where its cards come from.
    // The switcher chip; Meta+Enter in its palette pins a system beside this deck.
    auto* switcher = new members::ui::SystemSwitcherChip(
        *container, m_panel, [this](const willow::WillowAddress& address) {
            // Climbs from the parent to the nearest enclosing multi-panel home, at the time of the
            // request. A screen placed outside such a home ignores the request.
            for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
                if (auto* home = qobject_cast<MultiPanelHome*>(w)) {
                    home->pinSystemPanel(systems::SystemId{address});
                    return;
                }
            }
        });
    // The order of the addWidget calls is the order on screen from top to bottom: bar, banner,
    // table.
    column->addWidget(new widgets::HomeTopBar(
        [this] { openSystemEdit(this); }, [this] { openSettingsOrSystemSheet(this); }, m_panel,
        switcher, [this] { widgets::requestCommandPalette(this); }, this));
    auto* nudge = new recovery::ui::RecoveryNudgeBanner(*container, this);
    nudge->setOuterMargins(QMargins(12, 8, 12, 0));
    column->addWidget(nudge);
    // The icon store sits in a shared pointer inside the callback, so copies of the callback use
    // the same store and it lives as long as the last of them. The window width is read afresh on
    // every call.
    m_table = new table::ui::HomeTable(
        *container, clock,
        [this, container, &clock,
         icons = std::make_shared<HomeContainerIcons>()](const std::string& tableKey) {
            return homeContainers(*container, clock, tableKey, window()->width(), *icons);
        },
        // Pulling the scroll layout's page down asks PluralKit for what changed there.
        [container] { pluralkit::kickPkBackgroundSync(*container); }, this,
        // The guided tour walks the main panel's table only.
        m_panel == 0);
    // The table is the only entry given a stretch factor, so it takes the height the bar and
    // banner leave over.
    column->addWidget(m_table, 1);
    // A workspace made later (the table was hidden as the system changed) takes the summaries
    // of now.
    connect(m_table, &table::ui::HomeTable::workspaceChanged, this, [this] { refreshSummaries(); });

    // The tiles' titles, counts and lines follow what they summarise.
    auto* binding = new tambrel::ui::ProviderBinding(this, *container);
    // The table must already be set, since a refresh without it returns at once. A summary that
    // comes to depend on a further provider needs that provider in this list, or its tile will not
    // follow the change through this binding.
    binding->rebuildOn([this] { refreshSummaries(); }, embeddedDeckRosterProvider,
                       previewFrontersProvider, fronts::currentFrontersProvider,
                       fronts::globalFrontersProvider, fronts::onlineFrontersProvider,
                       fronts::liveCustomFrontsProvider, fronts::subsystemScopeFilterProvider,
                       fronts::allTagsProvider, journal::journalEntriesProvider,
                       journal::chatSpacesProvider, terminologyProvider);
}

// Updates the tiles in place, without making the containers again. It can be called at any time:
// before the table or its workspace exists it does nothing.
void DeckScreen::refreshSummaries() {
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container || !m_table || !m_table->workspace()) return;
    // The summaries are computed for this loop alone, so their preview items and sketches can be
    // moved out rather than copied.
    for (auto& [key, summary] : homeViewSummaries(*container, window()->width())) {
        m_table->workspace()->setViewSummary(key, summary.title, summary.subtitle,
                                             std::move(summary.previewItems),
                                             std::move(summary.sketch));
    }
}

// A key taken at one stage is accepted and goes no further. A key nobody takes reaches the base
// handler, which leaves the event ignored so that Qt offers it to the parent widget.
void DeckScreen::keyPressEvent(QKeyEvent* event) {
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) {
        QWidget::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    DeckScreenKeyInput in;
    in.textFieldFocused = textInputFocused();
    in.keyDown = true;
    // Both key codes are needed: where the question mark is Shift+slash, Qt commonly reports
    // Key_Question with Shift held, while other layouts or platforms may report the slash itself.
    in.helpKey = (event->key() == Qt::Key_Slash || event->key() == Qt::Key_Question) &&
                 mods.testFlag(Qt::ShiftModifier);
    in.escape = event->key() == Qt::Key_Escape;
    in.helpOpen = m_help != nullptr;
    in.windowWidth = window() ? window()->width() : width();
    in.keyboardNavStyleOff = container->read(keyboardNavStyleProvider) == KeyboardNavStyle::Off;
    // The last two outcomes continue in the same way; the difference for a text field is carried
    // on by textFieldFocused, which the view's key handler gets below.
    switch (deckScreenKey(in)) {
        case DeckScreenKeyOutcome::OpenHelp:
            openHelp();
            event->accept();
            return;
        case DeckScreenKeyOutcome::CloseHelp:
            closeHelp();
            event->accept();
            return;
        case DeckScreenKeyOutcome::Swallow:
            event->accept();
            return;
        case DeckScreenKeyOutcome::LeaveToField:
        case DeckScreenKeyOutcome::PassOn:
            break;
    }
    // The members view the key is for: the one holding the focus, else the first on the table.
    DeckViewScopeHost* view = nullptr;
    // Climbs from the focused widget and stops at the first host met, so with several members
    // views on the table the key goes to the one being worked in.
    for (QWidget* w = QApplication::focusWidget(); w && w != this; w = w->parentWidget()) {
        if ((view = qobject_cast<DeckViewScopeHost*>(w))) break;
    }
    if (!view) view = findChild<DeckViewScopeHost*>();
    if (view) {
        DeckKeyEvent key;
        key.shift = mods.testFlag(Qt::ShiftModifier);
        key.control = mods.testFlag(Qt::ControlModifier);
        key.meta = mods.testFlag(Qt::MetaModifier);
        key.alt = mods.testFlag(Qt::AltModifier);
        // The steady clock does not jump when the system time is set, so differences between two
        // key times stay meaningful. The value is no calendar time: a clock reading of 1.5 seconds
        // becomes 1500000.
        key.timeMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        // A text field keeps its keys, except the card-size chords, which it never takes.
        const auto chord =
            cardSizeIntentFor(event->key(), key.control, key.meta, key.shift, key.alt);
        if (chord) {
            // Steps the size in the view's own container, so it goes through that view's state
            // rather than the screen's. Larger passes true, and any other intent passes false.
            stepCardSize(view->viewContainer(), *chord == CardSizeIntent::Larger);
            event->accept();
            return;
        }
        // The view's width is passed rather than the window's, since a members view may fill only
        // part of the table.
        if (handleDeckViewKey(view->viewContainer(), event->key(), key, in.textFieldFocused,
                              view->width(),
                              [this](const std::string& route) { pushRoute(this, route); })) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // No members view on the table: the chords step the stored card size.
    if (const auto intent = cardSizeIntentFor(
            event->key(), mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::MetaModifier),
            mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::AltModifier))) {
        // Here the screen's own container is stepped, as there is no view container to write to.
        stepCardSize(*container, *intent == CardSizeIntent::Larger);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The overlay is a child of the screen but not part of its layout, so its geometry is set by hand
// and it is raised above its siblings. The word for the deck is read once, at opening, and falls
// back to the default terms if there is no container.
void DeckScreen::openHelp() {
    if (m_help) return;
    state::Container* container = tambrel::ui::containerOf(this);
    const QString deckWord =
        QString::fromStdString(container ? container->read(terminologyProvider).deckLabel
                                         : Terminology::defaults().deckLabel);
    m_help = new KeyboardShortcutsOverlay(
        deckWord, [this] { closeHelp(); }, this);
    m_help->setObjectName(QStringLiteral("deckKeyboardHelp"));
    m_help->setGeometry(rect());
    m_help->show();
    m_help->raise();
}

// Deletion is deferred because the overlay's own callback can lead here, and deleting it at once
// would destroy it while its code is still running. The pointer is cleared immediately, so a
// second close does nothing and help can be opened again before the old overlay is gone. Focus
// then returns to the screen, which keeps its shortcuts working.
void DeckScreen::closeHelp() {
    if (!m_help) return;
    m_help->deleteLater();
    m_help = nullptr;
    setFocus(Qt::OtherFocusReason);
}

void DeckScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so an open one has to be fitted to the new size here.
    if (m_help) m_help->setGeometry(rect());
}

// The home calls the function for its panels, passing each index on to a screen; index 0 is the
// one whose table the tour uses. The returned widget has no parent, so the caller takes it over.
QWidget* newDeckHome() {
    return new MultiPanelHome(
        [](int index, QWidget* parent) -> QWidget* { return new DeckScreen(index, parent); });
}

}  // namespace tambrel::deck::ui
