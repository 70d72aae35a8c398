#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <optional>

#include "core/preferences/setting_enums.h"
#include "widgets/settings_page.h"

class QLabel;
class QSlider;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class SwitchToggle;
}
namespace tambrel::table::ui {
class KeyboardCheatSheet;
}

namespace tambrel::shell::ui {

class SegmentedChoice;

// The card choosing the keyboard navigation style: "Keys to navigate by" over the segments
// "Off", "Vim", "Emacs", exactly one selected. Choosing a segment runs the callback with its
// style; setStyle only shows.
class KeyboardStylePicker : public QFrame {
    Q_OBJECT
public:
    KeyboardStylePicker(KeyboardNavStyle style, std::function<void(KeyboardNavStyle)> onChosen,
                        QWidget* parent = nullptr);

    void setStyle(KeyboardNavStyle style);
    [[nodiscard]] SegmentedChoice* choice() const { return m_choice; }

private:
    SegmentedChoice* m_choice;
    std::function<void(KeyboardNavStyle)> m_onChosen;
};

// The card of the keyboard layer's behaviours under a style: whether the quit key ("Esc", or
// "Ctrl-g" under Emacs) closes the screen; under Emacs only, whether the reading keys work inside
// text fields; and how long a half-typed sequence waits (300..2000 ms in steps of 50). It reads
// and sets those three settings itself.
//
// Requires: `container` (with the preferences open) outlives the card. UI thread only.
class KeyboardBehaviorSection : public QFrame {
    Q_OBJECT
public:
    KeyboardBehaviorSection(state::Container& container, KeyboardNavStyle style,
                            QWidget* parent = nullptr);

    void setStyle(KeyboardNavStyle style);

    [[nodiscard]] widgets::SwitchToggle* cancelSwitch() const { return m_cancel; }
    [[nodiscard]] QLabel* cancelTitle() const { return m_cancelTitle; }
    [[nodiscard]] QWidget* textFieldRow() const { return m_textFieldRow; }
    [[nodiscard]] widgets::SwitchToggle* textFieldSwitch() const { return m_textField; }
    [[nodiscard]] QSlider* sequenceSlider() const { return m_slider; }
    [[nodiscard]] QLabel* sequenceValue() const { return m_value; }
    [[nodiscard]] QLabel* sliderValue() const { return m_sliderValue; }

private:
    state::Container& m_container;
    QLabel* m_cancelTitle = nullptr;
    widgets::SwitchToggle* m_cancel = nullptr;
    QWidget* m_textFieldRow = nullptr;
    widgets::SwitchToggle* m_textField = nullptr;
    QLabel* m_value = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_sliderValue = nullptr;
};

// "/settings/keyboard": under "KEYBOARD NAVIGATION" the style picker; while a style other than
// off is in effect, "BEHAVIOR" and the behaviour card; then "CHEAT SHEET" and the keys of the
// previewed style (else the style in effect, else vim). Choosing a style in the sheet previews
// it and, while navigation is on, makes it the setting; choosing one in the picker ends the
// preview (unless it is off).
//
// The cards read the container of the root view the page is shown in, so they are made when
// the page is first shown there. UI thread only.
class KeyboardSettingsPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit KeyboardSettingsPage(QWidget* parent = nullptr);

    // Null until the page was first shown with a container.
    [[nodiscard]] KeyboardStylePicker* picker() const { return m_picker; }
    [[nodiscard]] KeyboardBehaviorSection* behavior() const { return m_behavior; }
    // The "BEHAVIOR" header and its card, hidden while navigation is off.
    [[nodiscard]] QWidget* behaviorBlock() const { return m_behaviorHost; }
    [[nodiscard]] table::ui::KeyboardCheatSheet* cheatSheet() const { return m_cheatSheet; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();
    void buildBlocks(state::Container& container);
    void refreshCheatSheet(KeyboardNavStyle current);

    QWidget* m_pickerHost;
    QWidget* m_behaviorHost;
    QWidget* m_cheatSheetHost;
    table::ui::KeyboardCheatSheet* m_cheatSheet = nullptr;
    std::optional<KeyboardNavStyle> m_preview;
    KeyboardStylePicker* m_picker = nullptr;
    KeyboardBehaviorSection* m_behavior = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

}  // namespace tambrel::shell::ui
