/*
 * Turns a small JSON text built into the program into an ExampleSystem and hands out one parsed
 * result per container. loadExampleSystem reads a provider that runs parseExampleSystem on the
 * embedded text and gives null when that throws FormatError. Structural errors, such as a member
 * without a text id, end the parse, while optional fields that are missing or of another type take
 * defaults. A colour that cannot be read leaves the member without one and does not fail the
 * parse.
 */
#include "onboarding/example_system.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "core/errors.h"
#include "core/json.h"
#include "core/state/state_container.h"

namespace tambrel::onboarding {

namespace {

// The example system's asset. Kept in the program rather than beside it, so the first screen of
// a fresh install never depends on a file that a package may have left out.
constexpr std::string_view kExamplers = R"json({
  "system": {"name": "The Examplers"},
  "members": [
    {"id": "ex-rowan", "name": "Rowan", "color": "#4F9DDE"},
    {"id": "ex-juniper", "name": "Juniper", "color": "#7BC47F"},
    {"id": "ex-sable", "name": "Sable", "color": "#9B6FD1"},
    {"id": "ex-marlow", "name": "Marlow", "color": "#E58A4E"},
    {"id": "ex-wren", "name": "Wren", "color": "#D9637C"},
    {"id": "ex-tamsin", "name": "Tamsin", "color": "#3FB8AF"}
  ],
  "frontHistory": [
    {"isLive": true, "memberIds": ["ex-rowan", "ex-wren"]}
  ]
})json";

// A value of another type counts as missing: a name of 7 read with the fallback "?" gives "?".
std::string textOr(const Json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace

std::optional<uint32_t> parseExampleColor(std::string_view text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return c != '#'; });
    uint64_t value = 0;
    const char* last = digits.data() + digits.size();
    // from_chars reports success once it has read at least one digit and stops at the first
    // character that does not fit. "12 34" yields 0x12 with end at the blank, so only the
    // comparison with last rejects it.
    const auto [end, error] = std::from_chars(digits.data(), last, value, 16);
    // Empty, not hexadecimal throughout, or beyond 64 bits: no colour.
    if (digits.empty() || error != std::errc() || end != last) return std::nullopt;
    // "#FF112233" is read as 0xFF112233, and the mask leaves 0x112233.
    return static_cast<uint32_t>(value & 0xFFFFFFu);
}

ExampleSystem parseExampleSystem(std::string_view json) {
    const Json root = parseJson(json);
    if (!root.is_object()) throw FormatError("the example system is not a JSON object");
    ExampleSystem out;
    if (const auto system = root.find("system"); system != root.end() && system->is_object()) {
        out.name = textOr(*system, "name", "System");
        out.avatarUrl = textOr(*system, "avatarUrl", "");
    }
    if (const auto members = root.find("members"); members != root.end() && members->is_array()) {
        for (const auto& entry : *members) {
            // For an entry that is no object, id is only a placeholder. The order of the tests
            // below keeps it from being dereferenced unless it points at a real element.
            const auto id = entry.is_object() ? entry.find("id") : entry.end();
            if (!entry.is_object() || id == entry.end() || !id->is_string()) {
                throw FormatError("an example member has no id");
            }
            ExampleMember member;
            member.id = id->get<std::string>();
            member.name = textOr(entry, "name", "?");
            if (const auto color = entry.find("color");
                color != entry.end() && color->is_string()) {
                member.color = parseExampleColor(color->get<std::string>());
            }
            member.avatarUrl = textOr(entry, "avatarUrl", "");
            out.members.push_back(std::move(member));
        }
    }
    if (const auto history = root.find("frontHistory");
        history != root.end() && history->is_array()) {
        for (const auto& entry : *history) {
            if (!entry.is_object()) throw FormatError("an example front entry is not an object");
            const auto live = entry.find("isLive");
            // Only the JSON value true counts as live; a missing flag or the text "true" skips the
            // entry.
            if (live == entry.end() || *live != true) continue;
            if (const auto ids = entry.find("memberIds"); ids != entry.end() && ids->is_array()) {
                for (const auto& id : *ids) {
                    // Ids that are not text are skipped and repeated ones collapse in the set.
                    // They are not compared with the member list, so an id without a member is
                    // kept.
                    if (id.is_string()) out.liveMemberIds.insert(id.get<std::string>());
                }
            }
            // The first live entry ends the search even when it has no memberIds, and entries
            // after it are not checked at all.
            break;
        }
    }
    return out;
}

namespace {

// Held by the container that runs the window, so the asset is parsed once per run and a test's
// container never sees another's.
const state::Provider<std::shared_ptr<const ExampleSystem>> exampleSystemProvider{
    "exampleSystemProvider", [](state::Ref&) -> std::shared_ptr<const ExampleSystem> {
        try {
            return std::make_shared<const ExampleSystem>(parseExampleSystem(kExamplers));
        } catch (const FormatError&) {
            return nullptr;
        }
    }};

}  // namespace

std::shared_ptr<const ExampleSystem> loadExampleSystem(state::Container& container) {
    return container.read(exampleSystemProvider);
}

}  // namespace tambrel::onboarding
