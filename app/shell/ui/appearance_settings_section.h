#pragma once

#include <QtWidgets/QFrame>
#include <optional>

class QComboBox;
class QLabel;
class QSlider;

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class SettingsLinkTile;
class SwitchToggle;
}  // namespace tambrel::widgets

namespace tambrel::shell::ui {

// The card of how the application looks: the interface zoom and the hold-to-drag delay
// sliders, the theme mode, the dark look, high contrast, the link to the themes page, and the
// app and emoji fonts. Every row shows its holder's value and a choice sets the holder, which
// stores it; the root view applies the look. A slider stores only when the drag ends.
//
// Requires: `container` (with the preferences open) outlives the section. UI thread only.
class AppearanceSettingsSection : public QFrame {
    Q_OBJECT
public:
    explicit AppearanceSettingsSection(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] QSlider* zoomSlider() const { return m_zoom; }
    [[nodiscard]] QLabel* zoomTitle() const { return m_zoomTitle; }
    [[nodiscard]] QSlider* holdSlider() const { return m_hold; }
    [[nodiscard]] QLabel* holdTitle() const { return m_holdTitle; }
    [[nodiscard]] QComboBox* themeModeChoice() const { return m_themeMode; }
    [[nodiscard]] QComboBox* darkLookChoice() const { return m_darkLook; }
    [[nodiscard]] widgets::SwitchToggle* highContrastSwitch() const { return m_highContrast; }
    [[nodiscard]] widgets::SwitchToggle* reduceMotionSwitch() const { return m_reduceMotion; }
    [[nodiscard]] widgets::SettingsLinkTile* themesLink() const { return m_themes; }
    [[nodiscard]] QComboBox* appFontChoice() const { return m_appFont; }
    [[nodiscard]] QComboBox* emojiFontChoice() const { return m_emojiFont; }

    // "UI Zoom Scale (125%)" and "Card Hold-to-Drag Delay (Instant)" / "(300 ms)".
    [[nodiscard]] static QString zoomTitleFor(double zoom);
    [[nodiscard]] static QString holdTitleFor(double delayMs);

private:
    void showZoom(double zoom);
    void showHold(double delayMs);

    state::Container& m_container;
    QSlider* m_zoom;
    QLabel* m_zoomTitle;
    QLabel* m_zoomValue;
    QSlider* m_hold;
    QLabel* m_holdTitle;
    QLabel* m_holdValue;
    QComboBox* m_themeMode;
    QComboBox* m_darkLook;
    widgets::SwitchToggle* m_highContrast;
    widgets::SwitchToggle* m_reduceMotion;
    widgets::SettingsLinkTile* m_themes;
    QComboBox* m_appFont;
    QComboBox* m_emojiFont;
};

}  // namespace tambrel::shell::ui
