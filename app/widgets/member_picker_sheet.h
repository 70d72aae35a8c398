#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/member.h"

class QListWidget;
class QPushButton;

namespace tambrel::widgets {

// The members a picker offers: the candidates minus the excluded ids, in the given order.
[[nodiscard]] std::vector<graph::Member> pickableMembers(
    const std::vector<graph::Member>& candidates, const std::set<std::string>& excluded);

// A modal bottom sheet (the full width of the window and up to its height, on the raised
// surface, top corners rounded 16) listing members to choose several of. The action button
// closes it with the chosen ids; closing it any other way gives none. Deletes itself when
// closed.
class MemberPickerSheet : public QDialog {
    Q_OBJECT
public:
    MemberPickerSheet(std::vector<graph::Member> members, const QString& actionLabel,
                      QWidget* parent = nullptr);

    [[nodiscard]] std::set<std::string> selection() const;
    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] QPushButton* actionButton() const { return m_action; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<graph::Member> m_members;
    QListWidget* m_list;
    QPushButton* m_action;
};

// Opens the member picker over `context`'s window. Without candidates it offers the members of
// the active system (the root view's member view). `done` gets the confirmed ids, or none when
// the sheet was dismissed; callers act only on a non-empty set.
MemberPickerSheet* showMemberPickerSheet(
    QWidget* context, std::set<std::string> excluded,
    std::optional<std::vector<graph::Member>> candidates, const QString& actionLabel,
    std::function<void(std::optional<std::set<std::string>>)> done);

}  // namespace tambrel::widgets
