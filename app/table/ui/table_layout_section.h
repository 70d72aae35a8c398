#pragma once

#include <QtWidgets/QWidget>

class QLabel;

namespace tambrel::state {
class Container;
}

namespace tambrel::table::ui {

class TableLayoutPicker;

// The "Table layout" section of the appearance settings: its title, the full picker, and the
// description of the current mode, which assistive technology announces when the mode changes.
//
// Requires: `container` (with the preferences open) outlives the section. UI thread only.
class TableLayoutSection : public QWidget {
    Q_OBJECT
public:
    explicit TableLayoutSection(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] TableLayoutPicker* picker() const { return m_picker; }
    [[nodiscard]] QLabel* description() const { return m_description; }

private:
    TableLayoutPicker* m_picker;
    QLabel* m_description;
};

}  // namespace tambrel::table::ui
