#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "members/member_mentions.h"
#include "members/ui/single_member_picker_sheet.h"

class QPlainTextEdit;

namespace tambrel::members::ui {

// Mentions in a text field: an "@" typed at a word start opens "Pick a member" with the members
// `members` gives at that moment, and the picked member's card link replaces the "@" and what
// follows it. Text changes while the sheet is open are not examined; a trigger that no longer
// fits when the sheet answers is dropped.
//
// A child of the field; `members` is called on the UI thread only.
class MemberMentionField : public QObject {
    Q_OBJECT
public:
    MemberMentionField(QPlainTextEdit* field, std::function<std::vector<graph::Member>()> members,
                       std::optional<std::string> lastMemberId);

    [[nodiscard]] bool isPicking() const { return m_picking.has_value(); }
    // The open sheet, while picking.
    [[nodiscard]] SingleMemberPickerSheet* sheet() const { return m_sheet; }

signals:
    void sheetOpened();

private:
    void examine();
    void open(const MentionTrigger& trigger);
    void insert(const MentionTrigger& trigger, const std::string& memberId);

    QPlainTextEdit* m_field;
    std::function<std::vector<graph::Member>()> m_members;
    std::optional<std::string> m_last;
    std::optional<MentionTrigger> m_picking;
    QPointer<SingleMemberPickerSheet> m_sheet;
};

}  // namespace tambrel::members::ui
