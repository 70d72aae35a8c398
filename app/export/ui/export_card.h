#pragma once

// "EXPORT" on the data settings page: writes the open system, with or without its pictures,
// into a portable .tbr.zip archive and saves it where the user chooses. While it runs, a bar
// and a label follow the archive writer's reports; every outcome is told in the snack bar.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "export/export_card_state.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tambrel::widgets {
class SettingsSwitchCard;
}

namespace tambrel::exporting::ui {

// Asks where to save the archive: the dialog's title and suggested file name in, the chosen
// path out, none when the user dismissed the dialog. Tests give their own.
using ExportPathChooser = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, QString title, QString suggestedName)>;
extern const state::Provider<ExportPathChooser> exportPathChooserProvider;

class ExportCard : public QWidget {
    Q_OBJECT
public:
    // Requires: the container outlives the card. UI thread only.
    explicit ExportCard(state::Container& container, QWidget* parent = nullptr);
    ~ExportCard() override;

    [[nodiscard]] const ExportCardState& state() const { return m_state; }
    [[nodiscard]] QPushButton* exportButton() const { return m_export; }
    [[nodiscard]] widgets::SettingsSwitchCard* imagesSwitch() const { return m_images; }
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }
    [[nodiscard]] QLabel* stageLabel() const { return m_stage; }

    // The EXPORT button: the archive of the active system, saved to the chosen file. The bytes
    // stay in memory until the whole file is written under a temporary name and renamed, so a
    // failure or a dismissed dialog leaves no file. Nothing while a run is going.
    void runExport();

signals:
    // The card's state changed (a report, the start or the end of a run).
    void stateChanged();

private:
    void refresh();

    state::Container& m_container;
    ExportCardState m_state;
    QLabel* m_intro;
    widgets::SettingsSwitchCard* m_images;
    QWidget* m_progressArea;
    QProgressBar* m_bar;
    QLabel* m_stage;
    QPushButton* m_export;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::exporting::ui
