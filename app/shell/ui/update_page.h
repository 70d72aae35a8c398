#pragma once

#include <QtWidgets/QFrame>
#include <functional>

#include "core/preferences/setting_enums.h"
#include "widgets/settings_page.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::shell::ui {

// One choosable update track: a surface with corners of radius 10, outlined in the accent
// (1.5) when selected and in the border colour (1) otherwise, holding the radio, the track's
// label and its description. Choosing it runs `onSelect`.
class UpdateTrackTile : public QFrame {
    Q_OBJECT
public:
    UpdateTrackTile(BetaTrack track, bool selected, std::function<void()> onSelect,
                    QWidget* parent = nullptr);
    [[nodiscard]] QRadioButton* radio() const { return m_radio; }
    [[nodiscard]] bool selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_selected;
    std::function<void()> m_onSelect;
    QRadioButton* m_radio;
};

// "/settings/update", titled "UPDATES": the patch running, the update tracks when more than one
// is offered, the check card (check, install, restart, or the last failure in the warning
// colour) and the next patch's notes. A build without an update server says so at the top and
// keeps the check button disabled. Installing is reported as unavailable on this platform.
//
// Reads the container of the root view it is shown in, from its first show. UI thread only.
class UpdatePage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit UpdatePage(QWidget* parent = nullptr);

    void bind(state::Container& container);
    [[nodiscard]] QPushButton* checkButton() const { return m_check; }
    [[nodiscard]] QPushButton* installButton() const { return m_install; }
    [[nodiscard]] QPushButton* restartButton() const { return m_restart; }
    [[nodiscard]] const std::vector<UpdateTrackTile*>& trackTiles() const { return m_tiles; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    UpdatePage(QWidget* host, QWidget* parent);
    void rebuild();
    void addHeader(QVBoxLayout& column, const QString& text);
    QWidget* checkCard();
    QPushButton* busyButton(const QString& label, bool busy, bool filled, const char* name);
    void restart();
    // Where the page cannot restart the application: how the person finishes the update.
    [[nodiscard]] QString restartByHandText() const;

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_host;
    QPushButton* m_check = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_restart = nullptr;
    std::vector<UpdateTrackTile*> m_tiles;
};

}  // namespace tambrel::shell::ui
