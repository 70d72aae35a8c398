#pragma once

#include <QtWidgets/QWidget>
#include <array>

#include "core/preferences/setting_enums.h"

class QToolButton;
class QButtonGroup;

namespace tambrel::state {
class Container;
}

namespace tambrel::table::ui {

// The segmented choice of the table's layout mode: slide, side by side and scroll, exactly one
// selected (the current value of tableLayoutModeProvider); choosing a segment sets and stores
// the mode. The full form shows each mode's icon and label; the compact form shows icons only,
// denser, with the label and description as tooltip. Announced to assistive technology as
// "Table layout".
//
// Requires: `container` (with the preferences open) outlives the picker. UI thread only.
class TableLayoutPicker : public QWidget {
    Q_OBJECT
public:
    TableLayoutPicker(state::Container& container, bool compact, QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* segment(TableLayoutMode mode) const;
    [[nodiscard]] bool isCompact() const { return m_compact; }

private:
    void showMode(TableLayoutMode mode);
    void choose(TableLayoutMode mode);
    void applyLook();

    state::Container& m_container;
    bool m_compact;
    QButtonGroup* m_group;
    std::array<QToolButton*, 3> m_segments{};
};

}  // namespace tambrel::table::ui
