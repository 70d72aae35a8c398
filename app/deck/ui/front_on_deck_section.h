#pragma once

#include <QtWidgets/QWidget>

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class CardSizeStepper;
}

namespace tambrel::deck::ui {

class DeckSectionTitleRow;

// The front on the deck, above the members view's deck: a section headed by the front word in
// upper case with the front card size control, over the front view. A tap on the header flips
// between the horizontal and the expanded layout (not stored); holding it hides the section by
// switching the deck's front view off (stored). The section is left out while the deck's front
// view is off or while the enclosing table shows the front in a container in view.
//
// Requires: `container` outlives the section. UI thread only.
class FrontOnDeckSection : public QWidget {
    Q_OBJECT
public:
    explicit FrontOnDeckSection(state::Container& container, QWidget* parent = nullptr);

    // Whether a container of the table in view shows the front view.
    void setFrontShownElsewhere(bool shown);
    [[nodiscard]] DeckSectionTitleRow* header() const { return m_header; }
    // What holding the header does.
    void hold();

private:
    void refresh();

    state::Container& m_container;
    DeckSectionTitleRow* m_header;
    widgets::CardSizeStepper* m_size;
    bool m_shownElsewhere = false;
};

}  // namespace tambrel::deck::ui
