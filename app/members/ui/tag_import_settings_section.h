#pragma once

#include <QtWidgets/QFrame>
#include <array>

class QLabel;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class SwitchToggle;
}

namespace tambrel::members::ui {

// The tag switches of the members settings: "Auto-create <member word> Tags" and, for each of
// PluralKit, SimplyPlural, Florality and Ampersand, whether importing from it brings its tags.
// Each shows its setting and sets and stores it when toggled; the features that create or import
// tags read the settings.
//
// The section reads the container of the root view it is shown in: the switches take their
// settings when it is first shown there. UI thread only.
class TagImportSettingsSection : public QFrame {
    Q_OBJECT
public:
    static constexpr size_t kSwitchCount = 5;

    explicit TagImportSettingsSection(QWidget* parent = nullptr);

    // 0: auto-create; then PluralKit, SimplyPlural, Florality, Ampersand.
    [[nodiscard]] widgets::SwitchToggle* toggle(size_t index) const { return m_switches.at(index); }
    [[nodiscard]] QLabel* title(size_t index) const { return m_titles.at(index); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bind(state::Container& container);

    bool m_bound = false;
    std::array<widgets::SwitchToggle*, kSwitchCount> m_switches{};
    std::array<QLabel*, kSwitchCount> m_titles{};
};

}  // namespace tambrel::members::ui
