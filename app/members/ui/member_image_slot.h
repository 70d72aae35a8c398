#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;

namespace tambrel::members::ui {

// One picture slot of the member editor: its title, the stored picture (or "No image"), and
// the buttons to choose a file and to remove the picture. It only shows and asks; the editor
// imports, removes and reloads.
class MemberImageSlot : public QWidget {
    Q_OBJECT
public:
    // `height` is the preview's height; `aspect` its width over height.
    MemberImageSlot(const QString& title, int height, double aspect, QWidget* parent = nullptr);

    // Shows the picture of these bytes; empty (or undecodable) bytes show "No image".
    void setPicture(const QByteArray& bytes);
    [[nodiscard]] bool hasPicture() const { return m_hasPicture; }
    void setEnabledForEdits(bool enabled);

    [[nodiscard]] QPushButton* pickButton() const { return m_pick; }
    [[nodiscard]] QPushButton* removeButton() const { return m_remove; }
    [[nodiscard]] QLabel* preview() const { return m_preview; }

signals:
    void pickRequested();
    void removeRequested();

private:
    QLabel* m_preview;
    QPushButton* m_pick;
    QPushButton* m_remove;
    bool m_hasPicture = false;
    bool m_enabled = true;
};

}  // namespace tambrel::members::ui
