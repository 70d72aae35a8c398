/*
 * Gives one members view a container of its own, nested in the given scope. Stored filter values
 * seed the deck's overrides, and a callback writes changes back to the same filters. The order
 * matters: the container is made first, then attached to this widget, and only then is the view
 * built; the destructor goes the other way.
 */
#include "deck/ui/deck_view_scope_host.h"

#include <QtWidgets/QVBoxLayout>
#include <map>
#include <string>

#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "deck/deck_view_scope.h"
#include "deck/ui/deck_members_view.h"
#include "table/view_filters.h"

namespace tambrel::deck::ui {

DeckViewScopeHost::DeckViewScopeHost(state::Container& scope, table::ViewFilters& filters,
                                     Clock& clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("deckViewScope"));
    DeckViewFilters seed;
    for (const char* key : {kViewFilterQuery, kViewFilterArch, kViewFilterSize, kViewFilterSort}) {
        const QJsonValue value = filters.valueOfType(QString::fromLatin1(key), QJsonValue::String);
        // Only strings enter the seed; for any other value the key stays out of it.
        if (value.isString()) seed.stored[key] = value.toString().toStdString();
    }
    table::ViewFilters* stored = &filters;
    seed.setViewFilter = [stored](const std::string& key, const std::string& value) {
        stored->setViewFilter(QString::fromStdString(key), QJsonValue(QString::fromStdString(value)));
    };
    m_view = std::make_unique<state::Container>(scope, deckViewOverrides(std::move(seed)));
    tambrel::ui::setContainerOf(this, m_view.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = newDeckMembersView(*m_view, clock, this);
    layout->addWidget(m_content);
}

DeckViewScopeHost::~DeckViewScopeHost() {
    // The view goes before the container it reads from.
    delete m_content;
    m_content = nullptr;
    tambrel::ui::setContainerOf(this, nullptr);
}

}  // namespace tambrel::deck::ui
