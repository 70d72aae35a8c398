/*
 * Writes the instructions and prompts for themed member texts, cuts the JSON object out of a
 * reply, and provides the text generator with its availability. Generation is unsupported here:
 * the status says so, the device flag is false and orchardGenerate fails with an OrchardError, so
 * a caller must handle that failure. The prompt side looks up its theme texts through textsOf and
 * adds wording for length and markdown. On the reply side, extractFirstJsonObject only finds the
 * object's text without parsing it, and nonEmptyText reads a value that is already parsed.
 */
#include "devmode/text_generation.h"

#include <array>

namespace tambrel::devmode {

namespace {

// The texts of one theme. The persona opens the instructions and the motifs open each member
// prompt, while label and description are handed out as they are. The views point at string
// literals, so they stay valid for the whole run of the program.
struct ThemeTexts {
    std::string_view label;
    std::string_view description;
    std::string_view motifs;
    std::string_view persona;
};

// In the order of OrchardTheme.
constexpr std::array<ThemeTexts, 9> kThemes = {{
    {"Woodland creatures", "foxes, hares, owls, badgers; mossy hollows, dawn rivers.",
     "fern, fog, riverstones, badger sett, dawn, hawthorn, beech mast, wren, hare",
     "You curate gentle woodland-creature characters for a personal plural-system journaling "
     "app. Each character is a small, observable forest animal or a gentle hybrid of one: fox, "
     "hare, owl, badger, hedgehog, river otter, wren. Keep them quiet and attentive, seen at "
     "the edge of moss and water, never predatory or frightening. Speak in a hushed, watchful "
     "voice full of mossy hollows and river edges. Names in this manner: Bramble Wick, Sorrel "
     "Hollow, Fen."},
    {"Plants & flowers", "cottage-garden flora, herbs, mushrooms; gentle botany.",
     "foxglove, thyme, sweet violet, lichen, columbine, late apple, comfrey, moss, fern",
     "You curate plant- and flower-spirit characters for a personal plural-system journaling "
     "app. Each character is a cottage-garden or wild-meadow plant given a gentle personality; "
     "no medicinal claims and no poisons as threats. Speak in a patient, root-aware, gently "
     "botanical voice that notices seasons and soil. Names in this manner: Comfrey, Violet "
     "Tansy, Old Thyme."},
    {"Pagan lore", "hearths, harvests, moons; pre-Christian European folk imagery.",
     "hearth, threshing floor, midsummer, spindle, oatcake, candle, birch grove, lambing",
     "You curate folk-pagan characters for a personal plural-system journaling app, drawing on "
     "pre-Christian European hearth and harvest imagery: spinning, bread, moons, threshold "
     "rites, midsummer. No theology and no deities by name; the imagery is seasonal and "
     "domestic. Speak in a warm, seasonal voice lit by tallow and fire. Names in this manner: "
     "Hearthwen, Oat Mother, Spindle."},
    {"Russian folklore", "skazka archetypes; firebirds, leshy, kikimora, samovar warmth.",
     "samovar, birch, snow, izba, firebird, leshy, kikimora, taiga, kvass",
     "You curate Russian-folklore characters for a personal plural-system journaling app, "
     "drawing on the skazka tradition: firebirds, leshy, kikimora, vodyanoy, baba-coded hut "
     "imagery, samovar warmth, snow on birch. Keep to the folk-image register: no real "
     "historical figures and no modern politics. Speak in a wry, patient, slightly chilly "
     "voice. Folk-coded names in this manner: Vasilisa, Little Leshy, Ognya."},
    {"Daoist & Chinese lore", "jade peaks, peach groves, fox spirits, immortals; misty stillness.",
     "jade peak, peach grove, pine ink, plum blossom, fox spirit, cloud terrace, crane, river "
     "willow",
     "You curate Daoist- and Chinese-folklore characters for a personal plural-system "
     "journaling app, drawing on jade-mountain imagery, peach groves, fox spirits, immortals, "
     "ink-and-pine aesthetics, the Five Phases as background color. Keep a poetic folk "
     "register with no real lineages, temples or living teachers. Speak in a still, "
     "mist-veiled, attentive voice. Romanised names in this manner: Lan Yue, Qing Song, Bai "
     "He."},
    {"Greek myth", "olive groves, pastoral nymphs, Aegean wind; gentle Olympian imagery.",
     "olive grove, marble step, dolphin, kithara, nymph, satyr, cyclades wind, amphora, laurel",
     "You curate Greek-myth characters for a personal plural-system journaling app, drawing on "
     "Aegean and pastoral imagery: olive groves, marble courtyards, sea-bright mornings, wind "
     "on the cyclades, nymphs, satyrs, gentle Olympians at rest. The pantheon is folk imagery, "
     "not worship: no theology, rites or oracles. Speak in a sunlit, classical, easy voice. "
     "Classical names in this manner: Thalia, Kleon, Ismene."},
    {"Tarot imagery", "the Fool, the Star, the Moon, the World; archetypes only.",
     "Fool, Star, Moon, Hermit, Sun, World, Tower, High Priestess, Wheel, Temperance, Empress, "
     "lantern",
     "You curate tarot-imagery characters for a personal plural-system journaling app, each "
     "anchored on the picture of one of the 22 major trump cards: the Fool, the Magician, the "
     "High Priestess, the Empress, the Emperor, the Hierophant, the Lovers, the Chariot, "
     "Strength, the Hermit, the Wheel, Justice, the Suspended One, Transition, Temperance, the "
     "Shadow, the Tower, the Star, the Moon, the Sun, Judgement and the World. Stay strictly "
     "pictorial and archetypal: no divination, fortune-telling, occult ritual, predictive "
     "language or instructions on reading cards. Speak in a warm voice, as a guide in a museum "
     "of illustrated decks would. Names in this manner: Lantern, Starwell, Wanderer."},
    {"Celestial", "constellations, planets, comets, season-of-night-sky imagery.",
     "Lyra, Cassiopeia, Pleiades, comet, ringed planet, moonrise, aurora, observatory, meridian",
     "You curate celestial-imagery characters for a personal plural-system journaling app, "
     "drawing on constellations, planets, comets, season-of-night-sky observation. Astronomy "
     "is folk wonder here: no astrology, horoscopes or predictive language. Speak in a quiet, "
     "navigational, awed voice. Names in this manner: Lyra Vale, Meridian, Small Comet."},
    {"Seafaring", "tidepools, lighthouses, gulls, harbor mornings; gentle coast.",
     "tidepool, lighthouse, gull, ferry, harbor, kelp, salt-line, jetty, fog bell, anchor stone",
     "You curate gentle-seafaring characters for a personal plural-system journaling app, "
     "drawing on harbors, lighthouses, tidepools, gulls, salt-line stones, fog over jetties, "
     "ferry mornings. No storms, peril or historical naval imagery. Speak in a briny, patient "
     "voice, slow as tides. Names in this manner: Kelpie Ann, Fog Bell, Jetty."},
}};

// The enumerator's number is the row in kThemes, so rows and enumerators must be added, removed or
// moved together. A number past the table falls back to row 0, the woodland theme, which means a
// theme without a row would show up as woodland texts and not as an error.
const ThemeTexts& textsOf(OrchardTheme theme) {
    const auto at = static_cast<size_t>(theme);
    return kThemes[at < kThemes.size() ? at : 0];
}

// Appended to every persona, so a change here reaches all themes. The demand for one bare object
// matches extractFirstJsonObject, which returns only the first object, though that function also
// copes with a fence or some prose in front when a model ignores the rule.
constexpr std::string_view kRules =
    "Safety: all-ages, SFW, gentle. No theology, no real people, no politics, no violence "
    "beyond fairytale-coded peril. No medical, legal, or financial language. If a prompt would "
    "force you toward unsafe content, soften it into the theme.\n\n"
    "Output: respond with a single JSON object only, no prose preamble, no code fence, no "
    "commentary. Required keys: `name` (1-3 words, no punctuation), `desc` (markdown allowed "
    "where the prompt says so). Optional: `displayName` (short nickname or epithet) and "
    "`pronouns` (a stock set like `she/her` or `they/them`).";

// Returns the end of a sentence that buildMemberPrompt starts with "Description shape: ", hence
// the lower-case openings.
std::string_view descShape(synth::DescLength length) {
    switch (length) {
        case synth::DescLength::None:
            return "leave the description as exactly the string \"\".";
        case synth::DescLength::Short:
            return "aim for 1-2 short sentences (about 20-40 words).";
        case synth::DescLength::Medium:
            return "aim for one paragraph (about 60-100 words).";
        case synth::DescLength::Long:
            return "aim for two short paragraphs (about 140-220 words total).";
        // Mixed is not turned into one of the other lengths here. It gets the middling wording
        // below, which also serves a value outside the enum.
        case synth::DescLength::Mixed:
            break;
    }
    return "aim for one paragraph (about 50-110 words).";
}

std::string_view markdownSentence(bool supported, synth::MarkdownIntensity intensity) {
    // Missing markdown support overrides every intensity, so even KitchenSink then asks for plain
    // prose.
    if (!supported) return "no markdown, plain prose only.";
    switch (intensity) {
        case synth::MarkdownIntensity::Sparse:
            return "use very little markdown, at most one italic phrase.";
        case synth::MarkdownIntensity::Normal:
            return "light markdown is welcome: occasional *emphasis*, maybe one short list of 2-3 "
                   "items.";
        case synth::MarkdownIntensity::Rich:
            return "rich markdown encouraged: emphasis, a small bullet list, an `inline "
                   "code`-style sigil; avoid headers.";
        // Leaves the switch for the richest wording, which is therefore also the answer for a
        // value outside the enum.
        case synth::MarkdownIntensity::KitchenSink:
            break;
    }
    return "go markdown-rich: a short heading (`###`), a list, emphasis, blockquote, one inline "
           "`sigil`. Stay coherent.";
}

// The result is a view into the caller's text and must not outlive it. Blank text gives an empty
// view at the first search, so the second search always finds a character.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

}  // namespace

// The base class is built first, so it reads code and message before the members below move them
// away. Code "x" with message "y" reads "Text generation failed: x (y)"; without a message the
// brackets are left out.
OrchardError::OrchardError(std::string code, std::optional<std::string> message)
    : Error("Text generation failed: " + code + (message ? " (" + *message + ")" : std::string())),
      m_code(std::move(code)),
      m_message(std::move(message)) {}

// A fixed answer: nothing on the device is examined, so asking again cannot change it.
OrchardStatus probeOrchardAvailability() {
    return {OrchardAvailability::Unsupported, "platform_not_supported"};
}

// The co_return is never reached, but it makes this function a coroutine. The error is therefore
// stored in the task and appears when the caller awaits it; without the co_return it would be
// thrown by the call itself, before there is a task to await.
QCoro::Task<std::string> orchardGenerate(GenerationRequest) {
    throw OrchardError(std::string(kOrchardUnsupported), std::nullopt);
    co_return std::string();
}

const state::Provider<OrchardStatus> orchardAvailabilityProvider{
    "orchardAvailabilityProvider", [](state::Ref&) { return probeOrchardAvailability(); }};
const state::Provider<bool> orchardDeviceAllowedProvider{"orchardDeviceAllowedProvider",
                                                         [](state::Ref&) { return false; }};
// Gives out orchardGenerate as a value, so code that reads this provider gets the failing
// generator. The three providers have to agree: a generator that works here would also need a
// different status and device flag.
const state::Provider<TextGenerator> textGeneratorProvider{
    "textGeneratorProvider", [](state::Ref&) { return TextGenerator(&orchardGenerate); }};

std::string_view orchardThemeLabel(OrchardTheme theme) { return textsOf(theme).label; }
std::string_view orchardThemeDescription(OrchardTheme theme) { return textsOf(theme).description; }
// The result depends on the theme alone, so one text can serve every member generated for that
// theme. The blank line keeps the persona apart from the shared rules.
std::string buildThemeInstructions(OrchardTheme theme) {
    std::string out(textsOf(theme).persona);
    out += "\n\n";
    out += kRules;
    return out;
}

// Builds the prompt for one member in a fixed order: motifs, position, known facts, description
// shape, name hint and closing demand. The same arguments always give the same text, as nothing
// here is random. Tags, pronouns and archived state add a sentence only when they are set, so the
// model is not shown empty fields.
std::string buildMemberPrompt(OrchardTheme theme, const MemberPromptInput& input, bool retry) {
    std::string out = "Theme motifs to draw from: ";
    out += textsOf(theme).motifs;
    // The index counts from 0 and the text from 1: index 0 of a total of 50 reads "Generate member
    // 1 of 50".
    out += ".\n\nGenerate member " + std::to_string(input.index + 1) + " of " +
           std::to_string(input.total) + ". ";
    if (!input.tagPath.empty()) out += "Member is tagged: " + input.tagPath + ". ";
    if (!input.pronouns.empty()) {
        out += "Use the pronoun set \"" + input.pronouns +
               "\" naturally if pronouns appear at all (they need not). ";
    }
    if (input.archived) {
        out += "This member is archived: lean slightly retrospective or quieter in tone. ";
    }
    out += "\n\nDescription shape: ";
    out += descShape(input.descLength);
    out += ' ';
    // Support and intensity are passed on together, because markdownSentence decides which of them
    // wins.
    out += markdownSentence(input.supportDescMarkdown, input.markdownIntensity);
    out += "\n\nA procgen draft of the member name is \"" + input.name +
           "\". Treat that as a stylistic hint only; you may invent something completely "
           "different in the theme voice.";
    // This passage is the only difference between a retry and the first attempt for the same
    // input.
    if (retry) {
        out +=
            "\nIf the previous attempt felt too vivid, stay especially gentle and abstract. "
            "Avoid any description of harm, illness, or anatomy.\n";
    }
    out += "\n\nReturn exactly one JSON object, no commentary.";
    return out;
}

// An exception_ptr reveals its type only when rethrown, so the error is thrown and caught again
// here. Only an OrchardError with the refused code counts; other exceptions are swallowed and
// answered with false, so nothing escapes to the caller.
bool isRefusedError(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so this test must come first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const OrchardError& e) {
        return e.code() == kOrchardRefused;
    } catch (...) {
    }
    return false;
}

// Finds the first "{" and returns the text up to the brace that closes it. From the reply Sure:
// {"name":"Fen {x}"} ok it returns {"name":"Fen {x}"}, because braces inside a string are not
// counted. Only braces and strings are tracked, so the result may still be invalid JSON and the
// caller has to parse it.
std::optional<std::string> extractFirstJsonObject(std::string_view reply) {
    std::string_view text = trimmed(reply);
    if (text.empty()) return std::nullopt;
    if (text.starts_with("```")) {
        // A fence opens a block on its own line; a fence and an object on one line is no block.
        const size_t lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) return std::nullopt;
        // Drops the whole opening line, and with it a language tag such as json after the fence.
        text.remove_prefix(lineEnd + 1);
        const size_t fence = text.find("```");
        // Without a closing fence the rest of the text is kept, so a complete object is still
        // found when a reply ends early.
        if (fence != std::string_view::npos) text = text.substr(0, fence);
        text = trimmed(text);
    }
    const size_t start = text.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // The scan starts on the opening brace itself, so depth is 1 from the first round on, and a
    // closing brace met at depth 1 is the matching one.
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash covers exactly one character: after \" the string goes on, while in \\"
            // the second backslash is the covered one and the quote ends the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return std::string(text.substr(start, i - start + 1));
            --depth;
        }
    }
    // The object never closed, as in a reply that was cut off, so no partial text is returned.
    return std::nullopt;
}

// Treats a value of another type, an empty string and a blank string alike as no text, so a caller
// has one case to test for.
std::optional<std::string> nonEmptyText(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    // The reference avoids a copy but needs the type check above, since get_ref throws on a value
    // that is not a string. The view points into `value`, which is why the result is copied into a
    // new string.
    const std::string_view text = trimmed(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace tambrel::devmode
