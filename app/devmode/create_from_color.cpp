/*
 * Builds a generated system from one picked colour. createFromSeedColor infers theme and accent
 * from the colour's HSV values, writes the system node, registers the system and makes it active,
 * then adds its tags and the first batch of members. The remaining batches go to
 * writeRemainingBatches, which runs detached, shares the Creation object and saves the file at the
 * end. Nodes and edges pass through writeNode and writeEdge, so each is recorded as provenance
 * atoms too. Since a system can be removed while its members are still being written, the writer
 * compares the registered store with its own before each batch and before saving.
 */
#include "devmode/create_from_color.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QDateTime>
#include <QtCore/QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "devmode/generated_system_registration.h"
#include "devmode/synth/seed_code.h"
#include "graph/color_hex.h"
#include "graph/device_id.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "graph/random_id.h"
#include "graph/store_release.h"
#include "graph/system_address.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/graph_files.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::devmode {

namespace {

using graph::AtomProvenance;
using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

struct Range {
    double low;
    double high;
};
// Limits for an accent's saturation and value, as fractions from 0 to 1. The hue has no limits.
struct AccentRanges {
    Range saturation;
    Range value;
};

// The last theme breaks out to the return after the switch, so the function also ends in a value
// for a number outside the enum.
AccentRanges accentRanges(GenerationTheme theme) {
    switch (theme) {
        case GenerationTheme::VocaloidFields:
            return {{0.75, 1.0}, {0.45, 0.65}};
        case GenerationTheme::Orchard:
            return {{0.55, 0.9}, {0.45, 0.7}};
        case GenerationTheme::GensokyoForge:
            break;
    }
    return {{0.45, 0.85}, {0.55, 0.8}};
}

// A grey has no hue of its own and keeps 0 for both hue and saturation.
struct Hsv {
    double hue = 0;  // degrees, [0, 360)
    double saturation = 0;
    double value = 0;
};

// The shift picks the channel of an ARGB value: 24 alpha, 16 red, 8 green, 0 blue.
uint8_t channel(graph::Argb c, int shift) { return static_cast<uint8_t>((c >> shift) & 0xFF); }

// HSV in double precision from the 8-bit channels.
Hsv hsvOf(graph::Argb colour) {
    const double r = channel(colour, 16) / 255.0, g = channel(colour, 8) / 255.0,
                 b = channel(colour, 0) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double d = max - min;
    Hsv out;
    out.value = max;
    // Black has max 0; the test avoids dividing by it.
    out.saturation = max == 0 ? 0 : d / max;
    if (d > 0) {
        double h = 0;
        if (max == r) {
            // fmod keeps the sign of its first operand, so a red with more blue than green comes
            // out negative and is turned by 360 degrees below: #ff0080 gives about -30.1, then
            // 329.9.
            h = std::fmod((g - b) / d, 6.0);
        } else if (max == g) {
            h = (b - r) / d + 2.0;
        } else {
            h = (r - g) / d + 4.0;
        }
        h *= 60.0;
        if (h < 0) h += 360.0;
        out.hue = h;
    }
    return out;
}

// Inverse of hsvOf, for a hue of 0 or more. The sector of 60 degrees decides which channels get
// the strong part c and the middle part x, and m lifts all three to the wanted value. Hue 210, s
// 0.5, v 0.6: c = 0.3, h = 3.5, x = 0.15, m = 0.3, so red is 0.3, green 0.45 and blue 0.6.
graph::Argb fromHsv(double hue, double s, double v, uint8_t alpha) {
    const double c = v * s;
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = c, g = x;
    } else if (h < 2) {
        r = x, g = c;
    } else if (h < 3) {
        g = c, b = x;
    } else if (h < 4) {
        g = x, b = c;
    } else if (h < 5) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    const double m = v - c;
    // Rounds to the nearest byte value and clamps, so that rounding errors cannot spill into the
    // neighbouring channel. The bounds are long because lround returns long and clamp needs one
    // type.
    auto byte = [m](double part) {
        return static_cast<graph::Argb>(std::clamp(std::lround((part + m) * 255.0), 0L, 255L));
    };
    return (graph::Argb(alpha) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

std::string hexOf(graph::Argb c) {
    // Exactly '#', six digits and the terminator; the mask drops alpha, which would need two more
    // digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(c & 0xFFFFFF));
    return buffer;
}

// Upserts a node and records its field atoms as the store stamped it.
QCoro::Task<void> writeNode(graph::AtomRecorder& recorder, graph::InMemoryGraphStore& store,
                            GraphNode node) {
    store.upsertNode(node);
    // Atoms are recorded from the copy read back after the upsert; if the store does not return
    // the node, the one passed in is used.
    GraphNode written = store.nodeById(node.id).value_or(node);
    (void)co_await recorder.recordFieldAtoms(std::move(written), AtomProvenance::LegacyImport, 0,
                                             store);
}

QCoro::Task<void> writeEdge(graph::AtomRecorder& recorder, graph::InMemoryGraphStore& store,
                            std::string id, std::string from, std::string to, EdgeType type) {
    // `from` and `to` are copied into the edge here, as the atom below still needs them and takes
    // them by move.
    store.upsertEdge(GraphEdge(std::move(id), from, to, type));
    (void)co_await recorder.recordEdgeAtom(type, std::move(from), std::move(to), true,
                                           AtomProvenance::LegacyImport, 0, store);
}

// What the background loop holds while it writes the later batches.
struct Creation {
    std::shared_ptr<systems::SystemRegistry> registry;
    std::shared_ptr<graph::InMemoryGraphStore> store;
    std::shared_ptr<graph::DeviceIdentity> deviceIds;
    // Not owned; it comes from the container's clock provider.
    const Clock* clock = nullptr;
    // Declared after the device identity it is built from, so it is destroyed before it. The same
    // holds for the stream and its generator below.
    std::unique_ptr<graph::AtomRecorder> recorder;
    std::unique_ptr<synth::MemberStreamGenerator> generator;
    std::optional<synth::MemberStreamGenerator::Stream> stream;
    // From a tag as the generator names it to the id of its node.
    std::map<std::string, std::string> tagIds;
    willow::WillowAddress address;
    std::string systemNodeId;
    // Members applied so far, published as the entry's member count after each batch.
    int64_t written = 0;
};

// Applies a batch, then stores the entry with the new member count and bumps the graph version.
// Later batches are written in quarters, each in a turn of its own, so no turn of the event
// loop waits for a whole batch.
constexpr int kMembersPerTurn = synth::MemberStreamGenerator::kBatchSize / 4;

QCoro::Task<void> applyAndCount(state::Container& container, Creation& c,
                                const synth::MemberBatch& batch, int yieldEvery) {
    co_await applyMemberBatch(*c.recorder, *c.store, c.systemNodeId, c.tagIds, batch, yieldEvery);
    c.written += static_cast<int64_t>(batch.size());
    // Without an entry for the address the count is not published, while the version is still
    // bumped for what went into the store.
    if (auto entry = c.registry->entryFor(c.address)) {
        c.registry->putEntryAndNotify(entry->copyWith({.memberCount = c.written}));
    }
    systems::bumpGraphPersistenceVersion(container);
}

// The provenance atoms of the batches written so far are history, written once and seldom read:
// held as their text, as a loaded system holds them (decoded again when something reads one),
// they take a fraction of their trees' memory. Once per batch, so that each pass turns only the
// atoms of the batch before to text.
void holdAtomsAsText(graph::InMemoryGraphStore& store) {
    (void)store.holdPropertiesAsText(NodeType::FieldAtom);
    (void)store.holdPropertiesAsText(NodeType::EdgeAtom);
}

// The creations of one container still writing; each writer holds the count itself, so its
// end never has to reach the container again.
struct MemberWriters {
    int running = 0;
};

const state::Provider<std::shared_ptr<MemberWriters>> memberWritersProvider{
    "memberWritersProvider", [](state::Ref&) { return std::make_shared<MemberWriters>(); }};

QCoro::Task<void> writeRemainingBatches(state::Container& container, std::shared_ptr<Creation> c) {
    // Counts this writer for as long as the coroutine's frame lives, so the early returns and an
    // exception lower the count as well. Not copyable, as a copy would lower it twice.
    struct Running {
        explicit Running(std::shared_ptr<MemberWriters> writers) : m_writers(std::move(writers)) {
            ++m_writers->running;
        }
        ~Running() { --m_writers->running; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        std::shared_ptr<MemberWriters> m_writers;
    } running(container.read(memberWritersProvider));
    try {
        while (!c->stream->done()) {
            // A turn of the event loop between batches keeps input and painting going.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // The system was removed or replaced meanwhile: its members are not ours to write.
            if (c->registry->storeFor(c->address) != c->store) {
                c->stream->cancel();
                co_return;
            }
            holdAtomsAsText(*c->store);
            auto batch = c->stream->next();
            if (!batch) break;
            co_await applyAndCount(container, *c, *batch, kMembersPerTurn);
        }
    } catch (...) {
        // The stream is cancelled before the error goes on to whoever awaits this task.
        c->stream->cancel();
        throw;
    }
    // Checked again because the last batch pauses between its quarters, and the system may have
    // been removed or replaced since the check in the loop. Saving then would write this store
    // under an address that no longer belongs to it.
    if (c->registry->storeFor(c->address) != c->store) co_return;
    // The loop converts atoms only before drawing a batch, so those of the last batch are still
    // left.
    holdAtomsAsText(*c->store);
    // Held in a local so that the operations stay alive while the save is suspended.
    std::shared_ptr<const systems::GraphFileOps> files =
        container.read(systems::graphFileOpsProvider);
    co_await files->save(c->store, c->address);
}

}  // namespace

int memberWritersRunning(state::Container& container) {
    return container.read(memberWritersProvider)->running;
}

ThemeInference inferThemeFromColor(graph::Argb colour) {
    const Hsv hsv = hsvOf(colour);
    GenerationTheme theme = GenerationTheme::GensokyoForge;
    // Saturated greens, blues and purples get VocaloidFields, everything else GensokyoForge;
    // Orchard is never inferred and comes only from an override. #3366cc has saturation 0.75 and
    // hue 220, so it is VocaloidFields.
    if (hsv.saturation >= 0.4 && hsv.hue >= 150.0 && hsv.hue < 320.0)
        theme = GenerationTheme::VocaloidFields;
    return {theme, clampAccentForTheme(colour, theme)};
}

// Moves saturation and value into the theme's ranges and keeps hue and alpha. #3366cc under
// VocaloidFields: saturation 0.75 fits, value 0.8 drops to 0.65, giving #2953a6. A grey has hue 0,
// so raising its saturation tints it red.
graph::Argb clampAccentForTheme(graph::Argb colour, GenerationTheme theme) {
    const Hsv hsv = hsvOf(colour);
    const AccentRanges r = accentRanges(theme);
    const double s = std::clamp(hsv.saturation, r.saturation.low, r.saturation.high);
    const double v = std::clamp(hsv.value, r.value.low, r.value.high);
    return fromHsv(hsv.hue, s, v, channel(colour, 24));
}

const char* themeDisplayName(GenerationTheme theme) {
    switch (theme) {
        case GenerationTheme::VocaloidFields:
            return "Voice Fields";
        case GenerationTheme::Orchard:
            return "Orchard";
        case GenerationTheme::GensokyoForge:
            break;
    }
    return "Dizadavi Vezev";
}

graph::SystemKind kindForTheme(GenerationTheme theme) {
    switch (theme) {
        case GenerationTheme::VocaloidFields:
            return graph::SystemKind::VocaloidGen;
        case GenerationTheme::Orchard:
            return graph::SystemKind::PpGen;
        case GenerationTheme::GensokyoForge:
            break;
    }
    return graph::SystemKind::TouhouGen;
}

// Works byte by byte on ASCII, so the result is as long as the input and a UTF-8 character of two
// bytes becomes two underscores: "Dream Team!" gives "dream_team_".
std::string sanitizeTagKey(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        } else {
            out += '_';
        }
    }
    return out;
}

// Writes each member as a node, an edge from the system and one edge per known tag. Recorder,
// store, tag map and batch are references that have to outlive the task, because it can suspend
// between members.
QCoro::Task<void> applyMemberBatch(graph::AtomRecorder& recorder, graph::InMemoryGraphStore& store,
                                   std::string systemNodeId,
                                   const std::map<std::string, std::string>& tagIds,
                                   const synth::MemberBatch& batch, int yieldEvery) {
    int written = 0;
    for (const Json& member : batch) {
        // Pauses before a member, never before the first: with yieldEvery 5 and 12 members, before
        // the 6th and the 11th. Zero turns the pauses off.
        if (yieldEvery > 0 && written > 0 && written % yieldEvery == 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++written;
        // `at` throws when a member has no id, which ends the batch with the earlier members
        // already written.
        const std::string id = member.at("id").get<std::string>();
        Json props = Json::object();
        for (const auto& [key, value] : member.items()) {
            // The id becomes the node's own id and the tags become edges, so neither is repeated
            // in the properties.
            if (key != "id" && key != "tagSlugs") props[key] = value;
        }
        co_await writeNode(recorder, store, GraphNode(id, NodeType::Member, std::move(props)));
        // Edge ids are built from both endpoints, so the same pair always yields the same id.
        co_await writeEdge(recorder, store, "edge_sys_" + systemNodeId + "_" + id, systemNodeId, id,
                           EdgeType::HasMember);
        const auto tags = member.find("tagSlugs");
        if (tags == member.end() || !tags->is_array()) continue;
        for (const Json& tag : *tags) {
            if (!tag.is_string()) continue;
            const auto found = tagIds.find(tag.get<std::string>());
            // A tag without a node in this system is skipped, so no edge points at a missing node.
            if (found == tagIds.end()) continue;
            co_await writeEdge(recorder, store, "edge_tag_" + id + "_" + found->second, id,
                               found->second, EdgeType::TaggedWith);
        }
    }
}

// Answers the address once the first batch is in, or none when the registry refuses the system.
// The container is also used by the background writer, so it must outlive that and not just this
// task.
QCoro::Task<std::optional<willow::WillowAddress>> createFromSeedColor(
    state::Container& container, graph::Argb seed, std::optional<GenerationTheme> themeOverride) {
    // 1. and 2.: theme, accent and the 24-bit seed.
    const ThemeInference inferred = inferThemeFromColor(seed);
    const GenerationTheme theme = themeOverride.value_or(inferred.theme);
    const graph::Argb accent = inferred.accent;
    const synth::SeedColour colour{channel(seed, 16), channel(seed, 8), channel(seed, 0)};
    // The seed is the picked colour itself, before any clamping, with alpha left out.
    const uint32_t seedValue = colour.rgb();
    // 3. The seed code and its phrase.
    synth::SeedCode code = synth::SeedCode::forGenerated(
        theme, synth::SeedColour{channel(accent, 16), channel(accent, 8), channel(accent, 0)},
        static_cast<uint32_t>(synth::MemberStreamGenerator::kMemberCount));
    // Replaces the code's seed with the value the generator is given below. It has to happen
    // before phrase() and fullCode() are called, so that both describe the changed code.
    code.seed = seedValue;
    const std::string phrase = code.phrase();
    const std::string fullCode = code.fullCode();

    auto c = std::make_shared<Creation>();
    c->registry = container.read(systems::systemRegistryProvider);
    c->deviceIds = container.read(systems::deviceIdentityProvider);
    c->clock = container.read(systems::clockProvider);
    c->recorder = std::make_unique<graph::AtomRecorder>(*c->deviceIds, *c->clock);
    c->store = graph::makeSystemStore();

    // 4. The system node.
    c->systemNodeId = "system_" + std::to_string(QDateTime::currentMSecsSinceEpoch() * 1000 +
                                                 QRandomGenerator::global()->bounded(1000));
    Json props = Json::object();
    props["username"] = phrase;
    props["desc"] = "";
    props["color"] = hexOf(accent);
    props["avatarUrl"] = "";
    props["avatarUuid"] = "";
    props["localAvatarPath"] = "";
    props["tambrelSystemId"] = graph::newUuidV4();
    props["kind"] = std::string(graph::nameOf(kindForTheme(theme)));
    props["mode"] = std::string(graph::nameOf(graph::SystemMode::Collectathon));
    props["cutePhrase"] = phrase;
    props["seedFullCode"] = fullCode;
    // The system node goes in before the registry entry is built, since that is built from the
    // store.
    co_await writeNode(*c->recorder, *c->store,
                       GraphNode(c->systemNodeId, NodeType::System, std::move(props)));

    // 5. to 7.: registered under a new communal address and made active.
    auto minting = newGeneratedSystemAddress(container);
    c->address = co_await std::move(minting);
    const systems::SystemRegistryEntry entry =
        systems::buildSystemRegistryEntry(c->address, *c->store, std::nullopt)
            .copyWith({.name = phrase,
                       .cutePhrase = phrase,
                       .memberCount = 0,
                       .kind = kindForTheme(theme),
                       .mode = graph::SystemMode::Collectathon,
                       .accentColor = accent | 0xFF000000u});
    // A refusal ends the creation here, before any tag or member is written; the store goes away
    // with the Creation object.
    if (!c->registry->load(c->address, c->store, entry)) co_return std::nullopt;
    c->registry->setActive(c->address);
    systems::bumpGraphPersistenceVersion(container);

    // 8. The system's tags.
    c->generator =
        std::make_unique<synth::MemberStreamGenerator>(seedValue, theme, c->systemNodeId);
    // Tag nodes are written before the first batch, because applyMemberBatch finds their ids only
    // through the map filled here.
    for (const std::string& tag : c->generator->systemTags()) {
        const std::string tagId = "tag_" + c->systemNodeId + "_" + sanitizeTagKey(tag);
        Json tagProps = Json::object();
        tagProps["name"] = tag;
        tagProps["color"] = "";
        co_await writeNode(*c->recorder, *c->store,
                           GraphNode(tagId, NodeType::Tag, std::move(tagProps)));
        // Keyed by the tag's original text, which is what the members' tag lists are looked up by;
        // the sanitized form is used only in the node id.
        c->tagIds.emplace(tag, tagId);
    }

    // 9. The first batch now, the others in the background.
    c->stream.emplace(c->generator->streamMemberBatches());
    // Passes 0 to write the first batch without timed pauses, so the caller gets a system that
    // already has members.
    if (auto first = c->stream->next()) co_await applyAndCount(container, *c, *first, 0);
    const willow::WillowAddress address = c->address;
    // The writer holds its own share of the Creation object, so store, recorder and stream live on
    // after this task has returned.
    startDetached(writeRemainingBatches(container, c), "devmode", "writing generated members");
    co_return address;
}

}  // namespace tambrel::devmode
