#include "shell/internal_links.h"

#include <QtCore/QString>

#include <variant>

#include "core/net/uri.h"
#include "core/text.h"
#include "shell/app_links.h"
#include "shell/card_link.h"

namespace tambrel::shell {

namespace {

constexpr std::string_view kSeparator = "  \u2022  ";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

bool isWebAddress(std::string_view text) {
    const auto uri = Uri::parse(text);
    if (!uri) return false;
    if (uri->scheme == "http" || uri->scheme == "https")
        return uri->hasAuthority && !uri->host.empty();
    return uri->scheme == "mailto" && !uri->path.empty();
}

}  // namespace

InternalLinkAction resolveInternalLink(std::optional<std::string_view> target,
                                       bool hasMemberCallback,
                                       std::string_view currentSystemAddress,
                                       std::string_view activePkSystemId) {
    using Kind = InternalLinkAction::Kind;
    if (!target || target->empty()) return {};
    const std::string_view t = *target;

    if (t.substr(0, 7) == "member:") {
        if (!hasMemberCallback) return {};
        return {Kind::OpenMember, std::string(t.substr(7))};
    }

    if (t.substr(0, 8) == "tambrel:") {
        const auto ref = parseCardLink(t);
        if (!ref) return {};
        if (ref->kind == CardKind::Member && hasMemberCallback &&
            (ref->system.empty() || ref->system == currentSystemAddress)) {
            return {Kind::OpenMember, ref->id};
        }
        const auto result = cardDetailRoute(*ref, activePkSystemId);
        if (const auto* route = std::get_if<CardRoute>(&result)) {
            return {Kind::PushRoute, route->location};
        }
        if (std::holds_alternative<CardOtherSystem>(result)) {
            return {Kind::ShowMessage, std::string(kLinkIntoOtherSystem)};
        }
        return {Kind::ShowMessage, std::string(kLinkCannotOpen)};
    }

    if (isWebAddress(t)) return {Kind::OpenExternal, std::string(t)};
    return {};
}

std::optional<std::string> memberHitSubtitle(std::string_view pronouns,
                                             const std::vector<std::string>& tags) {
    std::vector<std::string> parts;
    if (!pronouns.empty()) parts.emplace_back(pronouns);
    if (!tags.empty()) parts.push_back(join(tags, " \u00b7 "));
    if (parts.empty()) return std::nullopt;
    return join(parts, kSeparator);
}

std::optional<std::string> tagHitSubtitle(const std::vector<std::string>& path) {
    if (path.empty()) return std::nullopt;
    return join(path, " \u203a ");
}

std::string journalHitSubtitle(std::string_view text, std::string_view dateKey) {
    QString snippet = toQString(text);
    snippet.replace(QLatin1Char('\r'), QLatin1Char(' '));
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    snippet = snippet.trimmed();
    if (snippet.isEmpty()) return std::string(dateKey);
    constexpr qsizetype kLimit = 80;
    if (snippet.size() > kLimit) {
        QString cut = snippet.left(kLimit);
        // Never leave half of a surrogate pair behind.
        if (cut.back().isHighSurrogate()) cut.chop(1);
        snippet = cut + QChar(0x2026);
    }
    return std::string(dateKey) + std::string(kSeparator) + toUtf8(snippet);
}

std::string frontEventHitSubtitle(std::string_view start, std::string_view note) {
    if (note.empty()) return std::string(start);
    return std::string(start) + std::string(kSeparator) + std::string(note);
}

}  // namespace tambrel::shell
