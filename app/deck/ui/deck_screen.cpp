#include "deck/ui/deck_screen.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <map>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "deck/ui/deck_front_view.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/multi_panel_home.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "table/table_container_def.h"
#include "table/ui/home_table.h"
#include "widgets/home_top_bar.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::deck::ui {

namespace {

void pushRoute(const QWidget* context, const std::string& route) {
    if (shell::Router* router = widgets::routerOf(context)) router->push(route);
}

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
            view.content = [&container](const table::ui::ContainerScope& scope) -> QWidget* {
                return newDeckFrontView(container, [scope] {
                    if (scope.open) scope.open("timeline", scope.containerId);
                });
            };
        } else if (key == "members") {
            view.def.title = toQString(words.deckLabel);
            view.content = [&container, &clock](const table::ui::ContainerScope&) -> QWidget* {
                return newDeckMembersView(container, clock);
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
