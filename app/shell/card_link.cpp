#include "shell/card_link.h"

#include <array>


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

CardKind cardKindFromPath(std::string_view segment) {
    // "unknown" is not looked up: every other text is Unknown anyway.
    for (const auto& k : kKinds) {
        if (k.kind != CardKind::Unknown && k.path == segment) return k.kind;
    }
    return CardKind::Unknown;
}

}  // namespace tambrel::shell
