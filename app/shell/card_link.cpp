/*
 * Maps each card kind to its stored text through a table indexed by the kind.
 */
#include "shell/card_link.h"

#include <array>

namespace tambrel::shell {

namespace {

struct KindInfo {
    CardKind kind;
    std::string_view text;
};

// info() indexes by enum value and does not compare the kind field, so the rows must follow the
// order of CardKind.
constexpr std::array<KindInfo, 7> kKinds = {{
    {CardKind::Member, "CardKind.member"},
    {CardKind::Tag, "CardKind.tag"},
    {CardKind::CustomFront, "CardKind.customFront"},
    {CardKind::JournalEntry, "CardKind.journalEntry"},
    {CardKind::FrontEvent, "CardKind.frontEvent"},
    {CardKind::Media, "CardKind.media"},
    {CardKind::Unknown, "CardKind.unknown"},
}};

const KindInfo& info(CardKind kind) { return kKinds[static_cast<size_t>(kind)]; }

}  // namespace

std::string_view toText(CardKind kind) { return info(kind).text; }

}  // namespace tambrel::shell
