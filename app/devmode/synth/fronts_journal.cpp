/*
 * Builds the JSON of a generated system's front history and journal from the random stream the
 * caller passes in. The order of draws is part of the result: a draw added, dropped or moved
 * shifts whatever is drawn after it. Front events walk forward from 1095 days before now until one
 * is live, while journal entries are dated independently and come out unsorted. Times are reckoned
 * in microseconds and written in milliseconds.
 */
#include "devmode/synth/fronts_journal.h"

#include <algorithm>
#include <cctype>

namespace tambrel::synth {

namespace {

struct WeightedMinutes {
    int minutes;
    int weight;
};
// The weights add up to 33, the bound pickFrontMinutes draws with; changing a weight means
// changing that bound too.
constexpr WeightedMinutes kFrontMinutes[] = {{15, 2},  {45, 4},   {90, 6},   {180, 6}, {360, 5},
                                             {720, 4}, {1440, 3}, {2880, 2}, {4320, 1}};

// Must keep 8 entries to match the literal bound in generateFrontHistory: a shorter list would be
// read past its end, and a ninth entry would never be drawn.
const std::vector<std::string> kStatuses = {
    "co-conscious", "blurry",     "tuning",           "front lock",
    "rehearsal",    "soft front", "passive observer", "fronting-but-quiet"};

// A name in braces must be a key that generateJournalEntries fills in, otherwise it stays in the
// text as written. The list's size is the bound of the draw, so adding a template also changes
// which ones are selected.
const std::vector<std::string> kTemplates = {
    "We tested {style} with {n} co-fronters tonight. Surprisingly cohesive.",
    "Reviewed the front log; {name} held the line longer than expected",
    "Pattern resolved at {bpm} and {key}. Notes attached.",
    "Need to revisit the {ver} draft, gaps still off by ~{ms}ms.",
    "I keep coming back to *{lyric}*. Feels like a system mantra.",
    "The duel finished without us. We swept the shrine alone.",
    "> {producer_note}\n\nThat note from earlier still sits true.",
    "Pinned a tag to the deck: `{style}`. We will see if it surfaces again",
    "A quiet front today: {pref}.",
    "Co-front lineup tonight:\n- {name1}\n- {name2}\n- {name3}",
    "Sat at the boundary for {bpm} long counts. Nothing crossed.",
    "The valley's record keeper mentioned {name} once, in passing. Worth a follow-up.",
    "The spell card declared at {key} held longer than the previous attempt",
    "Filed under `{style}`. Move if it does not fit by next sweep.",
};
const std::vector<std::string> kStyles = {
    "danmaku rock",    "shrine ambient",    "tengu jazz",    "spell-card jpop", "youkai folk",
    "reitaisai indie", "doujin orchestral", "eastern psych", "border drone",    "incident march"};
const std::vector<std::string> kBpms = {"80", "92", "110", "128", "140", "172", "196", "220"};
const std::vector<std::string> kKeys = {
    "fire affinity", "water element", "wood element",   "metal element",     "earth element",
    "boundary type", "spirit type",   "time-stop type", "lunar phase",       "twilight phase",
    "sun phase",     "shadow type",   "star alignment", "dream-thread type", "echo type"};
const std::vector<std::string> kVersions = {"2", "3", "4", "4X", "5", "6"};
const std::vector<std::string> kLyrics = {
    "the gap was always open if you looked", "we are many, we sit one shrine",
    "the talisman knew before we did",       "a card declared is a promise to the air",
    "the boundary remembers who passed",     "first you brew the tea, then the world arrives",
    "every incident has a quiet beginning",  "the moon was already waiting"};
const std::vector<std::string> kProducerNotes = {
    "burn talisman before the third hour",
    "leave sake at the boundary",
    "never break the rule of names",
    "avoid fronting at red dusk",
    "rotate spell cards each new moon",
    "check the gap before declaring",
    "speak the title aloud before opening",
    "do not face the mountain on the eve of a festival",
    "sweep the shrine steps before any incident report",
    "keep the lantern lit through the third watch"};
const std::vector<std::string> kPrefs = {"open shrine doors",
                                         "untraveled paths",
                                         "silent talismans",
                                         "a single offering",
                                         "morning before the festival",
                                         "lamplight over lantern",
                                         "no interruptions",
                                         "a clear path back to the gate",
                                         "the long way around",
                                         "a chair near the boundary"};
const std::vector<std::string> kTitles = {"Today at the shrine",
                                          "Notes from the boundary",
                                          "Co-front retrospective",
                                          "Spell card archaeology",
                                          "Drift in the border",
                                          "Back at the hill shrine, once more",
                                          "Sake left out again",
                                          "Lantern row: late watch",
                                          "A card declared, then lost",
                                          "Sealed and re-sealed",
                                          "Cherry season notebook",
                                          "Mountain at first light",
                                          "A footprint near the Sanzu",
                                          "The shrine after the festival",
                                          "The record keeper's pages, past midnight"};

// Plain division rounds towards zero and would turn -1500 into -1; here (1500 + 999) / 1000 = 2
// gives -2. Exact multiples are unaffected: -1000 gives -1.
int64_t toMillis(int64_t micros) {
    // Rounded down, also before the epoch.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// Keeps the order of the places, which must be valid indexes into ids. No places give an empty
// array, not null.
Json idList(const std::vector<std::string>& ids, const std::vector<size_t>& places) {
    Json out = Json::array();
    for (const size_t at : places) out.push_back(ids[at]);
    return out;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

int pickFrontMinutes(SynthStream& fronts) {
    // Has to be signed, as the loop finds the row by r falling below zero. A draw of 7 goes to 5,
    // 1 and then -5, which selects 90 minutes.
    int r = static_cast<int>(fronts.nextInt(33));
    for (const WeightedMinutes& w : kFrontMinutes) {
        r -= w.weight;
        if (r < 0) return w.minutes;
    }
    return kFrontMinutes[std::size(kFrontMinutes) - 1].minutes;
}

// Returns events oldest first and without overlap. There are at most count of them, fewer when the
// walk reaches now, and only the last is live. No members or a count below 1 gives an empty array
// without drawing.
Json generateFrontHistory(SynthStream& fronts, const SynthesiserOptions& options,
                          const std::vector<std::string>& memberIds, int64_t count,
                          int64_t nowMicros) {
    Json events = Json::array();
    if (memberIds.empty() || count < 1) return events;
    int64_t cursor = nowMicros - 1095 * kMicrosPerDay;
    // Clamped because the rate splits the draw below into two ranges. The status share is only
    // compared with a draw, so it needs no clamping.
    const double d = std::clamp(options.coFrontRate, 0.0, 1.0);
    const double s = options.customStatusShare;
    const size_t m = memberIds.size();
    for (int64_t j = 0; j < count; ++j) {
        const double o = fronts.nextDouble();
        size_t size = 1;
        if (!(o < 1 - d)) {
            // Stretches the co-front part of the draw back to 0 to 1, so one draw decides both
            // whether and how many. With a rate of 0.4, a draw of 0.75 gives (0.75 - 0.6) / 0.4 =
            // 0.375, so two members.
            const double t = d == 0 ? 0 : (o - (1 - d)) / d;
            if (t < 0.7) {
                size = 2;
            } else if (t < 0.92) {
                size = 3;
            } else {
                // With 5 members the spread is 2, so the size is 4 or 5; with 10 it is 3, so 4 to
                // 6. The check of m avoids the wrap-around of an unsigned subtraction.
                const size_t spread = std::min<size_t>(3, std::max<size_t>(1, m > 3 ? m - 3 : 0));
                size = 4 + fronts.nextInt(spread);
            }
        }
        const Json members = idList(memberIds, drawPlacesWithoutReplacement(fronts, m, size));
        const int64_t end = cursor + pickFrontMinutes(fronts) * kMicrosPerMinute;
        const int64_t next = end + fronts.nextInt(241) * kMicrosPerMinute;
        // Judged by where the next event would start, not by this one's end. Otherwise next lies
        // before now, so the following event also starts in the past.
        const bool live = j == count - 1 || next >= nowMicros;
        Json event = Json::object();
        event["id"] = synthId("front", {j, toMillis(cursor)});
        event["memberIds"] = members;
        event["startTime"] = toMillis(cursor);
        event["endTime"] = live ? Json(nullptr) : Json(toMillis(end));
        event["isLive"] = live;
        // The status itself is drawn only when the share test succeeds, so the number of draws
        // differs between events. Without a status the key is absent.
        if (fronts.nextDouble() < s) event["customStatus"] = kStatuses[fronts.nextInt(8)];
        events.push_back(std::move(event));
        if (live) break;
        cursor = next;
    }
    return events;
}

Json generateJournalEntries(SynthStream& journals, const SynthesiserOptions& options,
                            const std::vector<std::string>& memberIds,
                            const std::vector<std::string>& memberNames,
                            const std::vector<std::string>& tagIds, int64_t count,
                            int64_t nowMicros) {
    Json entries = Json::array();
    if (count < 1 || memberIds.empty()) return entries;
    auto pick = [&journals](const std::vector<std::string>& list) -> const std::string& {
        return pickOne(journals, list);
    };
    for (int64_t l = 0; l < count; ++l) {
        // Up to 719 days, 23 hours and 59 minutes before now. Separate statements fix the order of
        // the three draws, which a single expression would leave open.
        int64_t created = nowMicros - journals.nextInt(720) * kMicrosPerDay;
        created -= journals.nextInt(24) * kMicrosPerHour;
        created -= journals.nextInt(60) * kMicrosPerMinute;
        // Within 12 hours either side of creation. The cast comes before the subtraction so that a
        // draw of 0 becomes -12 rather than a wrapped unsigned value.
        const int64_t entryDate =
            created + (static_cast<int64_t>(journals.nextInt(25)) - 12) * kMicrosPerHour;
        Json updated = nullptr;
        // About six in ten entries keep null; the others get a time 1 to 60 days after creation.
        if (journals.nextDouble() < 0.4)
            updated = toMillis(created + (journals.nextInt(60) + 1) * kMicrosPerDay);
        int paragraphs = 1;
        // Short takes no draw; medium gives 2 or 3 paragraphs, long 6 to 11 and mixed 1 to 4.
        switch (options.journalLength) {
            case JournalLength::Short:
                break;
            case JournalLength::Medium:
                paragraphs = static_cast<int>(journals.nextInt(2)) + 2;
                break;
            case JournalLength::Long:
                paragraphs = static_cast<int>(journals.nextInt(6)) + 6;
                break;
            case JournalLength::Mixed:
                paragraphs = static_cast<int>(journals.nextInt(4)) + 1;
                break;
        }
        std::string content;
        for (int p = 0; p < paragraphs; ++p) {
            const std::string& text = kTemplates[journals.nextInt(kTemplates.size())];
            // Voices and the other values are drawn whether or not the template uses them, so the
            // wording of a template does not affect later draws. Names can repeat within a lineup;
            // without member names the defaults stay and no draw is made for them.
            std::string voices[3] = {"voice", "voice", "voice"};
            for (auto& voice : voices) {
                if (memberNames.empty()) break;
                voice = memberNames[journals.nextInt(memberNames.size())];
            }
            std::map<std::string, std::string> values;
            values["style"] = pick(kStyles);
            values["n"] = std::to_string(journals.nextInt(4) + 2);
            values["name"] = memberNames.empty()
                                 ? std::string("a voice")
                                 : memberNames[journals.nextInt(memberNames.size())];
            values["bpm"] = pick(kBpms);
            values["key"] = pick(kKeys);
            values["ver"] = pick(kVersions);
            values["ms"] = std::to_string(journals.nextInt(46) + 5);
            values["lyric"] = pick(kLyrics);
            values["producer_note"] = pick(kProducerNotes);
            values["pref"] = pick(kPrefs);
            values["name1"] = voices[0];
            values["name2"] = voices[1];
            values["name3"] = voices[2];
            if (p > 0) content += "\n\n";
            content += fillPlaceholders(text, values);
        }
        // Asks for 0 to 5 members and, further down, 0 to 3 tags, so an entry may have neither.
        const size_t memberDraws = journals.nextInt(6);
        const Json members = idList(
            memberIds, drawPlacesWithoutReplacement(journals, memberIds.size(), memberDraws));
        const size_t tagDraws = journals.nextInt(4);
        const Json tags =
            idList(tagIds, drawPlacesWithoutReplacement(journals, tagIds.size(), tagDraws));
        const std::string& title = pick(kTitles);
        Json entry = Json::object();
        // The index is part of the id because two entries can fall on the same minute, which the
        // time alone would not tell apart.
        entry["id"] = synthId("journal", {l, toMillis(created)});
        entry["title"] = title;
        entry["content"] = std::move(content);
        entry["createdAt"] = toMillis(created);
        entry["updatedAt"] = std::move(updated);
        entry["entryDate"] = toMillis(entryDate);
        entry["tagIds"] = tags;
        entry["memberIds"] = members;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Works in a single pass: inserted text is not scanned again, so a member called {key} appears
// literally. Unknown names, empty braces and unclosed ones are copied unchanged.
std::string fillPlaceholders(std::string_view text,
                             const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            size_t j = i + 1;
            while (j < text.size() && isWordChar(text[j])) ++j;
            // Needs at least one name character and a closing brace right after the last. For {n}
            // at position 0, j stops at 2 and the key has length 2 - 0 - 1 = 1.
            if (j > i + 1 && j < text.size() && text[j] == '}') {
                const auto it = values.find(std::string(text.substr(i + 1, j - i - 1)));
                if (it != values.end()) {
                    out += it->second;
                    i = j + 1;
                    continue;
                }
            }
        }
        // On a miss only the brace is copied and the scan resumes right after it: in {{name} the
        // first brace stays and the rest is still replaced.
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace tambrel::synth
