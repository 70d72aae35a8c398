#pragma once

// Member mentions in long text fields: the "@" trigger before the caret, the members a trigger
// offers, and the text a chosen member leaves behind (its card link and a blank). Pure; the
// text is Qt's UTF-16, and positions count its code units as the text editors do.

#include <QtCore/QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/member.h"

namespace tambrel::members {

// The "@" at `start`, the caret at `end`, and the text between them.
struct MentionTrigger {
    int start = 0;
    int end = 0;
    QString query;
    bool operator==(const MentionTrigger&) const = default;
};

// White space, and each of ( [ { , ; : " ' ` >.
[[nodiscard]] bool isMentionBoundary(QChar c);

// The trigger before the caret: walking back from the caret over anything but white space to an
// "@" that starts the text or follows a boundary. None for a caret at 0 or past the end.
[[nodiscard]] std::optional<MentionTrigger> findMentionTrigger(const QString& text, int caret);

// The members whose shown name contains the query (case folded), in list order; all of them
// when the query is empty or matches none.
[[nodiscard]] std::vector<graph::Member> mentionCandidates(
    const std::vector<graph::Member>& members, const QString& query);

// The text with the trigger's range replaced by the member's card link ("tambrel:///members/"
// and the id) and one blank, and the caret after the blank; none when the trigger no longer
// fits the text (the user kept typing).
struct MentionEdit {
    QString text;
    int caret = 0;
};
[[nodiscard]] std::optional<MentionEdit> insertMemberMention(const QString& text,
                                                             const MentionTrigger& trigger,
                                                             const std::string& memberId);

}  // namespace tambrel::members
