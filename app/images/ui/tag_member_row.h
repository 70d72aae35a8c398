#pragma once

#include <QtWidgets/QWidget>

#include "graph/member.h"
#include "widgets/labeled_tap_surface.h"

class QLabel;

namespace tambrel::images::ui {

class MemberAvatar;

// A member in the tag detail list: a bar in the member's colour, its avatar at 40, its shown
// name with the pronouns below when it has some, an archive mark for an archived member (whose
// whole row is drawn at 55 %) and a chevron. A tap opens the member's page ("/member/<id>") on
// the router of the page the row sits on.
class TagMemberRow : public QWidget {
    Q_OBJECT
public:
    explicit TagMemberRow(const graph::Member& member, QWidget* parent = nullptr);

    [[nodiscard]] widgets::LabeledTapSurface* surface() const { return m_surface; }
    [[nodiscard]] MemberAvatar* avatar() const { return m_avatar; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* pronounsLabel() const { return m_pronouns; }  // null without pronouns
    [[nodiscard]] QLabel* archivedMark() const { return m_archived; }   // null unless archived

private:
    void drawMarks();

    widgets::LabeledTapSurface* m_surface = nullptr;
    MemberAvatar* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_pronouns = nullptr;
    QLabel* m_archived = nullptr;
    QLabel* m_chevron = nullptr;
};

}  // namespace tambrel::images::ui
