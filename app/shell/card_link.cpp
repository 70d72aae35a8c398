#include "shell/card_link.h"

#include <array>

#include "shell/uri.h"

namespace tambrel::shell {

namespace {

struct KindInfo {
    CardKind kind;
    std::string_view text;
    std::string_view path;
};

constexpr std::array<KindInfo, 7> kKinds = {{
    {CardKind::Member, "CardKind.member", "members"},
    {CardKind::Tag, "CardKind.tag", "tags"},
    {CardKind::CustomFront, "CardKind.customFront", "custom-fronts"},
    {CardKind::JournalEntry, "CardKind.journalEntry", "journal"},
    {CardKind::FrontEvent, "CardKind.frontEvent", "front-events"},
    {CardKind::Media, "CardKind.media", "media"},
    {CardKind::Unknown, "CardKind.unknown", "unknown"},
}};

const KindInfo& info(CardKind kind) { return kKinds[static_cast<size_t>(kind)]; }

}  // namespace

std::string_view toText(CardKind kind) { return info(kind).text; }

std::string_view kindPath(CardKind kind) { return info(kind).path; }

CardKind cardKindFromPath(std::string_view segment) {
    // "unknown" is not looked up: every other text is Unknown anyway.
    for (const auto& k : kKinds) {
        if (k.kind != CardKind::Unknown && k.path == segment) return k.kind;
    }
    return CardKind::Unknown;
}

std::string CardRef::toUri() const {
    return "tambrel://" + system + "/" + std::string(kindPath(kind)) + "/" + id;
}

std::optional<CardRef> parseCardLink(std::string_view text) {
    const auto uri = Uri::parse(text);
    if (!uri || uri->scheme != "tambrel") return std::nullopt;
    const auto segments = uri->pathSegments();
    if (segments.size() < 2) return std::nullopt;
    CardRef ref;
    ref.kind = cardKindFromPath(segments[segments.size() - 2]);
    ref.id = segments.back();
    ref.system = uri->host;
    return ref;
}

}  // namespace tambrel::shell
