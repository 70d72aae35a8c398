#pragma once

#include <QtWidgets/QWidget>
#include <memory>

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}
namespace tambrel::table {
class ViewFilters;
}

namespace tambrel::deck::ui {

// One members view of the table with a deck of its own: a child of the container's scope in
// which the search text, deck or archive choice, card size and sort mode are the view's, seeded
// from its stored filters and written back to them on every change, and the members view built
// inside it. Widgets inside find that child as their container.
//
// Requires: `scope` and `filters` outlive the host (the view filter host owns both). UI thread
// only.
class DeckViewScopeHost : public QWidget {
    Q_OBJECT
public:
    DeckViewScopeHost(state::Container& scope, table::ViewFilters& filters, Clock& clock,
                      QWidget* parent = nullptr);
    ~DeckViewScopeHost() override;

    [[nodiscard]] state::Container& viewContainer() const { return *m_view; }

private:
    std::unique_ptr<state::Container> m_view;
    QWidget* m_content = nullptr;
};

}  // namespace tambrel::deck::ui
