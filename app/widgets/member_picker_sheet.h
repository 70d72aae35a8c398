#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/member.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tambrel::fronts {
class MemberSearchIndex;
}

namespace tambrel::widgets {

// The members a picker offers: the candidates minus the excluded ids, in the given order.
[[nodiscard]] std::vector<graph::Member> pickableMembers(
    const std::vector<graph::Member>& candidates, const std::set<std::string>& excluded);

// A modal bottom sheet (the full width of the window, 85% of its height, on the raised surface,
// top corners rounded 16) for choosing several members: a title, a search field that ranks the
// list as the user types, the list with a check box per member, and the action button, which
// closes it with the ticked ids. Ticked members stay ticked while the search hides them.
// Closing it any other way gives none. Deletes itself when closed.
class MemberPickerSheet : public QDialog {
    Q_OBJECT
public:
    // With `members`, lists exactly those (minus the excluded ids); without, the viewed system's
    // members as the container of `parent` holds them, following them while they load.
    MemberPickerSheet(std::set<std::string> excluded, const QString& actionLabel,
                      std::optional<std::vector<graph::Member>> members, QWidget* parent = nullptr);
    ~MemberPickerSheet() override;

    [[nodiscard]] std::set<std::string> selection() const;
    // The ticked ids in the order they were ticked.
    [[nodiscard]] const std::vector<std::string>& tickedInOrder() const { return m_ticked; }

    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QListWidget* list() const { return m_list; }
    // The text shown instead of the list ("Loading", an error, "No matches", ...); empty while
    // the list shows.
    [[nodiscard]] QString placeholderText() const;
    // Whether the busy bar (spoken "Loading") shows while the members load.
    [[nodiscard]] bool loading() const;
    [[nodiscard]] QPushButton* actionButton() const { return m_action; }

signals:
    // The action button was pressed with these ids ticked, in tick order.
    void picked(const std::vector<std::string>& ids);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setMembers(std::vector<graph::Member> members);
    void showPlaceholder(const QString& text);
    void showLoading();
    void rebuildList();
    void refreshButton();
    void toggle(const std::string& id, bool on);

    std::set<std::string> m_excluded;
    QString m_actionLabel;
    std::string m_memberSingular;
    std::string m_memberPlural;
    std::vector<graph::Member> m_filtered;
    std::unique_ptr<fronts::MemberSearchIndex> m_index;
    std::vector<std::string> m_ticked;
    QLabel* m_title;
    QLineEdit* m_search;
    QStackedWidget* m_stack;
    QListWidget* m_list;
    QWidget* m_placeholderPage;
    QLabel* m_placeholder;
    QProgressBar* m_busy;
    QPushButton* m_action;
    bool m_rebuilding = false;
};

// Opens the member picker over `context`'s window. Without candidates it offers the members of
// the viewed system. `done` gets the confirmed ids, or none when the sheet was dismissed;
// callers act only on a non-empty set. The sheet's picked() signal gives the same ids in tick
// order.
MemberPickerSheet* showMemberPickerSheet(
    QWidget* context, std::set<std::string> excluded,
    std::optional<std::vector<graph::Member>> candidates, const QString& actionLabel,
    std::function<void(std::optional<std::set<std::string>>)> done);

}  // namespace tambrel::widgets
