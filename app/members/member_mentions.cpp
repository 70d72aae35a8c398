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
    return matching.empty() ? members : matching;
}

std::optional<MentionEdit> insertMemberMention(const QString& text, const MentionTrigger& trigger,
                                               const std::string& memberId) {
    if (trigger.start < 0 || trigger.start >= trigger.end || trigger.end > text.size()) {
        return std::nullopt;
    }
    if (text.mid(trigger.start + 1, trigger.end - trigger.start - 1) != trigger.query) {
        return std::nullopt;
    }
    const QString link =
        toQString(graph::CardRef{"", graph::CardKind::Member, memberId}.toUri()) + QLatin1Char(' ');
    MentionEdit edit;
    edit.text = text.left(trigger.start) + link + text.mid(trigger.end);
    edit.caret = trigger.start + static_cast<int>(link.size());
    return edit;
}

std::string mentionsAsMarkdownLinks(std::string_view text,
                                    const std::map<std::string, std::string>& names) {
    static constexpr std::string_view kPrefix = "tambrel:///members/";
    const auto idChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    };
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t found = text.find(kPrefix, at);
        if (found == std::string_view::npos) break;
        size_t end = found + kPrefix.size();
        while (end < text.size() && idChar(text[end])) ++end;
        const std::string id(text.substr(found + kPrefix.size(), end - found - kPrefix.size()));
        out.append(text.substr(at, found - at));
        const auto name = names.find(id);
        if (name == names.end()) {
            out.append(text.substr(found, end - found));
        } else {
            std::string label = "@";
            for (const char c : name->second) {
                if (std::string_view("\\`*_{}[]()<>#+-.!|~").find(c) != std::string_view::npos) {
                    label += '\\';
                }
                label += c;
            }
            out += "[" + label + "](" + std::string(text.substr(found, end - found)) + ")";
        }
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace tambrel::members
