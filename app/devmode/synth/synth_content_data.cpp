/*
 * Supplies the fixed word lists, colours and text templates that a generator of made-up member
 * profiles draws from; it does no drawing or filling itself. The tables have internal linkage, so
 * callers reach them through the accessors at the end, which hand out const references or views.
 * Some lists have an accessor of their own, the placeholder pools are chosen by ProfileWord in
 * profilePool, and a few tables serve both routes. The texts are string literals, so a view of one
 * stays valid for the whole run. The vectors are filled during static initialisation, so a static
 * initialiser in another source file must not count on them being ready.
 */
#include "devmode/synth/synth_content_data.h"

#include <array>

namespace tambrel::synth {

namespace {

// Two digits each for red, green and blue, in lower case and with no alpha: "ffd700" is ff, d7 and
// 00. Inserting an entry shifts every later one and also changes the size, so the same draw would
// then give another colour.
const TextList kPalette = {
    "dc143c", "ffd700", "c0c0c0", "ff69b4", "a020f0", "b25aff", "ffb6d3", "7fff7f",
    "82e082", "a82828", "3aa9d0", "e53935", "9b1c1c", "ec407a", "b41e1e", "ce93d8",
    "f06292", "b1bbe0", "b71c1c", "e94560", "4caf50", "1565c0", "7e57c2", "5e35b1",
    "00897b", "ad1457", "388e3c", "424242", "6d4c41", "263238", "d84315", "ff7043",
    "ff8a65", "0d47a1", "ef6c00", "283593", "9c27b0", "d4af37", "9ccc65", "e91e63",
    "7e2dab", "ad7373", "40c4ff", "b0bec5", "fb8c00", "bf360c", "b0c4de", "f9a825"};

// One character on screen is several bytes in UTF-8: "★" is U+2605 and takes three. The size() of
// an entry therefore counts bytes, not symbols, and cutting an entry by length can leave an
// invalid sequence.
const TextList kSymbols = {"★", "☆", "✦", "✧", "✪", "✯", "✰", "◆", "◇", "▲", "△", "▼", "▽",
                           "●", "○", "◐", "◑", "◉", "◎", "■", "□", "▣", "▢", "♠", "♥", "♦",
                           "♣", "☯", "☾", "☀", "✿", "❀", "❄", "〇", "◯", "◌", "♀", "♂", "⚧"};

// The square brackets belong to the text of the last four entries and show up wherever an entry is
// used. Inside them stand labels that kTags also lists under "Faction".
const TextList kFormSuffixes = {
    "Spell Card", "Phantasmal", "Lunar Form", "Possessed", "Ascendant", "Awakened", "Sealed",
    "Released", "Drunken", "Sober", "Day Form", "Night Form", "Spring", "Summer", "Autumn",
    "Winter", "Final Boss", "Stage 6", "Extra", "Phantasm", "Last Word",
    // Title abbreviations of the cast's games, then factions of their setting.
    "LtH", "MwR", "AsV", "DbS", "HoG", "VoE", "SiF", "PoM", "[Forest of Magic]",
    "[Netherworld]", "[Lunar Capital]", "[Earth Spirits]"};

// The leading space is part of each mark, so adding one to a name needs no separator. The pronoun
// entry is known by its place, index 5, and its brackets are empty: the pronouns have to be put
// between them. A new decoration must therefore go before it, and code that relies on the index
// has to follow.
const TextList kDecorations = {"", " ☯", " ✦", " ★", " ◆", " ()"};

// Holds the same three texts as kPronounsWild with the first and last swapped. Since a draw goes
// by place, index 0 gives "any pronouns" here and "no pronouns" there, while index 1 is "ask
// first" in both.
const TextList kPronounsMixed = {"any pronouns", "ask first", "no pronouns"};
const TextList kPronounsWild = {"no pronouns", "ask first", "any pronouns"};
// Empty on purpose of the interface: the header promises an empty tame pool, so a caller must test
// for that before it picks an index.
const TextList kPronounsTame = {};

// The colours run through kPalette in its order and then start again: rows 0 to 47 match palette
// entries 0 to 47, and rows 48 and 49 reuse entries 0 and 1, "dc143c" and "ffd700". A colour
// therefore doesn't identify a name. A change to the palette isn't carried over, as the values are
// written out here. The rows aren't sorted by key, so a lookup by name has to scan them.
const std::vector<KeyedText> kGameColours = {
    {"Aster Ashgrove", "dc143c"},       {"Hollis Lanternfield", "ffd700"},
    {"Orla Willowisp", "c0c0c0"},       {"Vesper Jadebrook", "ff69b4"},
    {"Delphine Emberly", "a020f0"},     {"Kit Pebblemoor", "b25aff"},
    {"Sorrel Cinderwick", "ffb6d3"},    {"Ambrin Nettlefield", "7fff7f"},
    {"Hesper Ironleaf", "82e082"},      {"Dorian Thistledown", "a82828"},
    {"Kestrel Gildenrye", "3aa9d0"},    {"Rowan Brightwater", "e53935"},
    {"Zinnia Mossgate", "9b1c1c"},      {"Greer Yewbarrow", "ec407a"},
    {"Nell Kindlemoss", "b41e1e"},      {"Vale Fernhollow", "ce93d8"},
    {"Dace Quarrystone", "f06292"},     {"Kell Dawnmantle", "b1bbe0"},
    {"Garrow Owlcombe", "b71c1c"},      {"Noor Juniperwood", "e94560"},
    {"Ulla Underhill", "4caf50"},       {"Corin Hearthstone", "1565c0"},
    {"Juniper Coldbrook", "7e57c2"},    {"Rue Northwind", "5e35b1"},
    {"Zephyr Amberfell", "00897b"},     {"Gilly Larkspire", "ad1457"},
    {"Calla Greymantle", "388e3c"},     {"Jory Reedmarsh", "424242"},
    {"Quill Eastmoor", "6d4c41"},       {"Yarrow Pinefold", "263238"},
    {"Fable Kettlewell", "d84315"},     {"Merrit Vellumcroft", "ff7043"},
    {"Umber Inkwater", "ff8a65"},       {"Cressa Dunmere", "0d47a1"},
    {"Jessamy Oakhearth", "ef6c00"},    {"Fenna Bramblecote", "283593"},
    {"Maren Millbrook", "9c27b0"},      {"Tamsin Hallowmere", "d4af37"},
    {"Brisa Silverbough", "9ccc65"},    {"Iona Foxglade", "e91e63"},
    {"Perrin Ashgrove", "7e2dab"},      {"Yenna Lanternfield", "ad7373"},
    {"Fallow Willowisp", "40c4ff"},     {"Bryn Jadebrook", "b0bec5"},
    {"Ilse Emberly", "fb8c00"},         {"Pell Pebblemoor", "bf360c"},
    {"Wren Cinderwick", "b0c4de"},      {"Emrys Nettlefield", "f9a825"},
    {"Lark Ironleaf", "dc143c"},        {"Tove Thistledown", "ffd700"}};

// The keys include all eight producers of kProducerSongs, spelled the same way, so one name can be
// looked up in both tables. The last key is the text that largeScaleName returns. Renaming any of
// these means changing both places.
const std::vector<KeyedText> kVoiceColours = {
    {"Lira Sol", "39c5bb"},      {"Mika Tenor", "5cd8c9"},    {"Ovia Chime", "ff4d8b"},
    {"Seren Halo", "ff7fbf"},    {"Tessa Reed", "ffaa00"},    {"Anya Brightwell", "00d4ff"},
    {"Coro Lumen", "0066ff"},    {"Dela Verse", "8b5cf6"},    {"Echo Marlow", "a855f7"},
    {"Fay Cadence", "e879f9"},   {"Gala Rune", "ff5cad"},     {"Hana Lilt", "ff8b3d"},
    {"Iris Tempo", "22d3ee"},    {"Jun Aria", "14b8a6"},      {"Kaia Strand", "f43f5e"},
    {"Luma Vale", "fde047"},     {"Mira Solace", "84cc16"},   {"Nadi Crest", "0ea5e9"},
    {"Opal Quaver", "c084fc"},   {"Pia Lantern", "fb7185"},   {"Rhea Motet", "f59e0b"},
    {"Suri Glass", "67e8f9"},    {"Arden Loop", "6366f1"},    {"Basil Octave", "10b981"},
    {"Cato Wires", "ef4444"},    {"Dex Fader", "a3e635"},     {"Emil Stems", "38bdf8"},
    {"Fenn Mixdown", "d946ef"},  {"Gus Tapehiss", "f97316"},  {"Hal Sampler", "2dd4bf"},
    {"Ike Metronome", "818cf8"}, {"Jem Patchbay", "facc15"},  {"Kip Waveform", "4ade80"},
    {"Lou Overdub", "f472b6"},   {"Lantern Warden", "e11d48"}};

// One song for each producer, so a lookup by name has at most one match. Names in kVoiceColours
// that aren't listed here have no song, and a caller must allow for finding nothing.
const std::vector<KeyedText> kProducerSongs = {
    {"Arden Loop", "Loop Until Dawn"},     {"Basil Octave", "Octave Shift Lullaby"},
    {"Cato Wires", "Copper Heartline"},    {"Dex Fader", "Fade to Signal"},
    {"Emil Stems", "Stem by Stem"},        {"Fenn Mixdown", "Midnight Mixdown"},
    {"Gus Tapehiss", "Hiss of the Reel"},  {"Hal Sampler", "Borrowed Thunder"}};

// The third column takes one of four strings: "text", "memberConnection", "color" or "hyperlink".
// It tells what kind of value a field needs, so a generator has to handle each of them. Nine rows
// are text and the other three kinds have two rows each. The strings are compared by nobody here,
// so a misspelt type would compile without complaint.
const std::vector<FieldTemplate> kFields = {
    {"Spell Card Version", "☆", "text"},   {"Rival Companion", "◆", "memberConnection"},
    {"Aspect Color", "✿", "color"},        {"Wiki Page", "✦", "hyperlink"},
    {"Reference Notes", "◇", "text"},      {"First Year", "☾", "text"},
    {"Signature Spell", "★", "text"},      {"Outfit Form", "✧", "text"},
    {"Maker Circle", "◎", "text"},         {"Catchphrase", "○", "text"},
    {"Closest Confidant", "♥", "memberConnection"},
    {"Shrine Color", "◐", "color"},        {"Tale Link", "◑", "hyperlink"},
    {"Native Faction", "✯", "text"},       {"Spell Card Notes", "▣", "text"}};

const TextList kVersions = {"Original",         "Phantasm Form", "Spell Card Form", "Last Word",
                            "Imperishable Cut", "Lunar Edition", "Extra Stage Form"};
// Shared by catchphrasePool and by the {catch} placeholder through profilePool, so an edit shows
// up in both uses. The trailer template wraps the phrase in asterisks for emphasis, and an
// asterisk inside an entry could upset that.
const TextList kCatchphrases = {"spell card rules apply",
                                "leave incidents to the shrine maiden",
                                "ordinary magicians do extraordinary things",
                                "the gap is yawning",
                                "one card, one chance",
                                "tea first, then the duel",
                                "find me at the boundary",
                                "the moon decides the rest",
                                "no incident, no festival",
                                "the shrine is open"};
// Reached both through notesPool and as the pool of {producer_note}. The {note} placeholder
// doesn't use this list: it draws from kNoteWords.
const TextList kNotes = {"burn talisman before the third hour",
                         "leave sake at the boundary",
                         "never break the rule of names",
                         "avoid fronting at red dusk",
                         "rotate spell cards each new moon",
                         "check the gap before declaring",
                         "speak the title aloud before opening",
                         "do not face the mountain on the eve of a festival",
                         "sweep the shrine steps before any incident report",
                         "keep the lantern lit through the third watch"};
// The last three entries begin with title abbreviations that kFormSuffixes and kHistories also
// use, so a renamed title has to be changed in all three lists.
const TextList kOutfits = {"original costume", "spring outfit",        "winter outfit",
                           "extra stage form", "phantasm dress",       "shrine maiden formal",
                           "LtH stage dress",  "MwR travelling cloak", "AsV festival robe"};
// Shared by taglinePool and the {tagline} placeholder. Two of the trailer templates use that
// placeholder, each with its own symbols around it, so the entries carry no decoration.
const TextList kTaglines = {"boundary-soft", "lunar-cold", "spell-bound", "shrine-quiet",
                            "youkai-loud",   "sake-warm",  "card-sharp",  "mountain-still"};
const TextList kMakers = {"Lanternworks Circle", "Forest of Magic", "Netherworld",
                          "Heavens",             "Lunar Capital",   "Mist Hollow",
                          "Lantern Quarter"};
// Bare file names, with no folder: seven end in ".mid" and five in ".ogg". The list serves
// songFilePool and the {song} placeholder, whose templates put the name between backticks, so an
// entry must not contain a backtick itself.
const TextList kSongFiles = {"lantern-over-the-gap.mid", "moonlit-tea-ceremony.mid",
                             "the-boundary-hums.mid",    "shrine-steps-at-dusk.mid",
                             "paper-crane-danmaku.mid",  "last-word-of-autumn.mid",
                             "misty-lake-waltz.mid",     "netherworld-procession.ogg",
                             "festival-of-falling-stars.ogg", "a-gap-in-the-clouds.ogg",
                             "lunar-capital-overture.ogg", "youkai-mountain-reel.ogg"};

// A two-level tree stored flat. The third column names the parent by its label, and each parent
// stands before its children, so a single pass from the top can create a tag and already know its
// parent: "Race" is row 0, and "human" in row 1 refers to it. Labels must stay unique for that
// reference to be clear. Symbols needn't be: kami, Title and Fire share "✦". Of the 85 rows 19 are
// roots, among them the nine moods, and some roots such as "Affiliation" have no children.
const std::vector<TagTemplate> kTags = {
    {"Race", "☯", ""},
    {"human", "◯", "Race"},       {"youkai", "◆", "Race"},   {"kami", "✦", "Race"},
    {"oni", "▲", "Race"},         {"tengu", "✧", "Race"},    {"kappa", "◐", "Race"},
    {"satori", "◑", "Race"},      {"lunarian", "☾", "Race"}, {"celestial", "☀", "Race"},
    {"ghost", "○", "Race"},       {"half-ghost", "◎", "Race"}, {"magician", "✯", "Race"},
    {"witch", "✪", "Race"},       {"hermit", "◇", "Race"},   {"sennin", "☆", "Race"},
    {"shinigami", "▽", "Race"},   {"yama", "▼", "Race"},     {"jiangshi", "■", "Race"},
    {"nekomata", "♥", "Race"},    {"kitsune", "♦", "Race"},  {"tanuki", "♣", "Race"},
    {"Faction", "★", ""},
    {"Forest of Magic", "✿", "Faction"}, {"Netherworld", "○", "Faction"},
    {"Heavens", "☀", "Faction"},         {"Earth Spirits", "◑", "Faction"},
    {"Marketeers", "♦", "Faction"},      {"Lunar Capital", "☾", "Faction"},
    {"Lantern Quarter", "✦", "Faction"}, {"Mist Hollow", "❄", "Faction"},
    {"Bamboo Retreat", "❀", "Faction"},  {"Ash Shrine", "▲", "Faction"},
    {"Mountain Court", "△", "Faction"},  {"River Market", "◇", "Faction"},
    {"Moonwell Keep", "◐", "Faction"},   {"Hidden Village", "◌", "Faction"},
    {"Cloud Archive", "□", "Faction"},
    {"Affiliation", "◆", ""},
    {"Title", "✦", ""},
    {"Origin Era", "☾", ""},
    {"PC-98", "①", "Origin Era"},         {"Windows Era 1", "Ⅰ", "Origin Era"},
    {"Windows Era 2", "Ⅱ", "Origin Era"}, {"Windows Era 3", "Ⅲ", "Origin Era"},
    {"Modern Era", "Ⅳ", "Origin Era"},
    {"Element", "✿", ""},
    {"Fire", "✦", "Element"},     {"Water", "◇", "Element"}, {"Wood", "✧", "Element"},
    {"Metal", "◆", "Element"},    {"Earth", "■", "Element"}, {"Sun", "☀", "Element"},
    {"Moon", "☾", "Element"},     {"Star", "★", "Element"},  {"Boundary", "☯", "Element"},
    {"Spirit", "○", "Element"},   {"Time", "◐", "Element"},  {"Dream", "◎", "Element"},
    {"Role", "●", ""},
    {"Lead", "★", "Role"},        {"Backing", "☆", "Role"},  {"Stage Boss", "◆", "Role"},
    {"Extra", "✦", "Role"},       {"Phantasm", "✧", "Role"}, {"Last Word", "◎", "Role"},
    {"Activity", "▲", ""},
    {"Status", "○", ""},
    {"Stable", "◯", "Status"},    {"Sealed", "■", "Status"},   {"Awakened", "☀", "Status"},
    {"Sleeping", "☾", "Status"},  {"Drunken", "◐", "Status"},  {"Possessed", "◑", "Status"},
    {"Reincarnated", "◎", "Status"},
    {"serious", "◆", ""},      {"cheerful", "☀", ""},  {"melancholic", "◇", ""},
    {"mischievous", "✧", ""},  {"prideful", "★", ""},  {"sleepy", "☾", ""},
    {"dignified", "✦", ""},    {"curious", "○", ""},   {"sagacious", "◎", ""},
    {"Archived", "▣", ""}};

// With the 52 entries of kLayerNouns these 40 give 40 * 52 = 2080 ordered pairs. Seven words,
// among them "Lunar" and "Sealed", are in both lists, so two independent draws can yield the same
// word twice.
const TextList kLayerPrefixes = {
    "Neo",    "Proto",   "Post",   "Pre",    "Pseudo", "Hyper",    "Ultra",     "Half",
    "Twin",   "Lone",    "Sole",   "Pale",   "Crimson", "Velvet",  "Iron",      "Silver",
    "Gold",   "Pearl",   "Ash",    "Dusk",   "Dawn",   "Hollow",   "Sacred",    "Forbidden",
    "Inner",  "Outer",   "Hidden", "Lost",   "Wandering", "Drifting", "Sealed", "Open",
    "Veiled", "Bound",   "Borderless", "Lunar", "Solar", "Mountain", "Shrine", "Underworld"};
// Longer than the prefix list, 52 against 40, so an index must be drawn for each list from its own
// size. An index of 45 is valid here but past the end of kLayerPrefixes.
const TextList kLayerNouns = {
    "Phantasm", "Spirit",  "Border",  "Spell",   "Curse",    "Blessing", "Lunar",  "Solar",
    "Crimson",  "Pale",    "Shrine",  "Mountain", "Cave",    "Bamboo",   "Cherry", "Plum",
    "Moon",     "Sun",     "Drift",   "Pulse",   "Echo",     "Burst",    "Sealed", "Awakened",
    "Phase",    "Era",     "Variant", "Form",    "Aspect",   "Sigil",    "Rite",   "Ritual",
    "Talisman", "Charm",   "Card",    "Stage",   "Pattern",  "Wave",     "Fragment", "Veil",
    "Glyph",    "Knot",    "Thread",  "Crest",   "Mark",     "Trail",    "Flare",  "Whisper",
    "Tilt",     "Branch",  "Storm",   "Calm"};

// A subset of the 21 children of "Race" in kTags; the other eight, such as "half-ghost" and
// "kitsune", exist as tags but can't be chosen from here. Each entry must match a tag label letter
// for letter, or a lookup by label finds nothing.
const TextList kRaces = {"human",     "youkai", "kami",     "oni",   "tengu",
                         "kappa",     "satori", "lunarian", "celestial", "ghost",
                         "magician",  "witch",  "hermit"};
// Repeats the children of "Origin Era" in kTags, in the same order. Nothing ties the two together
// at compile time, so a change to one has to be made in the other by hand.
const TextList kEras = {"PC-98", "Windows Era 1", "Windows Era 2", "Windows Era 3", "Modern Era"};
// The same 15 labels, in the same order, as the children of "Faction" in kTags. A faction added
// there alone would exist as a tag without being a candidate in this list.
const TextList kFactions = {"Forest of Magic", "Netherworld",   "Heavens",        "Earth Spirits",
                            "Marketeers",      "Lunar Capital", "Lantern Quarter", "Mist Hollow",
                            "Bamboo Retreat",  "Ash Shrine",    "Mountain Court", "River Market",
                            "Moonwell Keep",   "Hidden Village", "Cloud Archive"};
// Matches the twelve children of "Element" in kTags. The comparison is case-sensitive when done on
// string_view, so "fire" would not equal "Fire".
const TextList kElements = {"Fire", "Water", "Wood",     "Metal",  "Earth", "Sun",
                            "Moon", "Star",  "Boundary", "Spirit", "Time",  "Dream"};
// Unlike the other candidate lists, these labels are roots in kTags: their parent column is empty,
// so they can't be collected by looking for the children of some mood tag.
const TextList kMoods = {"serious", "cheerful",  "melancholic", "mischievous", "prideful",
                         "sleepy",  "dignified", "curious",     "sagacious"};
// The labels of the "Status" tags, which is why they are capitalised and match kTags exactly. The
// {status} placeholder in descriptions draws from kStatusWords instead, so a profile's text and
// its tag can name different states.
const TextList kStatuses = {"Stable",  "Sealed",    "Awakened",    "Sleeping",
                            "Drunken", "Possessed", "Reincarnated"};
// The labels of the "Role" tags. They are separate from kRolesPool, which fills {role} in
// descriptions and holds occupations that have no tag.
const TextList kRoles = {"Lead", "Backing", "Stage Boss", "Extra", "Phantasm", "Last Word"};

// Five of the ten, such as "Forest of Magic" and "Lantern Quarter", are also faction labels in
// kTags. The same text can therefore name a system and a tag, so text alone doesn't tell which is
// meant.
const TextList kSystemNames = {"Forest of Magic", "Mausoleum of Dreams", "Border Outpost",
                               "Heavens Branch",  "Lantern Quarter",     "Mist Hollow Lodge",
                               "Moonwell Keep",   "Bamboo Retreat",      "River Market Row",
                               "Cloud Archive"};
const TextList kSystemDescs = {"Touhou-themed plural system from the in-app fuzz tool.",
                               "Generated for fuzz testing. Travel the border freely",
                               "Headmates drawn from the chronicles of Gensokyo.",
                               "Spell-card-tagged headmate set, for renderer drills."};

// A name in braces stands for a ProfileWord and must be spelled as in kWordTexts; a misspelt one
// compiles but matches no word. The asterisks are Markdown and stay in the text. The template with
// both {trait} and {trait2} is why that pool is offered under two words: it needs two values in
// one sentence.
const TextList kOpeners = {"{name} stands as the {role} of the system.",
                           "Born from {origin}, {name} carries {trait}.",
                           "{name} works in {key} and walks the {color} path",
                           "Spell-card profile: {profile}. Tier: {range}.",
                           "A {age} {role}, {trait}, paired with {trait2}.",
                           "**{name}** first appeared in {year}, leading with {trait}.",
                           "{role} of the system. Loves {love}, hates {hate}.",
                           "{name} surfaces at {trigger}. Stays for {duration}.",
                           "{name} keeps to the {origin}, marked by {trait}",
                           "The {age} {role}; mood is {trait} most days."};

// One entry can span several lines, so the number of entries picked isn't the number of lines
// written: the likes entry makes three list rows by itself. In the chronicle entry the line breaks
// put ">" at the start of a line, where Markdown reads it as a quote. A link around {partner} has
// "#" as its target and so leads to no particular member.
const TextList kBodyLines = {
    "Spell-card alignment: *{key}*. Threshold reading: {bpm}.",
    "Pairs well with [{partner}](#) when fronting",
    "Theme melody lives at `{song}` in the shrine archive.",
    "Style tag: **{style}**.",
    "Reference notes: > {producer_note}",
    "Status: `{status}`.",
    "Incident progression: {history}.",
    "Specialty: {specialty}.",
    "- Likes: {likes}\n- Dislikes: {dislikes}\n- Strengths: {strengths}",
    "When fronting, prefers {pref}",
    "Chronicle fragment:\n\n> {lyric}\n",
    "Travels easily between {trigger} and quieter spells.",
    "Often spotted near the {origin}.",
    "Card declared: `{song}`. Resolution still pending in some logs.",
    "Companion of choice: [{partner}](#) when the incident calls for it",
    "Reads the {color} sky better than most",
    "Talisman pinned to the deck: `{style}`. Watch for it on the next pass.",
    "Hollis Inkwater`s margin reads: > {producer_note}",
    "Spell rotation: {specialty}",
    "Holds station for {duration} when the moon is up."};

// The two empty entries work as weight: with an even draw 2 of 7 descriptions get no closing line.
// Removing one as a duplicate would make that 1 of 6 and shift the draws. A caller that joins
// parts with a separator has to expect an empty part.
const TextList kTrailers = {"Catchphrase: *{catch}*", "Last update: {update}",
                            "_internal note: {note}_", "☯ *{tagline}* ☯", "★ {tagline} ★", "",
                            ""};

// Fills {role}. The entries are bare noun phrases without an article, because templates supply
// their own words around them: "The {age} {role}" with "ancient" and "tea master" becomes "The
// ancient tea master".
const TextList kRolesPool = {
    "gatekeeper", "librarian", "moon rabbit", "schoolteacher of the village", "shrine maiden",
    "ordinary magician", "gap watcher", "night sparrow", "lantern bearer", "tea master",
    "river ferrier", "bamboo guide", "mountain scout", "festival planner", "archive keeper",
    "puppeteer", "ice fairy", "wind priestess", "mansion maid", "garden keeper",
    "sake brewer", "border sage", "shadow courier", "paper shop owner", "lunar envoy",
    "spirit medium", "storm caller", "fortune teller", "bridge warden", "lake guardian",
    "incense maker", "cloud dancer", "temple bell ringer", "forest hermit", "doll maker",
    "moon watcher", "herbalist", "youkai hunter", "story collector", "star reader",
    "mist walker", "flower tender", "snow spirit", "ember keeper", "village doctor",
    "bookbinder", "map maker", "clockwork tinker", "dream eater", "kite flyer",
    "lantern mender", "charm seller", "night market cook", "ferry singer", "scroll copyist",
    "rain dancer", "hearth spirit", "mirror polisher", "tide caller", "wandering poet",
    "mask carver", "ghost ferrier", "shrine carpenter", "orchard keeper", "well keeper",
    "salt merchant", "thread spinner", "bell founder", "ink grinder", "moss gardener",
    "lamp lighter", "pond watcher", "reed cutter", "gate painter", "seed keeper",
    "wind chime maker", "candle dipper", "stone mason", "fog keeper", "dusk herald"};
// Fills {origin}, which occurs in two openers and one body line. Unlike the roles, these phrases
// bring their own article: "Born from {origin}" with "a folded crane" reads "Born from a folded
// crane".
const TextList kOrigins = {
    "a faded shrine talisman", "an unsigned spell card", "a half-remembered haiku",
    "a tea brewed twice", "the Forest of Magic at dusk", "a lantern left burning",
    "a broken festival mask", "the Netherworld's cherry trees", "a moonlit well",
    "a torn paper charm", "an old ferry ticket", "a snowfall on the mountain",
    "a dream of the Lunar Capital", "a forgotten offering box", "a bell with no clapper",
    "a folded crane", "the mist over the lake", "a kite caught in a pine",
    "a song Maren Millbrook hummed", "a stone from the river market"};
// Serves both Trait and Trait2. Nothing in the list keeps the two apart, so independent draws can
// land on the same phrase; a caller that wants two different traits in one sentence has to see to
// it.
const TextList kTraits = {"the calm of an empty shrine at dusk",
                          "a soft attack on talismans",
                          "perfect timing on every card",
                          "a quiet bias toward lunar phases",
                          "no spell card declared in vain",
                          "frequent danmaku rotation",
                          "a tendency to whisper at the boundary",
                          "a roar reserved for the final stage",
                          "shrine-keeper discipline",
                          "casual sake habit",
                          "a habit of slipping past gates unnoticed",
                          "unflinching boundary reading",
                          "sober even when the sake flows",
                          "the kind of patience only the immortal know",
                          "a sleepy charisma that wakes the room",
                          "a fierce loyalty that surprises no one",
                          "reading the moon like a calendar",
                          "easy laughter in the worst weather",
                          "a stillness that pre-dates the shrine"};
// Written without an article or capital, since one template uses the phrase after "works in" and
// another after a colon.
const TextList kKeys = {"fire affinity",  "water element", "wood element", "metal element",
                        "earth element",  "boundary type", "spirit type",  "time-stop type",
                        "lunar phase",    "twilight phase", "sun phase",   "shadow type",
                        "star alignment", "dream-thread type", "echo type"};
// Colour names for running text, filling {color}. They have no link to the hex values of kPalette
// or the canonical tables, so a description can name a colour other than the one a member has.
const TextList kColourWords = {"crimson",     "plum",       "pine green",  "shoji white",
                               "lacquer black", "rust red", "azure",       "old gold",
                               "silver mist", "cherry pink", "persimmon",  "indigo",
                               "ash blue",    "moonlit pale", "shrine red", "bamboo green"};
const TextList kProfiles = {"Stage 5 boss class", "Stage 6 final boss", "Extra stage",
                            "Phantasm", "Mid-boss", "Survival routine",
                            "spell-card-only encounter", "support pattern", "optional boss",
                            "cameo appearance"};
const TextList kRanges = {"low-tier nuisance",       "mid-tier card duel",
                          "high-tier reading test",  "extra-stage gauntlet",
                          "phantasm-grade pattern",  "last-word benchmark",
                          "survival-only build",      "untested, scouting in progress"};
// These stand directly before the role in two openers, "A {age} {role}" and "The {age} {role}".
// The article is fixed in the template, so the choice of entry doesn't change it.
const TextList kAges = {"newcomer", "established", "ancient", "eternal", "retired",
                        "long-sealed", "recently awakened", "half-forgotten",
                        "a few centuries in", "returning after seasons"};
// Fills {love} in an opener, while {likes} in a body line has its own shorter pool, kLikes. "long
// teas" is in both, so one description can mention it twice.
const TextList kLoves = {"incident-making", "long teas", "shrine offerings", "sake left by humans",
                         "quiet rituals", "late autumn moon", "border travel", "a clean talisman",
                         "fresh festival food", "cherry season in the Netherworld",
                         "a perfectly aimed bullet line", "visiting the human village",
                         "a clear sky after rain", "wandering off the path", "reading by lamp"};
// Fills {hate}; its counterpart in the body lines is kDislikes. "rushed incidents" stands in both
// lists.
const TextList kHates = {"fading talismans", "noisy boundaries", "broken spell cards", "cheap sake",
                         "incompetent kami", "crowded shrines", "rushed incidents",
                         "spell rules being broken", "unfinished prayers", "stale tea"};
// {trigger} appears in an opener and in a body line, so a description may contain it twice.
// Whether both places show the same phrase depends on the caller drawing once for each word or
// once for each place.
const TextList kTriggers = {"full moon", "before dawn at the shrine", "incoming incident",
                            "sakura blooming", "first thunder", "red-leaved autumn",
                            "sake left out overnight", "a strange new boundary",
                            "an unsigned spell card", "a misplaced talisman",
                            "temple bells at dusk", "mist over Misty Lake",
                            "the first snowfall on Youkai Mountain", "a duel declared in writing",
                            "an outsider crossing the gap"};
const TextList kDurations = {"a single spell card", "one stage attempt", "until the boss falls",
                             "three full moons", "one cup of sake", "until the shrine empties",
                             "a single incident", "one extra stage run",
                             "as long as the boundary holds"};
// Kept as text because the number is only pasted into a sentence. A caller that wants to calculate
// with it has to parse it first.
const TextList kBpms = {"80", "92", "110", "128", "140", "172", "196", "220"};
// Fills {style}, which one body line sets in bold and another between backticks. An entry
// therefore has to read well in both and must not contain asterisks or backticks.
const TextList kStyles = {"danmaku rock",   "shrine ambient",   "tengu jazz",
                          "spell-card jpop", "youkai folk",     "doujin orchestral",
                          "eastern psych",  "border drone",     "incident march",
                          "lanternfest doujin"};
// Lower-case wording for {status} in a body line, not tag labels. "stable" here and "Stable" in
// kStatuses are different strings.
const TextList kStatusWords = {"stable", "sealed", "awakened", "meditating", "traveling",
                               "incident in progress", "between worlds", "on shrine duty",
                               "sleeping deep", "observing only"};
// Uses all eight title abbreviations of kFormSuffixes, so a renamed title has to be changed here
// too. The template adds the full stop, and the entries end without one.
const TextList kHistories = {"three back-to-back incidents, now resting",
                             "first surfaced in PC-98 era",
                             "a cameo in LtH, a lead in MwR",
                             "sealed after AsV, released during DbS",
                             "two incidents, one truce",
                             "boss of HoG's fourth stage, retired since",
                             "returned for VoE after a long sleep",
                             "a quiet decade, then SiF",
                             "every extra stage since PoM",
                             "one incident, still unresolved"};
const TextList kSpecialties = {"linear shot patterns", "homing curtains", "graze-immune lasers",
                               "boss-card delay", "bomb timing", "spell card declaration speed",
                               "pattern density spikes", "staggered wave openings",
                               "unreadable tempo shifts", "rotational symmetry traps",
                               "phantom curtain layering", "last-word reflex testing"};
// This list and the next two fill the three rows of a single body entry. A plain pick gives one
// item for each row, not a comma-separated selection.
const TextList kLikes = {"soft openings", "careful gaps", "long teas", "shrine quiet"};
const TextList kDislikes = {"rushed incidents", "broken talismans", "noisy crowds", "stale sake"};
const TextList kStrengths = {"pattern", "reading", "graze", "bomb", "survival"};
const TextList kPrefs = {"open shrine doors", "untraveled paths", "silent talismans",
                         "a single offering", "morning before the festival",
                         "lamplight over lantern", "no interruptions",
                         "a clear path back to the gate", "the long way around",
                         "a chair near the boundary"};
// The phrase goes after "> " in the chronicle entry. It has to stay on one line, because the
// template marks only the first line as a quote and a blank line inside would end it.
const TextList kLyrics = {"the gap was always open if you looked",
                          "we are many, we sit one shrine",
                          "the talisman knew before we did",
                          "a card declared is a promise to the air",
                          "the boundary remembers who passed",
                          "first you brew the tea, then the world arrives",
                          "every incident has a quiet beginning",
                          "the moon was already waiting"};
// Fills {note} in the internal-note trailer. The similarly named kNotes belongs to {producer_note}
// and notesPool.
const TextList kNoteWords = {"check talisman before next sync", "verify boundary alignment",
                             "sake offering still pending", "spell card declared but not resolved",
                             "shrine sweep overdue", "lantern row needs relight",
                             "tea kettle off the heat", "ask Hollis Inkwater for the ledger"};
const TextList kUpdates = {"last week", "earlier today", "during the last incident",
                           "after the festival", "before the boundary check"};

// Indexed by the value of ProfileWord, so the order must follow the enum exactly: ProducerNote is
// 16, and entry 16 is "producer_note". Too many entries fail to compile, but too few leave empty
// views at the end without an error, and a swapped pair goes unnoticed. A new word needs its
// enumerator, its entry at the same place and a higher kProfileWordCount.
constexpr std::array<std::string_view, kProfileWordCount> kWordTexts = {
    "role",     "origin",   "trait",   "trait2",        "key",     "color",     "profile",
    "range",    "age",      "love",    "hate",          "trigger", "duration",  "bpm",
    "song",     "style",    "producer_note", "status",  "history", "specialty", "likes",
    "dislikes", "strengths", "pref",   "lyric",         "catch",   "note",      "tagline",
    "update",   "year",     "name",    "partner"};

}  // namespace

const TextList& synthPalette() { return kPalette; }
const TextList& synthSymbols() { return kSymbols; }
const TextList& formSuffixes() { return kFormSuffixes; }
const TextList& displayDecorations() { return kDecorations; }
// Maps the number to a list: 0 is tame, 1 is wild, and everything else, negative numbers included,
// falls back to mixed. An unknown variety thus still gets a list with entries; only 0 returns an
// empty one.
const TextList& pronounPool(int variety) {
    switch (variety) {
        case 0:
            return kPronounsTame;
        case 1:
            return kPronounsWild;
        default:
            return kPronounsMixed;
    }
}
const std::vector<KeyedText>& gameCanonicalColours() { return kGameColours; }
const std::vector<KeyedText>& voiceCanonicalColours() { return kVoiceColours; }
const std::vector<KeyedText>& producerSongs() { return kProducerSongs; }
// Must equal the last key of kVoiceColours, since callers can only recognise the name by comparing
// text. A change on one side alone would leave the comparison without a match.
std::string_view largeScaleName() { return "Lantern Warden"; }

const std::vector<FieldTemplate>& fieldTemplates() { return kFields; }
const TextList& versionPool() { return kVersions; }
const TextList& catchphrasePool() { return kCatchphrases; }
const TextList& notesPool() { return kNotes; }
const TextList& outfitPool() { return kOutfits; }
const TextList& taglinePool() { return kTaglines; }
const TextList& makerPool() { return kMakers; }
const TextList& songFilePool() { return kSongFiles; }
const std::vector<TagTemplate>& tagTemplates() { return kTags; }
const TextList& layerPrefixes() { return kLayerPrefixes; }
const TextList& layerNouns() { return kLayerNouns; }
const TextList& raceChoices() { return kRaces; }
const TextList& eraLabels() { return kEras; }
const TextList& factionLabels() { return kFactions; }
const TextList& elementLabels() { return kElements; }
const TextList& moodLabels() { return kMoods; }
const TextList& statusLabels() { return kStatuses; }
const TextList& roleLabels() { return kRoles; }
const TextList& systemNames() { return kSystemNames; }
const TextList& systemDescriptions() { return kSystemDescs; }
const TextList& descOpeners() { return kOpeners; }
const TextList& descBodyLines() { return kBodyLines; }
const TextList& descTrailers() { return kTrailers; }

// A plain array access without a range check, so the argument must be one of the enumerators; a
// value cast from an integer has to be from 0 to 31. The text comes without braces, so a caller
// that searches a template for it adds them: Bpm gives "bpm" for "{bpm}".
std::string_view profileWordText(ProfileWord word) { return kWordTexts[size_t(word)]; }

// Returns a filled list for each word from Role to Update, places 0 to 28, which is the range
// kDrawnProfileWords covers. Raising that constant without adding a pool here would make a plain
// pick meet an empty list. The switch has no default, so a compiler that checks enum switches can
// point out a new word that has no case.
const TextList& profilePool(ProfileWord word) {
    // Static because the function returns a reference: an ordinary local would be gone by the time
    // the caller used it. It is created once, on the first call, and that is thread-safe in C++11
    // and later.
    static const TextList kNone;
    switch (word) {
        case ProfileWord::Role: return kRolesPool;
        case ProfileWord::Origin: return kOrigins;
        case ProfileWord::Trait:
        case ProfileWord::Trait2: return kTraits;
        case ProfileWord::Key: return kKeys;
        case ProfileWord::Color: return kColourWords;
        case ProfileWord::Profile: return kProfiles;
        case ProfileWord::Range: return kRanges;
        case ProfileWord::Age: return kAges;
        case ProfileWord::Love: return kLoves;
        case ProfileWord::Hate: return kHates;
        case ProfileWord::Trigger: return kTriggers;
        case ProfileWord::Duration: return kDurations;
        case ProfileWord::Bpm: return kBpms;
        // The same list that songFilePool returns, so the files named in descriptions come from
        // that pool too.
        case ProfileWord::Song: return kSongFiles;
        case ProfileWord::Style: return kStyles;
        // ProducerNote takes kNotes and Note further down takes kNoteWords. Swapping them would
        // still compile, as both are a TextList.
        case ProfileWord::ProducerNote: return kNotes;
        case ProfileWord::Status: return kStatusWords;
        case ProfileWord::History: return kHistories;
        case ProfileWord::Specialty: return kSpecialties;
        case ProfileWord::Likes: return kLikes;
        case ProfileWord::Dislikes: return kDislikes;
        case ProfileWord::Strengths: return kStrengths;
        case ProfileWord::Pref: return kPrefs;
        case ProfileWord::Lyric: return kLyrics;
        case ProfileWord::Catch: return kCatchphrases;
        case ProfileWord::Note: return kNoteWords;
        case ProfileWord::Tagline: return kTaglines;
        case ProfileWord::Update: return kUpdates;
        // These three have no fixed list, so their values must come from the caller. They are
        // listed to show that the missing pool is intended, and break leads to the empty list
        // below.
        case ProfileWord::Year:
        case ProfileWord::Name:
        case ProfileWord::Partner: break;
    }
    // Also reached by a value outside the enum. An even pick from this list would take an index
    // modulo 0 or read past the end, so callers must check for empty or keep to the words from
    // Role to Update.
    return kNone;
}

}  // namespace tambrel::synth
