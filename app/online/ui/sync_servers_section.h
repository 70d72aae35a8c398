#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

// The "SERVERS" section of the Willow sync settings: the saved sync servers with whether each
// answers, adding one by URL, the online service or a device found on this network, removing
// them, and backing up to or restoring from all of them with live progress and a one-line
// outcome. While a manual pass runs nothing that changes the list, and neither pass button,
// can be used.
//
// Requires: the container outlives the section. UI thread only.
class SyncServersSection : public QWidget {
    Q_OBJECT
public:
    explicit SyncServersSection(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* urlField() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void addTypedUrl();
    void addOnline();
    void findDevices();
    // Runs a change of the saved servers; says so when the file refused it, else shows `done`
    // (when not empty).
    void storeServerChange(QCoro::Task<bool> storing, QString done, const char* what);
    void runPass(bool backUp);
    void copyDiagnostics();
    void copyDiagnosticsNow();

    state::Container& m_container;
    QVBoxLayout* m_list = nullptr;
    QLineEdit* m_field = nullptr;
    QToolButton* m_add = nullptr;
    QPushButton* m_addOnline = nullptr;
    QPushButton* m_findDevices = nullptr;
    QPushButton* m_backUp = nullptr;
    QPushButton* m_restore = nullptr;
    QWidget* m_progressSlot = nullptr;
    QWidget* m_outcome = nullptr;
    QLabel* m_outcomeIcon = nullptr;
    QLabel* m_outcomeText = nullptr;
    QLabel* m_noSystem = nullptr;
};

}  // namespace tambrel::online::ui
