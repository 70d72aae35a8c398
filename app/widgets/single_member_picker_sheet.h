#pragma once

#include <QtWidgets/QDialog>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace tambrel::widgets {

// "Pick a member": a modal bottom sheet (along the bottom of the window, centred and at most 480
// wide, as tall as its rows ask up to 70% of the window, top corners rounded 16) with a drag
// handle, a search field over the members sorted by shown name (one member may be listed last), and
// a row per member with a dot in its colour; a tap on a row closes the sheet with that member. The
// search keeps the keyboard: typing narrows the list, Down and Up move the highlighted row (the
// first after each change) and Enter picks it; the search has the keyboard as soon as the sheet
// shows. Modal; deletes itself when closed. `picked()` holds the member after a pick, none
// otherwise.
class SingleMemberPickerSheet : public QDialog {
    Q_OBJECT
public:
    SingleMemberPickerSheet(std::vector<graph::Member> members,
                            std::optional<std::string> lastMemberId, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    [[nodiscard]] QWidget* dragHandle() const { return m_handle; }
    [[nodiscard]] const std::optional<graph::Member>& picked() const { return m_picked; }
    void pickRow(int row);

signals:
    void memberPicked(const QString& memberId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // The height its rows ask for, with at least a few rows.
    [[nodiscard]] int wantedHeight() const;
    // Along the bottom of the parent's window, centred, as tall as its rows need up to 70% of it.
    void place();
    std::vector<graph::Member> m_members;
    std::optional<std::string> m_last;
    std::vector<graph::Member> m_shown;
    std::optional<graph::Member> m_picked;
    QLineEdit* m_search;
    QListWidget* m_list;
    QLabel* m_empty;
    QWidget* m_handle;
};

}  // namespace tambrel::widgets
