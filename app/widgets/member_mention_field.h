#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "members/member_mentions.h"
#include "widgets/single_member_picker_sheet.h"

class QPlainTextEdit;

namespace tambrel::widgets {

// Mentions in a text field: an "@" typed at a word start opens "Pick a member" with the members
// `members` gives at that moment, and the picked member's card link replaces the "@" and what
// follows it. Text changes while the sheet is open are not examined, and a pick made after the
// text changed under the open sheet inserts nothing: the user's later typing always wins.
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
    [[nodiscard]] QPlainTextEdit* field() const { return m_field; }
    void setMembers(std::function<std::vector<graph::Member>()> members);
    void setLastMemberId(std::optional<std::string> lastMemberId);

signals:
    void sheetOpened();

private:
    void examine();
    void open(const members::MentionTrigger& trigger);
    void insert(const members::MentionTrigger& trigger, const std::string& memberId);

    QPlainTextEdit* m_field;
    std::function<std::vector<graph::Member>()> m_members;
    std::optional<std::string> m_last;
    std::optional<members::MentionTrigger> m_picking;
    // The field's whole text when the sheet opened: the pick lands only on that same text.
    QString m_textAtOpen;
    QPointer<SingleMemberPickerSheet> m_sheet;
};

}  // namespace tambrel::widgets
