#include "devmode/synth/synth_content.h"

#include "devmode/synth/synth_engine.h"

namespace tambrel::synth {

// The content is kept to what the engine's own steps read: members with an id, a catalogue
// base that is also their name, its rarity and the archived flag; a system record with its id
// and name; no tags or custom-field definitions, and nothing for coverage to patch.

Json generateTagTree(SynthesiserEngine&) { return Json::array(); }

Json generateSystemRecord(SynthesiserEngine& engine) {
    Json system = Json::object();
    system["id"] = synthId("system", {static_cast<int64_t>(engine.options().seed)});
    system["name"] = "Generated system";
    return system;
}

Json generateCustomFieldDefs(SynthesiserEngine&) { return Json::array(); }

Json generateMember(SynthesiserEngine& engine, const MemberContext& context) {
    SynthStream& random = engine.members();
    const std::string base = engine.cataloguePool().pickCharacter(random).value_or("Member");
    engine.drawnBases().insert(base);
    Json member = Json::object();
    member["id"] = synthId("member", {static_cast<int64_t>(engine.options().seed), context.index});
    member["name"] = base;
    member["base"] = base;
    member["rarity"] = std::string(graph::nameOf(rarityOfCharacter(base)));
    member["archived"] = random.nextDouble() < engine.options().archivedShare;
    return member;
}

std::vector<std::string> enforceCoverage(SynthesiserEngine&, Json&) { return {}; }

Json coverageReport(const Json&) { return Json::object(); }

}  // namespace tambrel::synth
