#pragma once

#include <QtWidgets/QWidget>

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class CardSizeStepper;
}

class QPropertyAnimation;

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
    // The front view below the header: hidden while the zone is super-collapsed.
    [[nodiscard]] QWidget* body() const { return m_body; }
    // The zone's change of size, 240 ms after its level changed while shown.
    [[nodiscard]] QPropertyAnimation* sizeMove() const { return m_sizeMove; }

    static constexpr int kSizeMoveMs = 240;

private:
    void refresh();

    state::Container& m_container;
    DeckSectionTitleRow* m_header;
    widgets::CardSizeStepper* m_size;
    QWidget* m_body = nullptr;
    QPropertyAnimation* m_sizeMove = nullptr;
    bool m_shownElsewhere = false;
};

}  // namespace tambrel::deck::ui
