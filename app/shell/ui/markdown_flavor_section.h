#pragma once

#include <QtWidgets/QFrame>

class QComboBox;
class QLabel;

namespace tambrel::state {
class Container;
}

namespace tambrel::shell::ui {

// How rich text is parsed: "Flavor" with its subtitle, the choice of the four text flavours and,
// under it, the one-line description of the current one. Choosing sets and stores the flavour.
//
// Requires: `container` (with the preferences open) outlives the section. UI thread only.
class MarkdownFlavorSection : public QFrame {
    Q_OBJECT
public:
    explicit MarkdownFlavorSection(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] QComboBox* choice() const { return m_choice; }
    [[nodiscard]] QLabel* description() const { return m_description; }

private:
    state::Container& m_container;
    QComboBox* m_choice;
    QLabel* m_description;
};

}  // namespace tambrel::shell::ui
