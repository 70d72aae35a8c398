#pragma once

#include <QtWidgets/QWidget>

#include "core/clock.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

class FrontersSectionHeader;
class FrontingMemberStrip;
class FrontStatusField;

// The front zone above the standalone deck: while anyone fronts or is staged to, the fronters
// header (which opens and closes the zone for every standalone deck); when open, the fronters as
// they will be after the staged changes (a double tap stages a change), the status line (the
// live status as a chip that opens the status editor, or the editor itself), a gap and a
// divider. Takes no space while nobody fronts and nothing is staged.
//
// Requires: `container` and `clock` outlive the zone. UI thread only.
class StandaloneFrontZone : public QWidget {
    Q_OBJECT
public:
    StandaloneFrontZone(state::Container& container, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] FrontersSectionHeader* header() const { return m_header; }
    [[nodiscard]] FrontingMemberStrip* strip() const { return m_strip; }
    // The chip with the live status, shown while the editor is closed and a status is set.
    [[nodiscard]] QWidget* statusChip() const { return m_chip; }
    // The status editor while it is open, else null.
    [[nodiscard]] FrontStatusField* statusEditor() const { return m_editor; }

private:
    void refresh();
    void setEditing(bool editing);

    state::Container& m_container;
    FrontersSectionHeader* m_header;
    QWidget* m_body;
    FrontingMemberStrip* m_strip;
    QWidget* m_chip;
    QWidget* m_statusBox = nullptr;
    FrontStatusField* m_editor = nullptr;
    bool m_editing = false;
};

}  // namespace tambrel::deck::ui
