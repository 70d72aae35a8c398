#pragma once

#include <QtWidgets/QFrame>
#include <array>

class QLineEdit;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::shell::ui {

// The card that renames the eleven words of the user's terminology. The fields are filled once,
// from the words stored when the card is made; every edit of any field saves all eleven texts
// exactly as typed (an empty field an empty word), so every screen follows while the user types.
// "Reset to defaults" puts the built-in words back and saves them once.
//
// Requires: `container` (with the preferences open) outlives the card. UI thread only.
class TerminologyEditorCard : public QFrame {
    Q_OBJECT
public:
    static constexpr size_t kFieldCount = 11;

    explicit TerminologyEditorCard(state::Container& container, QWidget* parent = nullptr);

    // In the order systemSingular … loreLabel.
    [[nodiscard]] QLineEdit* field(size_t index) const { return m_fields.at(index); }
    [[nodiscard]] QPushButton* resetButton() const { return m_reset; }

private:
    void save();
    void resetToDefaults();

    state::Container& m_container;
    std::array<QLineEdit*, kFieldCount> m_fields{};
    QPushButton* m_reset;
};

}  // namespace tambrel::shell::ui
