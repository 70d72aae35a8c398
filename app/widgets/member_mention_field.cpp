/*
 * Watches a text field for a mention trigger and swaps it for the picked member's link. A text
 * change runs examine, which schedules open through the event loop; open checks the trigger again,
 * remembers the text and shows the sheet, and a pick goes on to insert. While m_picking is set,
 * examine and open both return at once.
 */
#include "widgets/member_mention_field.h"

#include <QtCore/QTimer>
#include <QtWidgets/QPlainTextEdit>

#include "core/text.h"
#include "widgets/single_member_picker_sheet.h"

namespace tambrel::widgets {

using members::MentionTrigger;

MemberMentionField::MemberMentionField(QPlainTextEdit* field,
                                       std::function<std::vector<graph::Member>()> members,
                                       std::optional<std::string> lastMemberId)
    : QObject(field),
      m_field(field),
      m_members(std::move(members)),
      m_last(std::move(lastMemberId)) {
    connect(m_field, &QPlainTextEdit::textChanged, this, &MemberMentionField::examine);
}

void MemberMentionField::setMembers(std::function<std::vector<graph::Member>()> members) {
    m_members = std::move(members);
}

void MemberMentionField::setLastMemberId(std::optional<std::string> lastMemberId) {
    m_last = std::move(lastMemberId);
}

void MemberMentionField::examine() {
    if (m_picking) return;
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection()) return;
    const auto trigger = members::findMentionTrigger(m_field->toPlainText(), cursor.position());
    if (!trigger) return;
    // Out of the change signal: the sheet opens once the edit that typed the "@" is done.
    QPointer<MemberMentionField> self(this);
    // The trigger is captured by value, since the optional is gone when the timer fires.
    QTimer::singleShot(0, this, [self, t = *trigger] {
        if (self) self->open(t);
    });
}

void MemberMentionField::open(const MentionTrigger& scheduled) {
    // Several quick edits can queue several timers; the first to open a sheet sets m_picking and
    // the others stop here.
    if (m_picking) return;
    const std::vector<graph::Member> members =
        m_members ? m_members() : std::vector<graph::Member>{};
    if (members.empty()) return;
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection()) return;
    const QString text = m_field->toPlainText();
    const auto now = members::findMentionTrigger(text, cursor.position());
    // The text or the caret may have moved since the timer was set, so a trigger that is gone or
    // differs opens nothing.
    if (!now || !(*now == scheduled)) return;
    m_picking = scheduled;
    m_textAtOpen = text;
    m_sheet = new SingleMemberPickerSheet(members::mentionCandidates(members, scheduled.query),
                                          m_last, m_field->window());
    const MentionTrigger trigger = scheduled;
    connect(m_sheet, &SingleMemberPickerSheet::memberPicked, this,
            [this, trigger](const QString& id) {
                // A pick counts while m_picking still holds this trigger; one that arrives after
                // finished has reset it is dropped.
                if (m_picking && *m_picking == trigger) insert(trigger, toUtf8(id));
            });
    connect(m_sheet, &QObject::destroyed, this, [this] { m_picking.reset(); });
    connect(m_sheet, &QDialog::finished, this, [this](int) { m_picking.reset(); });
    m_sheet->open();
    emit sheetOpened();
}

void MemberMentionField::insert(const MentionTrigger& trigger, const std::string& memberId) {
    const QString text = m_field->toPlainText();
    // Cleared before the early returns, so a refused edit also ends the picking state.
    m_picking.reset();
    // Stale-edit guard: anything typed while the sheet was open keeps the text as it is.
    if (text != m_textAtOpen) return;
    const auto edit = members::insertMemberMention(text, trigger, memberId);
    if (!edit) return;
    // One edit block: the mention is one undo step in the field and replaces only its range.
    QTextCursor cursor = m_field->textCursor();
    cursor.beginEditBlock();
    cursor.setPosition(trigger.start);
    cursor.setPosition(trigger.end, QTextCursor::KeepAnchor);
    // edit->text is the whole new text, of which just the new part is inserted. With start 3, end
    // 6 and caret 20, the 17 characters from 3 on replace the old three.
    cursor.insertText(edit->text.mid(trigger.start, edit->caret - trigger.start));
    cursor.endEditBlock();
    cursor.setPosition(edit->caret);
    m_field->setTextCursor(cursor);
}

}  // namespace tambrel::widgets
