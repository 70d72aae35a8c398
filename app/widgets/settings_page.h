#pragma once

#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::widgets {

// The page width of a settings page in a window of `available` width: the full width below
// 600; otherwise the golden-ratio share of it, clamped to 600..760.
[[nodiscard]] int settingsPageWidth(int available);

// "System data uses this selection. Display defaults apply app-wide."
// Translated where the page shows it.
inline constexpr const char* kSystemBannerLine =
    QT_TRANSLATE_NOOP("tambrel::widgets::SettingsPage",
                      "System data uses this selection. Display defaults apply app-wide.");

// The frame of every settings page: a 56-high top bar with a back button and the title (accent,
// 16, letter spacing 3), optionally the active-system banner (the system's name or "No active
// system", and "Change", which opens "/settings/systems"), then the sections and 48 of space,
// all scrolling, centred and width-capped on wide windows.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(const QString& title, std::vector<QWidget*> sections, bool showSystemBanner,
                 QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* backButton() const { return m_back; }
    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* bannerName() const { return m_bannerName; }  // null without banner
    [[nodiscard]] QPushButton* changeButton() const { return m_change; }
    [[nodiscard]] QWidget* column() const { return m_column; }

    // The banner's system name; none or an empty one shows "No active system". The page reads
    // the active system of its root view when it is shown, and again at each registry change.
    void setActiveSystemName(std::optional<std::string> name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutColumn();

    QToolButton* m_back;
    QLabel* m_title;
    QLabel* m_bannerName = nullptr;
    tambrel::ui::ProviderBinding* m_bannerBinding = nullptr;
    QPushButton* m_change = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_column;
};

}  // namespace tambrel::widgets
