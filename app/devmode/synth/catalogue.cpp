/*
 * Holds the fixed character tables of the generator and answers questions about them: which card a
 * name has, how rare it is, which names a theme can draw and which art a slug or collectible id
 * stands for. Names are matched exactly as written in the tables, while art is matched by slug, so
 * slugify is the bridge from one to the other. Collectible ids pass through parseCollectibleId,
 * and the other id functions only unpack its result. The tables are constant after start-up, so
 * the lookups share no changing state.
 */
#include "devmode/synth/catalogue.h"

#include <QtCore/QString>
#include <algorithm>
#include <cctype>
#include <limits>

namespace tambrel::synth {

namespace {

// Game characters, by era; within an era by tier. Names are the project's own.
const std::vector<GameCharacterCard> kGameCharacters = {
    {"Aster Ashgrove", TouhouEra::WindowsEra1, TouhouRole::PlayableLead, Rarity::Common},
    {"Hollis Lanternfield", TouhouEra::WindowsEra1, TouhouRole::PlayableLead, Rarity::Common},
    {"Orla Willowisp", TouhouEra::WindowsEra1, TouhouRole::PlayableLead, Rarity::Uncommon},
    {"Vesper Jadebrook", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Delphine Emberly", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Kit Pebblemoor", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Sorrel Cinderwick", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Ambrin Nettlefield", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Hesper Ironleaf", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Dorian Thistledown", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Kestrel Gildenrye", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Rowan Brightwater", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Zinnia Mossgate", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Greer Yewbarrow", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Nell Kindlemoss", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Vale Fernhollow", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Dace Quarrystone", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Kell Dawnmantle", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Garrow Owlcombe", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Noor Juniperwood", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Ulla Underhill", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Corin Hearthstone", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Juniper Coldbrook", TouhouEra::WindowsEra1, TouhouRole::StageBoss, Rarity::Rare},
    {"Rue Northwind", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Zephyr Amberfell", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Gilly Larkspire", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Calla Greymantle", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Jory Reedmarsh", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Quill Eastmoor", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Yarrow Pinefold", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Fable Kettlewell", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Merrit Vellumcroft", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Uncommon},
    {"Umber Inkwater", TouhouEra::WindowsEra2, TouhouRole::Midboss, Rarity::Uncommon},
    {"Cressa Dunmere", TouhouEra::WindowsEra2, TouhouRole::Midboss, Rarity::Uncommon},
    {"Jessamy Oakhearth", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Fenna Bramblecote", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Maren Millbrook", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Tamsin Hallowmere", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Brisa Silverbough", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Iona Foxglade", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Perrin Ashgrove", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Yenna Lanternfield", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Fallow Willowisp", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Bryn Jadebrook", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Ilse Emberly", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Pell Pebblemoor", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Wren Cinderwick", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Emrys Nettlefield", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Rare},
    {"Lark Ironleaf", TouhouEra::WindowsEra2, TouhouRole::StageBoss, Rarity::Epic},
    {"Tove Thistledown", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Uncommon},
    {"Bex Gildenrye", TouhouEra::WindowsEra3, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Ivo Brightwater", TouhouEra::WindowsEra3, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Elwin Mossgate", TouhouEra::WindowsEra3, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Linnet Yewbarrow", TouhouEra::WindowsEra3, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Saffi Kindlemoss", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Alder Fernhollow", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Halcy Quarrystone", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Odile Dawnmantle", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Willa Owlcombe", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Elsin Juniperwood", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Aster Vellumcroft", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Hollis Inkwater", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Orla Dunmere", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Vesper Oakhearth", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Delphine Bramblecote", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Rare},
    {"Kit Millbrook", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Sorrel Hallowmere", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Ambrin Silverbough", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Hesper Foxglade", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Dorian Ashgrove", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Kestrel Lanternfield", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Rowan Willowisp", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Zinnia Jadebrook", TouhouEra::WindowsEra3, TouhouRole::Midboss, Rarity::Rare},
    {"Greer Emberly", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Epic},
    {"Nell Pebblemoor", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Epic},
    {"Vale Cinderwick", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Epic},
    {"Dace Nettlefield", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Epic},
    {"Kell Ironleaf", TouhouEra::WindowsEra3, TouhouRole::StageBoss, Rarity::Epic},
    {"Garrow Thistledown", TouhouEra::Print, TouhouRole::Midboss, Rarity::Rare},
    {"Noor Gildenrye", TouhouEra::Print, TouhouRole::StageBoss, Rarity::Epic},
    {"Ulla Brightwater", TouhouEra::Print, TouhouRole::StageBoss, Rarity::Epic},
    {"Corin Mossgate", TouhouEra::Print, TouhouRole::StageBoss, Rarity::Epic},
    {"Juniper Yewbarrow", TouhouEra::Print, TouhouRole::StageBoss, Rarity::Epic},
    {"Rue Kindlemoss", TouhouEra::Print, TouhouRole::Midboss, Rarity::Epic},
    {"Zephyr Fernhollow", TouhouEra::Print, TouhouRole::Midboss, Rarity::Epic},
    {"Gilly Quarrystone", TouhouEra::Print, TouhouRole::Midboss, Rarity::Legendary},
    {"Calla Dawnmantle", TouhouEra::Print, TouhouRole::Midboss, Rarity::Legendary},
    {"Jory Owlcombe", TouhouEra::Print, TouhouRole::Midboss, Rarity::Legendary},
    {"Quill Juniperwood", TouhouEra::Print, TouhouRole::Midboss, Rarity::Legendary},
    {"Yarrow Underhill", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Fable Hearthstone", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Merrit Coldbrook", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Umber Northwind", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Cressa Amberfell", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Jessamy Larkspire", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Fenna Greymantle", TouhouEra::Print, TouhouRole::ExtraBoss, Rarity::Legendary},
    {"Maren Reedmarsh", TouhouEra::Print, TouhouRole::Supporting, Rarity::Legendary},
    {"Tamsin Eastmoor", TouhouEra::Print, TouhouRole::Supporting, Rarity::Legendary},
    {"Brisa Pinefold", TouhouEra::Print, TouhouRole::Supporting, Rarity::Legendary},
    {"Iona Kettlewell", TouhouEra::Print, TouhouRole::Supporting, Rarity::Legendary},
    {"Perrin Vellumcroft", TouhouEra::Print, TouhouRole::Supporting, Rarity::Legendary},
    {"Yenna Inkwater", TouhouEra::Print, TouhouRole::Supporting, Rarity::Legendary},
    {"Fallow Dunmere", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Bryn Oakhearth", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Ilse Bramblecote", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Pell Millbrook", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Rare},
    {"Wren Hallowmere", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Rare},
    {"Emrys Silverbough", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Rare},
    {"Lark Foxglade", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Rare},
    {"Tove Ashgrove", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Epic},
    {"Bex Lanternfield", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Epic},
    {"Ivo Willowisp", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Epic},
    {"Elwin Jadebrook", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Epic},
    {"Linnet Emberly", TouhouEra::Modern, TouhouRole::ExtraBoss, Rarity::Epic},
    {"Saffi Pebblemoor", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Epic},
    {"Alder Cinderwick", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Epic},
    {"Halcy Nettlefield", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Epic},
    {"Odile Ironleaf", TouhouEra::Modern, TouhouRole::Supporting, Rarity::Epic},
    {"Willa Thistledown", TouhouEra::Modern, TouhouRole::StageBoss, Rarity::Mythic},
    {"Elsin Gildenrye", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Aster Coldbrook", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Hollis Northwind", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Orla Amberfell", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Vesper Larkspire", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Delphine Greymantle", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Kit Reedmarsh", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Sorrel Eastmoor", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Ambrin Pinefold", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Hesper Kettlewell", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Dorian Vellumcroft", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Kestrel Inkwater", TouhouEra::Pc98, TouhouRole::Supporting, Rarity::Legendary},
    {"Rowan Dunmere", TouhouEra::Pc98, TouhouRole::PrintOnly, Rarity::Legendary},
    {"Zinnia Oakhearth", TouhouEra::Pc98, TouhouRole::PrintOnly, Rarity::Legendary},
    {"Greer Bramblecote", TouhouEra::Fighting, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Nell Millbrook", TouhouEra::Fighting, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Vale Hallowmere", TouhouEra::Fighting, TouhouRole::ExtraBoss, Rarity::Uncommon},
    {"Dace Silverbough", TouhouEra::Fighting, TouhouRole::Phantasm, Rarity::Uncommon},
    {"Kell Foxglade", TouhouEra::Fighting, TouhouRole::Supporting, Rarity::Epic},
    {"Garrow Ashgrove", TouhouEra::Fighting, TouhouRole::Supporting, Rarity::Epic},
    {"Noor Lanternfield", TouhouEra::Fighting, TouhouRole::PrintOnly, Rarity::Epic},
    {"Ulla Willowisp", TouhouEra::Fighting, TouhouRole::PrintOnly, Rarity::Epic},
    {"Corin Jadebrook", TouhouEra::Fighting, TouhouRole::PrintOnly, Rarity::Epic},
    {"Juniper Emberly", TouhouEra::Fighting, TouhouRole::StageBoss, Rarity::Mythic},
};

// Singers: the vocalists of each voice line, then the producers.
const std::vector<SingerCard> kSingers = {
    {"Lira Sol", VocaloidVendor::Brightwave, VocaloidRole::Vocalist, Rarity::Common},
    {"Mika Tenor", VocaloidVendor::Brightwave, VocaloidRole::Vocalist, Rarity::Uncommon},
    {"Ovia Chime", VocaloidVendor::Brightwave, VocaloidRole::Vocalist, Rarity::Uncommon},
    {"Seren Halo", VocaloidVendor::Brightwave, VocaloidRole::Vocalist, Rarity::Uncommon},
    {"Tessa Reed", VocaloidVendor::Brightwave, VocaloidRole::Vocalist, Rarity::Rare},
    {"Anya Brightwell", VocaloidVendor::Brightwave, VocaloidRole::Vocalist, Rarity::Rare},
    {"Coro Lumen", VocaloidVendor::LumenTone, VocaloidRole::Vocalist, Rarity::Rare},
    {"Dela Verse", VocaloidVendor::LumenTone, VocaloidRole::Vocalist, Rarity::Rare},
    {"Echo Marlow", VocaloidVendor::LumenTone, VocaloidRole::Vocalist, Rarity::Epic},
    {"Fay Cadence", VocaloidVendor::LumenTone, VocaloidRole::Vocalist, Rarity::Epic},
    {"Gala Rune", VocaloidVendor::LumenTone, VocaloidRole::Vocalist, Rarity::Epic},
    {"Hana Lilt", VocaloidVendor::CinderVox, VocaloidRole::Vocalist, Rarity::Epic},
    {"Iris Tempo", VocaloidVendor::CinderVox, VocaloidRole::Vocalist, Rarity::Epic},
    {"Jun Aria", VocaloidVendor::CinderVox, VocaloidRole::Vocalist, Rarity::Epic},
    {"Kaia Strand", VocaloidVendor::CinderVox, VocaloidRole::Vocalist, Rarity::Legendary},
    {"Luma Vale", VocaloidVendor::CinderVox, VocaloidRole::Vocalist, Rarity::Legendary},
    {"Mira Solace", VocaloidVendor::HarborSound, VocaloidRole::Vocalist, Rarity::Uncommon},
    {"Nadi Crest", VocaloidVendor::HarborSound, VocaloidRole::Vocalist, Rarity::Uncommon},
    {"Opal Quaver", VocaloidVendor::HarborSound, VocaloidRole::Vocalist, Rarity::Rare},
    {"Pia Lantern", VocaloidVendor::HarborSound, VocaloidRole::Vocalist, Rarity::Rare},
    {"Rhea Motet", VocaloidVendor::QuillVoice, VocaloidRole::Vocalist, Rarity::Rare},
    {"Suri Glass", VocaloidVendor::QuillVoice, VocaloidRole::Vocalist, Rarity::Epic},
    {"Arden Loop", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Rare},
    {"Basil Octave", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Rare},
    {"Cato Wires", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Rare},
    {"Dex Fader", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Epic},
    {"Emil Stems", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Epic},
    {"Fenn Mixdown", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Epic},
    {"Gus Tapehiss", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Epic},
    {"Hal Sampler", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Legendary},
    {"Ike Metronome", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Legendary},
    {"Jem Patchbay", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Legendary},
    {"Kip Waveform", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Legendary},
    {"Lou Overdub", VocaloidVendor::ProducerArchetype, VocaloidRole::Producer, Rarity::Legendary},
};

// Belongs to neither table, yet buildRarityPools adds it for every theme. rarityOfCharacter and
// buildRarityPools write Rarity::Mythic themselves and do not read the rarity given here, so a new
// tier has to be set in all three places. The slug of this name, lantern_warden, is also listed
// among the plush slugs and must follow a rename.
const SpecialCard kSpecial{"Lantern Warden", Rarity::Mythic};

// Every game character but six has named art.
const std::vector<std::string_view> kNamedSlugs = {
    "aster_ashgrove",     "hollis_lanternfield",  "orla_willowisp",    "vesper_jadebrook",
    "delphine_emberly",   "kit_pebblemoor",       "sorrel_cinderwick", "hesper_ironleaf",
    "dorian_thistledown", "kestrel_gildenrye",    "rowan_brightwater", "zinnia_mossgate",
    "greer_yewbarrow",    "nell_kindlemoss",      "vale_fernhollow",   "dace_quarrystone",
    "kell_dawnmantle",    "garrow_owlcombe",      "noor_juniperwood",  "ulla_underhill",
    "corin_hearthstone",  "juniper_coldbrook",    "rue_northwind",     "zephyr_amberfell",
    "gilly_larkspire",    "calla_greymantle",     "jory_reedmarsh",    "quill_eastmoor",
    "yarrow_pinefold",    "fable_kettlewell",     "umber_inkwater",    "cressa_dunmere",
    "jessamy_oakhearth",  "fenna_bramblecote",    "maren_millbrook",   "tamsin_hallowmere",
    "brisa_silverbough",  "iona_foxglade",        "perrin_ashgrove",   "yenna_lanternfield",
    "fallow_willowisp",   "bryn_jadebrook",       "ilse_emberly",      "pell_pebblemoor",
    "wren_cinderwick",    "emrys_nettlefield",    "lark_ironleaf",     "tove_thistledown",
    "bex_gildenrye",      "ivo_brightwater",      "elwin_mossgate",    "linnet_yewbarrow",
    "saffi_kindlemoss",   "alder_fernhollow",     "halcy_quarrystone", "odile_dawnmantle",
    "elsin_juniperwood",  "aster_vellumcroft",    "hollis_inkwater",   "orla_dunmere",
    "vesper_oakhearth",   "delphine_bramblecote", "kit_millbrook",     "sorrel_hallowmere",
    "ambrin_silverbough", "hesper_foxglade",      "dorian_ashgrove",   "kestrel_lanternfield",
    "rowan_willowisp",    "zinnia_jadebrook",     "greer_emberly",     "nell_pebblemoor",
    "vale_cinderwick",    "dace_nettlefield",     "kell_ironleaf",     "garrow_thistledown",
    "noor_gildenrye",     "ulla_brightwater",     "corin_mossgate",    "juniper_yewbarrow",
    "rue_kindlemoss",     "zephyr_fernhollow",    "gilly_quarrystone", "calla_dawnmantle",
    "jory_owlcombe",      "yarrow_underhill",     "fable_hearthstone", "merrit_coldbrook",
    "umber_northwind",    "cressa_amberfell",     "jessamy_larkspire", "fenna_greymantle",
    "maren_reedmarsh",    "tamsin_eastmoor",      "brisa_pinefold",    "iona_kettlewell",
    "perrin_vellumcroft", "yenna_inkwater",       "fallow_dunmere",    "bryn_oakhearth",
    "ilse_bramblecote",   "pell_millbrook",       "wren_hallowmere",   "emrys_silverbough",
    "lark_foxglade",      "tove_ashgrove",        "bex_lanternfield",  "ivo_willowisp",
    "linnet_emberly",     "saffi_pebblemoor",     "alder_cinderwick",  "halcy_nettlefield",
    "odile_ironleaf",     "willa_thistledown",    "elsin_gildenrye",   "aster_coldbrook",
    "hollis_northwind",   "orla_amberfell",       "vesper_larkspire",  "delphine_greymantle",
    "kit_reedmarsh",      "sorrel_eastmoor",      "ambrin_pinefold",   "hesper_kettlewell",
    "dorian_vellumcroft", "kestrel_inkwater",     "rowan_dunmere",     "zinnia_oakhearth",
    "greer_bramblecote",  "nell_millbrook",       "vale_hallowmere",   "dace_silverbough",
    "kell_foxglade",      "garrow_ashgrove",      "noor_lanternfield", "corin_jadebrook",
    "juniper_emberly",
};

// Characters with plush art: 24 game characters, the special entry and two singers.
const std::vector<std::string_view> kPlushSlugs = {
    "aster_ashgrove",   "sorrel_cinderwick",  "zinnia_mossgate",   "garrow_owlcombe",
    "zephyr_amberfell", "fable_kettlewell",   "maren_millbrook",   "fallow_willowisp",
    "lark_ironleaf",    "saffi_kindlemoss",   "aster_vellumcroft", "sorrel_hallowmere",
    "zinnia_jadebrook", "garrow_thistledown", "zephyr_fernhollow", "fable_hearthstone",
    "maren_reedmarsh",  "fallow_dunmere",     "lark_foxglade",     "saffi_pebblemoor",
    "aster_coldbrook",  "sorrel_eastmoor",    "zinnia_oakhearth",  "garrow_ashgrove",
    "lantern_warden",   "lira_sol",           "coro_lumen",
};

// The tables hold a few dozen to some hundred rows; the card faces and art painters look in them
// for each card they draw, and a scan of that many names costs less than a hash index kept alive
// beside them.
template <typename Card>
const Card* lookupIn(const std::vector<Card>& cards, std::string_view name) {
    // Compares whole names, case included. If a name were listed twice, the first row would win
    // and the second could never be found.
    const auto it = std::find_if(cards.begin(), cards.end(),
                                 [name](const Card& card) { return card.name == name; });
    // The pointer goes straight into the table. It stays valid for the life of the program because
    // the vectors are constant and never grow; a table that could be changed at run time would
    // break callers that keep it.
    return it == cards.end() ? nullptr : &*it;
}

// Expects a finished slug such as "kit_pebblemoor"; a display name like "Kit Pebblemoor" matches
// nothing. The order of the slug lists has no effect on the answer.
bool holds(const std::vector<std::string_view>& slugs, std::string_view slug) {
    return std::find(slugs.begin(), slugs.end(), slug) != slugs.end();
}

// The result is an unsigned 32-bit number, so widening it to int64_t below gives a value from 0 to
// 4294967295, never a negative one. Ids that fall back to the hash depend on it, so a different
// hash would change their numbers.
uint32_t fnv1a(std::string_view text) { return synthHash(text); }

// Reads the whole text as a signed base-32 number with the digits 0-9 and a-v in either case,
// ignoring blanks at both ends. For " -1A " the blanks go, the sign is noted, "1" gives -1 and "A"
// gives -1 * 32 - 10 = -42. Empty text, a lone sign, any other character and a value outside 64
// bits all give nullopt, and there is no partial result: "1a_" fails as a whole.
std::optional<int64_t> readBase32Integer(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which the bytes of
    // non-ASCII UTF-8 text become where char is signed.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // One sign at most is taken, and only at the front. A second sign, or a blank between sign and
    // digits, reaches the digit loop and is rejected there.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Checked after the sign is removed, so that "+" and "-" fail too instead of reading as 0.
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, so that the smallest 64-bit value fits.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Stays zero or below throughout the loop; the sign is settled only at the end.
    int64_t value = 0;
    for (const char raw : text) {
        // Lowercasing first lets one range cover both cases. The letters w to z lie outside the 32
        // digits and end the parse, as do underscores.
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'v') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Tests before multiplying, since signed overflow is undefined. The step needs value * 32
        // - digit >= kMin, and division truncating toward zero rounds this negative bound up,
        // which is exactly the smallest value allowed. With value at kMin / 32, a digit 0 still
        // passes and lands on kMin, while a digit 1 is refused.
        if (value < (kMin + digit) / 32) return std::nullopt;
        value = value * 32 - digit;
    }
    if (!negative) {
        // The range has one more negative value than positive ones, so kMin cannot be negated. "8"
        // followed by twelve zeros is 2 to the power 63 and fails here, but with a minus sign in
        // front it is accepted.
        if (value == kMin) return std::nullopt;
        return -value;
    }
    return value;
}

}  // namespace

// The enum value is used directly as the array index, in this and the other nameOf overloads. The
// strings must therefore stand in enumerator order, counted from zero, and a new enumerator needs
// its string at the same position, or the read goes past the end. The returned view points at a
// string literal and never expires.
std::string_view nameOf(GenerationTheme v) {
    static constexpr std::string_view kNames[] = {"gensokyoForge", "vocaloidFields", "orchard"};
    return kNames[static_cast<size_t>(v)];
}
std::string_view nameOf(TouhouEra v) {
    static constexpr std::string_view kNames[] = {
        "windowsEra1", "windowsEra2", "windowsEra3", "print", "modern", "pc98", "fighting"};
    return kNames[static_cast<size_t>(v)];
}
std::string_view nameOf(TouhouRole v) {
    static constexpr std::string_view kNames[] = {
        "playableLead", "stageBoss", "midboss", "extraBoss", "phantasm", "supporting", "printOnly"};
    return kNames[static_cast<size_t>(v)];
}
// The producer entry comes first here although the producers stand last in kSingers: the position
// follows the enum, not the table.
std::string_view nameOf(VocaloidVendor v) {
    static constexpr std::string_view kNames[] = {"producerArchetype", "brightwave",  "lumenTone",
                                                  "cinderVox",         "harborSound", "quillVoice"};
    return kNames[static_cast<size_t>(v)];
}
std::string_view nameOf(VocaloidRole v) {
    static constexpr std::string_view kNames[] = {"vocalist", "producer"};
    return kNames[static_cast<size_t>(v)];
}

// Hands out the table itself, not a copy. It is filled during static initialisation, so a static
// initialiser in another source file cannot count on finding it ready.
const std::vector<GameCharacterCard>& gameCharacterCards() { return kGameCharacters; }

// Returns nullptr for a name that is not a singer, including game characters and the special card;
// the two lookups below split the names in the same way.
const SingerCard* lookupSingerCard(std::string_view name) { return lookupIn(kSingers, name); }
const GameCharacterCard* lookupGameCharacterCard(std::string_view name) {
    return lookupIn(kGameCharacters, name);
}
const SpecialCard* lookupSpecialCard(std::string_view name) {
    return name == kSpecial.name ? &kSpecial : nullptr;
}

// Goes through the special card, the game characters and then the singers, and takes the first
// hit, whatever theme is in use. "Lira Sol" misses the first two and gets Common from the singer
// table.
Rarity rarityOfCharacter(std::string_view name) {
    if (lookupSpecialCard(name)) return Rarity::Mythic;
    if (const auto* card = lookupGameCharacterCard(name)) return card->rarity;
    if (const auto* card = lookupSingerCard(name)) return card->rarity;
    // An unknown or empty name counts as Epic, so a caller cannot tell from the result whether the
    // name exists. Use the lookup functions for that.
    return Rarity::Epic;
}

// Maps a roll, meant to lie in [0, 1), to a rarity by finding the first upper bound above it. A
// roll of 0.97 passes 0.6, 0.85 and 0.95, stops at 0.99 and gives the rarity numbered 3. Negative
// rolls give the rarity numbered 0.
Rarity rarityForRoll(double x) {
    // These are running totals, not single chances, and must rise. The shares are the gaps between
    // them: 60%, 25%, 10%, 4%, 0.99%, 0.0099% and 0.0001%. Changing one bound therefore changes
    // two shares. The entries follow the numeric order of Rarity, and a rarity added without a
    // bound would get 0.0 here, which no roll could ever satisfy at that position.
    static constexpr double kThresholds[kRarityCount] = {0.6,    0.85,     0.95, 0.99,
                                                         0.9999, 0.999999, 1.0};
    for (size_t i = 0; i < kRarityCount; ++i) {
        // The comparison is strict, so a roll equal to a bound belongs to the next rarity: exactly
        // 0.6 gives number 1, not number 0.
        if (x < kThresholds[i]) return static_cast<Rarity>(i);
    }
    return Rarity::Mythic;  // 1 or more, or not a number
}

// Joins the pools one after another in their stored order, keeping the order inside each. Empty
// pools add nothing, duplicates are not removed, and the caller gets copies that do not depend on
// this object.
std::vector<std::string> RarityPools::allNames() const {
    std::vector<std::string> out;
    for (const auto& p : m_pools) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Sorts the names of one theme into pools by the rarity on their cards. Only VocaloidFields uses
// the singers; every other theme, orchard included, falls into the branch for the game characters.
// Names are handed over in table order, so moving a row changes the order in which they are
// appended.
RarityPools buildRarityPools(GenerationTheme theme) {
    RarityPools pools;
    if (theme == GenerationTheme::VocaloidFields) {
        for (const SingerCard& card : kSingers) pools.append(card.rarity, std::string(card.name));
    } else {
        for (const GameCharacterCard& card : kGameCharacters)
            pools.append(card.rarity, std::string(card.name));
    }
    // The special card comes last in every theme. No singer is Mythic, so for VocaloidFields this
    // line supplies the only name of that rarity; without it the Mythic pool would be empty there.
    pools.append(Rarity::Mythic, std::string(kSpecial.name));
    return pools;
}

// Turns a display name into the form used by the slug lists: lower-case ASCII letters and digits,
// with each run of anything else reduced to a single "_". "  Lira -- Sol!" becomes "lira_sol".
// Text without any ASCII letter or digit gives an empty string, which is in neither slug list.
std::string slugify(std::string_view text) {
    const QString lower =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    std::string out;
    bool gap = false;
    // Walks whole code points after Unicode lowercasing. A letter outside ASCII is not
    // transliterated but counts as a separator, so "Café Noir" gives "caf_noir".
    for (const char32_t point : lower.toStdU32String()) {
        if ((point >= U'0' && point <= U'9') || (point >= U'a' && point <= U'z')) {
            // The separator is written only once a following letter or digit turns up, which folds
            // a run into one "_". The check for empty output drops a run at the start.
            if (gap && !out.empty()) out += '_';
            gap = false;
            out += static_cast<char>(point);
        } else {
            gap = true;
        }
    }
    // A trailing run never wrote its "_", so nothing trails.
    return out;
}

// Takes the slug alone, without the collectible prefix. Singers and the special card are not in
// this list, even those that have plush art.
bool isNamedCollectibleSlug(std::string_view slug) { return holds(kNamedSlugs, slug); }
bool isPlushSlug(std::string_view slug) { return holds(kPlushSlugs, slug); }

// Only a missing prefix gives nullopt; anything after the prefix yields some id. The remainder is
// tried as nothing at all, as a listed slug, as a base-32 number and finally as text to hash.
// After the prefix, "aster_ashgrove" is a named id, "1a" is number 42, and "lira_sol", which is
// not a listed slug, becomes the number of its hash.
std::optional<CollectibleId> parseCollectibleId(std::string_view text) {
    if (!text.starts_with(kCollectiblePrefix)) return std::nullopt;
    const std::string_view rest = text.substr(kCollectiblePrefix.size());
    // The bare prefix is a valid id and means number 0.
    if (rest.empty()) return NumberedCollectibleId{0};
    // Must come before the number test. The slugs listed now all contain "_", which the number
    // reader rejects, but a one-word slug made only of the letters a to v would otherwise be read
    // as a number. The comparison respects case, unlike the digits.
    if (isNamedCollectibleSlug(rest)) return NamedCollectibleId{std::string(rest)};
    // The number may be negative, since the reader accepts a minus sign.
    if (const auto value = readBase32Integer(rest)) return NumberedCollectibleId{*value};
    // Reached by text with a character that is no digit and also by numbers too large for 64 bits.
    // The remainder is hashed as it stands, so blanks and upper case count here. Different texts
    // can share a hash, and a hash can equal a number written out in digits.
    return NumberedCollectibleId{static_cast<int64_t>(fnv1a(rest))};
}

// Gives every valid id a number, including the named ones, which use the hash of their slug. An
// unlisted slug with an underscore is hashed by parseCollectibleId in the same way, so adding it
// to the named list later leaves its number unchanged.
std::optional<int64_t> collectibleNumber(std::string_view text) {
    const auto id = parseCollectibleId(text);
    if (!id) return std::nullopt;
    if (const auto* named = std::get_if<NamedCollectibleId>(&*id))
        return static_cast<int64_t>(fnv1a(named->slug));
    // Relies on the id being either named or numbered; with a third alternative in the variant,
    // std::get would throw here.
    return std::get<NumberedCollectibleId>(*id).number;
}

// Gives the slug only for ids whose remainder is in the named list. A missing prefix and a
// numbered id both give nullopt, so the caller cannot tell them apart.
std::optional<std::string> namedCollectibleSlug(std::string_view id) {
    const auto parsed = parseCollectibleId(id);
    if (!parsed) return std::nullopt;
    // The slug is copied into the result, which matters because the parsed id is a local variable.
    if (const auto* named = std::get_if<NamedCollectibleId>(&*parsed)) return named->slug;
    return std::nullopt;
}

// Starts from a display name, not from an id, and returns its slug only if that slug is in the
// plush list. "Lira Sol" gives "lira_sol", though that is no named collectible, while "Hollis
// Lanternfield" gives nullopt although its slug is in the named list.
std::optional<std::string> namedCharacterSlugFor(std::string_view name) {
    std::string slug = slugify(name);
    if (isPlushSlug(slug)) return slug;
    return std::nullopt;
}

}  // namespace tambrel::synth
