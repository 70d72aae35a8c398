#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <map>
#include <optional>

#include "shell/theme_editor.h"
#include "widgets/settings_page.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class LabeledTapSurface;
class SwitchToggle;
}  // namespace tambrel::widgets

namespace tambrel::shell::ui {

class SegmentedChoice;

// A preview of a look: its felt backdrop and, on it, a card with the brand line, the three text
// colours, and a raised box with a link, a warning and a danger text.
class ThemePreview : public QWidget {
    Q_OBJECT
public:
    ThemePreview(const ThemeLook& look, const QString& accessibleLabel, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {320, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeLook m_look;
};

// One colour role of the edited slot: the swatch, the role's label and description, the colour
// code with its state ("Custom", "Default" or "Default, follows your system colour"), the row's
// contrast warning, and a reset button while the profile sets the role. Tapping the row opens
// the colour picker.
struct ThemeColorRowInput {
    ThemeColorRole role;
    ThemeSlot slot;
    Argb current;
    Argb defaultColor;
    bool custom;
    bool followsSystem;
    std::optional<ContrastWarning> warning;
};

class ThemeColorRow : public QWidget {
    Q_OBJECT
public:
    ThemeColorRow(const ThemeColorRowInput& input, std::function<void()> onPick,
                  std::function<void()> onReset, QWidget* parent = nullptr);

    [[nodiscard]] widgets::LabeledTapSurface* tapSurface() const { return m_surface; }
    [[nodiscard]] QLabel* codeLine() const { return m_code; }
    [[nodiscard]] QLabel* warningLine() const { return m_warning; }  // null without a warning
    [[nodiscard]] QToolButton* resetButton() const { return m_reset; }

private:
    widgets::LabeledTapSurface* m_surface;
    QLabel* m_code;
    QLabel* m_warning = nullptr;
    QToolButton* m_reset;
};

// "/settings/themes": choose one of the four theme slots (the one in use first), preview it, and
// override its role colours and backdrop flag; warnings for text colours of too little contrast
// in the high-contrast slots; "Reset theme" with an undo.
//
// Only the edit mode, the high-contrast brightness and the open state of "More colours" live in
// the page; everything else is rebuilt from the settings whenever they change.
//
// The page reads the container of the root view it is shown in, so it builds its blocks when
// first shown there. UI thread only.
class ThemeEditorPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit ThemeEditorPage(QWidget* parent = nullptr);

    [[nodiscard]] ThemeSlot edited() const;
    [[nodiscard]] SegmentedChoice* modeChoice() const { return m_modeChoice; }
    [[nodiscard]] SegmentedChoice* highContrastChoice() const { return m_hcChoice; }  // or null
    [[nodiscard]] QLabel* inUseLabel() const { return m_inUse; }
    [[nodiscard]] ThemeColorRow* row(ThemeColorRole role) const;
    [[nodiscard]] QToolButton* moreColoursToggle() const { return m_moreToggle; }
    [[nodiscard]] widgets::SwitchToggle* backdropSwitch() const { return m_backdrop; }
    [[nodiscard]] QLabel* backdropSubtitle() const { return m_backdropSubtitle; }
    [[nodiscard]] QToolButton* backdropReset() const { return m_backdropReset; }
    [[nodiscard]] QPushButton* resetButton() const { return m_reset; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QWidget* hostWidget();
    void rebuild();
    void clearContent();
    void buildContent(state::Container& container);

    QWidget* m_host;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    bool m_lookRebuildPending = false;
    QWidget* m_content = nullptr;
    std::optional<ThemeEditMode> m_mode;
    std::optional<Brightness> m_hcBrightness;
    std::map<ThemeSlot, bool> m_moreOpen;

    SegmentedChoice* m_modeChoice = nullptr;
    SegmentedChoice* m_hcChoice = nullptr;
    QLabel* m_inUse = nullptr;
    std::map<ThemeColorRole, ThemeColorRow*> m_rows;
    QToolButton* m_moreToggle = nullptr;
    widgets::SwitchToggle* m_backdrop = nullptr;
    QLabel* m_backdropSubtitle = nullptr;
    QToolButton* m_backdropReset = nullptr;
    QPushButton* m_reset = nullptr;
};

}  // namespace tambrel::shell::ui
