#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "devmode/synth/catalogue.h"
#include "devmode/synth/seeded_member_generator.h"
#include "graph/color_hex.h"
#include "graph/system_kind.h"
#include "willow/willow_address.h"

namespace tambrel::graph {
class AtomRecorder;
class InMemoryGraphStore;
}  // namespace tambrel::graph
namespace tambrel::state {
class Container;
}

namespace tambrel::devmode {

using synth::GenerationTheme;

// The theme a seed colour suggests and the accent the new system wears.
struct ThemeInference {
    GenerationTheme theme = GenerationTheme::GensokyoForge;
    graph::Argb accent = 0;
};

// Saturation below 0.4 gives gensokyoForge; otherwise a hue in [150, 320) gives vocaloidFields,
// any other hue gensokyoForge. Never orchard. The accent is clampAccentForTheme of the colour.
[[nodiscard]] ThemeInference inferThemeFromColor(graph::Argb colour);
// Hue and alpha kept; saturation and value clamped into the theme's ranges.
[[nodiscard]] graph::Argb clampAccentForTheme(graph::Argb colour, GenerationTheme theme);

// "Dizadavi Vezev", "Voice Fields" or "Orchard" (untranslated: the caller translates).
[[nodiscard]] const char* themeDisplayName(GenerationTheme theme);
// touhouGen, vocaloidGen or ppGen.
[[nodiscard]] graph::SystemKind kindForTheme(GenerationTheme theme);

// Every character outside 0-9, A-Z and a-z becomes "_", then the whole is lower-cased.
[[nodiscard]] std::string sanitizeTagKey(std::string_view text);

// Writes one batch of generated members into `store` under the system node: each member node
// (every key but "id" and "tagSlugs") with its field atoms, the system's hasMember edge and a
// taggedWith edge to each of its tags found in `tagIds` (tag text -> tag node id), each with
// its edge atom. Everything is recorded as a legacy import of revision 0. With `yieldEvery`,
// the event loop gets a turn after every that many members.
QCoro::Task<void> applyMemberBatch(graph::AtomRecorder& recorder, graph::InMemoryGraphStore& store,
                                   std::string systemNodeId,
                                   const std::map<std::string, std::string>& tagIds,
                                   const synth::MemberBatch& batch, int yieldEvery = 0);

// Conjures a generated system from a seed colour: its system node and tags, registered under a
// new communal address and made active, and its 8192 members. The first batch of members is in
// the store when this answers; the others follow in the background, one batch per turn of the
// event loop, as long as the registry still holds this very store under the address, and the
// store is saved once the last batch is in. None when the registry refuses the new system
// (nothing more is written then). The container must outlive the background work. UI thread.
QCoro::Task<std::optional<willow::WillowAddress>> createFromSeedColor(
    state::Container& container, graph::Argb seed, std::optional<GenerationTheme> themeOverride);

// How many creations made in `container` are still writing their later batches (UI thread).
[[nodiscard]] int memberWritersRunning(state::Container& container);

}  // namespace tambrel::devmode
