/*
 * Decides what the composer and the thread show, from plain values and without keeping any state.
 * Text arrives as UTF-8 and is turned into QString for matching, so lengths count UTF-16 units and
 * case is ignored beyond ASCII; results go back as UTF-8. composerProxyMatch builds on
 * matchProxyTags and adds the user's choices: authoring switched off, or one match dismissed.
 */
#include "journal/space_composer_rules.h"

#include <QtCore/QString>

#include "core/text.h"

namespace tambrel::journal {

namespace {

// Leading white space stays, so " A:hi" does not match the prefix "A:".
QString withoutTrailingSpace(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

}  // namespace

std::optional<ProxyTagMatch> matchProxyTags(std::string_view text, graph::MemberRange members) {
    const QString t = withoutTrailingSpace(toQString(text));
    if (t.isEmpty()) return std::nullopt;
    qsizetype best = -1;
    std::optional<ProxyTagMatch> result;
    for (const graph::Member& member : members) {
        for (const graph::ProxyTag& tag : member.proxyTags) {
            const QString prefix = toQString(tag.prefix.value_or(""));
            const QString suffix = toQString(tag.suffix.value_or(""));
            // An absent part and an empty one are treated alike. A tag with neither has to be
            // skipped because empty text starts and ends every string.
            if (prefix.isEmpty() && suffix.isEmpty()) continue;
            QString inner;
            if (!prefix.isEmpty() && !suffix.isEmpty()) {
                // The length check keeps prefix and suffix from sharing characters: with "*" on
                // both sides, "*" alone is no match, while "**" matches with empty inner text.
                if (t.size() < prefix.size() + suffix.size() || !t.startsWith(prefix) ||
                    !t.endsWith(suffix)) {
                    continue;
                }
                inner = t.mid(prefix.size(), t.size() - prefix.size() - suffix.size());
            } else if (!prefix.isEmpty()) {
                if (!t.startsWith(prefix)) continue;
                inner = t.mid(prefix.size());
            } else {
                if (!t.endsWith(suffix)) continue;
                inner = t.left(t.size() - suffix.size());
            }
            const qsizetype score = prefix.size() + suffix.size();
            // Equal scores do not replace the earlier match. For "A: hi", the prefix "A" scores 1
            // and "A:" scores 2, so the second wins and the inner text is "hi".
            if (score <= best) continue;
            // The member is copied, so the result stays valid after the member range is gone.
            result = ProxyTagMatch{member, toUtf8(inner.trimmed()), toUtf8(prefix), toUtf8(suffix)};
            best = score;
        }
    }
    return result;
}

std::optional<ProxyTagMatch> composerProxyMatch(
    bool authoringOn, std::string_view text, graph::MemberRange members,
    const std::optional<DismissedProxyMatch>& dismissed) {
    if (!authoringOn) return std::nullopt;
    std::optional<ProxyTagMatch> match = matchProxyTags(text, members);
    // The message text is not compared, so a dismissal holds while the user keeps typing and ends
    // once another tag or member wins. A dismissed match gives none; the next best tag is not
    // tried.
    if (match && dismissed &&
        *dismissed == DismissedProxyMatch{match->prefix, match->suffix, match->member.id}) {
        return std::nullopt;
    }
    return match;
}

std::optional<std::string> currentSpeakerId(const std::optional<std::string>& chosen,
                                            graph::MemberRange fronters,
                                            graph::MemberRange members) {
    // A chosen id is returned as it is, without being looked up among the members.
    if (chosen) return chosen;
    if (!fronters.empty()) return fronters.front().id;
    if (!members.empty()) return members.front().id;
    return std::nullopt;
}

std::vector<graph::Member> filterSpeakers(const std::vector<graph::Member>& members,
                                          std::string_view query) {
    const QString q = toQString(query).trimmed().toLower();
    if (q.isEmpty()) return members;
    // An absent field never matches.
    const auto has = [&q](const std::optional<std::string>& field) {
        return field && toQString(*field).toLower().contains(q);
    };
    // The name is always there; display name and pronouns may be absent.
    std::vector<graph::Member> out;
    for (const graph::Member& m : members) {
        if (toQString(m.name).toLower().contains(q) || has(m.displayName) || has(m.pronouns))
            out.push_back(m);
    }
    return out;
}

// A body that is neither a poll nor text gives an empty quote.
std::string messageQuoteText(const SpaceMessage& message) {
    if (const Poll* poll = message.body.poll()) return poll->question;
    const TextMessageBody* text = message.body.text();
    if (!text) return {};
    // Trimming comes first, so line breaks at the ends vanish instead of turning into blanks.
    QString quoted = toQString(text->markdown).trimmed();
    // The pair is replaced before its single characters; otherwise a "\r\n" would become two
    // blanks instead of one.
    quoted.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    quoted.replace(QLatin1Char('\n'), QLatin1Char(' '));
    quoted.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return toUtf8(quoted);
}

}  // namespace tambrel::journal
