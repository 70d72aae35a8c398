/*
 * Supports typing a member mention: finds the "@" word that ends at the caret, lists members for
 * it, and replaces it with a link. The trigger's offsets tie the steps together, so insertion
 * checks them against the text again.
 */
#include "members/member_mentions.h"

#include "core/text.h"
#include "graph/card_ref.h"

namespace tambrel::members {

bool isMentionBoundary(QChar c) {
    if (c.isSpace()) return true;
    switch (c.unicode()) {
        case '(':
        case '[':
        case '{':
        case ',':
        case ';':
        case ':':
        case '"':
        case '\'':
        case '`':
        case '>':
            return true;
        default:
            return false;
    }
}

// Walks back from the caret to the nearest "@", giving up at a space. In "hi @al" with caret 6 it
// answers start 3, end 6, query "al"; in "a@b" the "a" is no boundary, so there is no trigger.
std::optional<MentionTrigger> findMentionTrigger(const QString& text, int caret) {
    if (caret <= 0 || caret > text.size()) return std::nullopt;
    for (int i = caret - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('@')) {
            if (i == 0 || isMentionBoundary(text.at(i - 1))) {
                return MentionTrigger{i, caret, text.mid(i + 1, caret - i - 1)};
            }
            return std::nullopt;
        }
        if (c.isSpace()) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<graph::Member> mentionCandidates(const std::vector<graph::Member>& members,
                                             const QString& query) {
    if (query.isEmpty()) return members;
    std::vector<graph::Member> matching;
    for (const graph::Member& member : members) {
        if (toQString(member.shownName()).contains(query, Qt::CaseInsensitive)) {
            matching.push_back(member);
        }
    }
    // A query that matches nobody offers everyone, so the list is empty only when members is.
    return matching.empty() ? members : matching;
}

std::optional<MentionEdit> insertMemberMention(const QString& text, const MentionTrigger& trigger,
                                               const std::string& memberId) {
    if (trigger.start < 0 || trigger.start >= trigger.end || trigger.end > text.size()) {
        return std::nullopt;
    }
    // Refuses a trigger whose text has changed since it was found.
    if (text.mid(trigger.start + 1, trigger.end - trigger.start - 1) != trigger.query) {
        return std::nullopt;
    }
    const QString link =
        toQString(graph::CardRef{"", graph::CardKind::Member, memberId}.toUri()) + QLatin1Char(' ');
    MentionEdit edit;
    edit.text = text.left(trigger.start) + link + text.mid(trigger.end);
    // Lands after the link's trailing space.
    edit.caret = trigger.start + static_cast<int>(link.size());
    return edit;
}

}  // namespace tambrel::members
