/*
 * Finds the guidance for a screen in a fixed table and returns it in the reader's language and in
 * the user's own terminology. A lookup goes from the screen id to its row, from the row's source
 * text to its translation, and from there through the word replacement, once for the title and
 * once for the body. Translation has to come first, because the unchanged source text is the key
 * under which it is found. The table is constant and the compiled pattern is shared by later
 * calls, so a result depends only on the id, the words passed in and the installed translation.
 */
#include "onboarding/screen_tips.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <array>

#include "core/text.h"

namespace tambrel::onboarding {

namespace {

// One table row, held as plain pointers to string literals so that the whole table can be a
// compile-time constant. Nothing is translated here: QT_TRANSLATE_NOOP only marks a literal for
// extraction and leaves it as it is, and screenTipFor translates it when asked.
struct TipRow {
    // Matched exactly, letter case included. Ids must be unique, since the search stops at the
    // first match and a second row with the same id would never be reached.
    const char* id;
    // Source text and translation key in one: after a change to the wording, the old translation
    // is no longer found until the translation files follow. The same holds for the body.
    const char* title;
    const char* body;
};

// Written with the built-in words; withUserWords puts the user's own in place.
constexpr std::array kTips{
    TipRow{"headspaceScene", QT_TRANSLATE_NOOP("ScreenTips", "Explore headspace"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Choose a zone and layer to explore. Arrange opens editing tools; "
                             "Save keeps an arrangement and Undo restores the previous saved "
                             "change. Read-only scenes can still be explored.")},
    TipRow{"memberNew", QT_TRANSLATE_NOOP("ScreenTips", "New member"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Give the new member a name; everything else can be filled in "
                             "later.")},
    TipRow{"member", QT_TRANSLATE_NOOP("ScreenTips", "Member details"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Read this card\u2019s profile, tags and available actions. Edit "
                             "changes the card; front actions change the current front.")},
    TipRow{"memberEdit", QT_TRANSLATE_NOOP("ScreenTips", "Edit a member"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Change the profile, pictures and fields of this member. Nothing is "
                             "kept until you save.")},
    TipRow{"groups", QT_TRANSLATE_NOOP("ScreenTips", "Groups"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Groups gather members under one name. Open a group to see who is "
                             "in it.")},
    TipRow{"groupNew", QT_TRANSLATE_NOOP("ScreenTips", "New group"),
           QT_TRANSLATE_NOOP("ScreenTips", "Name the group, then choose the members it holds.")},
    TipRow{"groupEdit", QT_TRANSLATE_NOOP("ScreenTips", "Edit a group"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Rename the group or change who is in it. Members stay when a group "
                             "is removed.")},
    TipRow{"imageImportDefaults", QT_TRANSLATE_NOOP("ScreenTips", "Image defaults"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Choose how new pictures are stored: their format, quality and "
                             "whether their details are kept.")},
    TipRow{"wizmode", QT_TRANSLATE_NOOP("ScreenTips", "Wizmode"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Developer tools live here. Changes made here can affect how the "
                             "app talks to outside services.")},
    TipRow{"settings", QT_TRANSLATE_NOOP("ScreenTips", "Settings"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Start with Systems to choose which system to manage. Appearance "
                             "and Dozi guidance apply throughout this app. Online holds your "
                             "account and passkeys.")},
    TipRow{"settingsSystems", QT_TRANSLATE_NOOP("ScreenTips", "Your systems"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Choose a system to make it active before editing its profile, "
                             "integrations or backups. Containers pinned to another system keep "
                             "their own selection.")},
    TipRow{"settingsIntegrations", QT_TRANSLATE_NOOP("ScreenTips", "Integrations"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Connect outside services or import their exports. Each source "
                             "shows what it last brought in.")},
    TipRow{"settingsMembersTags", QT_TRANSLATE_NOOP("ScreenTips", "Members and tags"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Decide how members are sorted and how tags are shown across the "
                             "app.")},
    TipRow{"settingsAppearance", QT_TRANSLATE_NOOP("ScreenTips", "Make yourself at home"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Adjust the theme, text size, table and terminology here. These "
                             "display preferences follow you across systems in this app.")},
    TipRow{"settingsData", QT_TRANSLATE_NOOP("ScreenTips", "Keep a backup"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Export an Tambrel file before moving or removing a system. "
                             "Portable snapshots and imported source data are retained with your "
                             "system; external services have their own export formats.")},
    TipRow{"settingsPrivacy", QT_TRANSLATE_NOOP("ScreenTips", "Privacy and images"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Choose what stays on this device and where pictures may be "
                             "published.")},
    TipRow{"settingsAbout", QT_TRANSLATE_NOOP("ScreenTips", "About Tambrel"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Find the app version and credits here. System removal is in "
                             "Systems, next to the system it affects.")},
    TipRow{"systemEdit", QT_TRANSLATE_NOOP("ScreenTips", "System profile"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Edit the name, description and pictures of the active system.")},
    TipRow{"portable", QT_TRANSLATE_NOOP("ScreenTips", "Portable systems"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Open SimplyPlural, Ampersand, PluralKit, Octocon, Tupperbox, "
                             "PluralStar, Ferrywick or Gathermere exports. Browse first, then "
                             "keep a snapshot or import into your chosen writable system.")},
    TipRow{"portableReader", QT_TRANSLATE_NOOP("ScreenTips", "Browse before importing"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Look through this export as it is. Nothing reaches your own "
                             "system until you import it.")},
    TipRow{"members", QT_TRANSLATE_NOOP("ScreenTips", "Member cards"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Open a card to see its details. Use search and filters to find "
                             "someone, or hold a card to move it between compatible containers. "
                             "Each container can follow the active system or stay pinned to "
                             "another.")},
    TipRow{"front", QT_TRANSLATE_NOOP("ScreenTips", "Front"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "This view shows the current front for the system selected in this "
                             "container. Add or remove cards to update it. A read-only system "
                             "can be browsed but cannot be changed.")},
    TipRow{"tags", QT_TRANSLATE_NOOP("ScreenTips", "Tags"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Tags organize cards and can describe subsystems. Open a tag to "
                             "explore its members; a container\u2019s system and subsystem "
                             "filters control what it shows.")},
    TipRow{"spaces", QT_TRANSLATE_NOOP("ScreenTips", "Spaces"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Spaces are shared rooms for messages between members. Open one to "
                             "read or write.")},
    TipRow{"journals", QT_TRANSLATE_NOOP("ScreenTips", "Journals"),
           QT_TRANSLATE_NOOP("ScreenTips", "Write entries and find them again by title or text.")},
    TipRow{"headspace", QT_TRANSLATE_NOOP("ScreenTips", "Headspace"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Open the map of your inner world and see where members are.")},
    TipRow{"deck", QT_TRANSLATE_NOOP("ScreenTips", "Deck"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Browse your cards and open one for details. Search and filters "
                             "help you narrow the view without deleting anything.")},
    TipRow{"identityRoster", QT_TRANSLATE_NOOP("ScreenTips", "System groups"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "See the systems this identity holds and how they relate.")},
    TipRow{"actionHistory", QT_TRANSLATE_NOOP("ScreenTips", "History"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Every change is listed here, newest first. Undo steps back "
                             "through them.")},
    TipRow{"timeline", QT_TRANSLATE_NOOP("ScreenTips", "Timeline"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Browse front history over time, as lanes, lines or a day-by-day "
                             "list. Pick a view in the header, add a front with the plus, or "
                             "lift it onto the whole screen.")},
    TipRow{"timelineLegacy", QT_TRANSLATE_NOOP("ScreenTips", "Timeline history"),
           QT_TRANSLATE_NOOP("ScreenTips", "The earlier timeline, one front event after another.")},
    TipRow{"compass", QT_TRANSLATE_NOOP("ScreenTips", "Compass"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Place members on the compass to see how they relate to each "
                             "other.")},
    TipRow{"space", QT_TRANSLATE_NOOP("ScreenTips", "Inside a space"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Read the messages of this space and write as one of your "
                             "members.")},
    TipRow{"journalNew", QT_TRANSLATE_NOOP("ScreenTips", "New journal entry"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Give the entry a title and write; choose who wrote it if you "
                             "like.")},
    TipRow{"journalEntry", QT_TRANSLATE_NOOP("ScreenTips", "Journal entry"),
           QT_TRANSLATE_NOOP("ScreenTips", "Read the entry, or edit it to change its text.")},
    TipRow{
        "tagDetail", QT_TRANSLATE_NOOP("ScreenTips", "Inside a tag"),
        QT_TRANSLATE_NOOP("ScreenTips", "See the members this tag holds and the tags below it.")},
    TipRow{"frontEventDetail", QT_TRANSLATE_NOOP("ScreenTips", "Front event"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "See when this front began and ended, and who was part of it.")},
    TipRow{"collection", QT_TRANSLATE_NOOP("ScreenTips", "Collection"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Explore the systems and cards you have encountered. Collection "
                             "systems are separate from your editable personal systems.")},
    TipRow{"create", QT_TRANSLATE_NOOP("ScreenTips", "Create"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Pick a seed color to generate a separate system. The same color "
                             "produces the same members. Your personal systems stay separate.")},
    TipRow{"wizmodeFuzz", QT_TRANSLATE_NOOP("ScreenTips", "Generate a system"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Choose the generator\u2019s options to create a separate system. "
                             "Its seed lets you recognize or reproduce the generated result.")},
    TipRow{"sharingAccess", QT_TRANSLATE_NOOP("ScreenTips", "Sharing access"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "Review who can receive shared data and what is included. Private "
                             "systems and private fields must remain excluded from sharing.")},
    TipRow{"friends", QT_TRANSLATE_NOOP("ScreenTips", "Friends"),
           QT_TRANSLATE_NOOP("ScreenTips",
                             "See the friends you share with and what each of them can see.")},
};

// Gives a replacement word the case its place in the text calls for. With asStored the word is
// passed on untouched, not capitalised, so a word the user stored in small letters stays small
// even at the start of a sentence. Otherwise it is lowered: "Headmate" becomes "headmate".
QString inCase(const std::string& word, bool asStored) {
    return toQString(asStored ? word : applyTerminologyCase(word, TerminologyCase::Lower));
}

}  // namespace

// Goes through the matches from left to right and builds a new string from the stretches between
// them and the chosen words. It is a single pass over the original text, so an inserted word is
// never searched again: a user whose member word is "System" does not get it replaced a second
// time by the system word. Forms outside the pattern, such as "tag" or "fronts", stay as written.
QString withUserWords(const QString& text, const Terminology& words) {
    // Compiled once: every page with a tip passes its title and body through here as it is
    // shown, and compiling the pattern at each call weighed on the page's first turn.
    static const QRegularExpression pattern(
        QStringLiteral("\\b(systems|system|members|member|front|tags|deck)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Built apart from the input, because the match positions refer to the original text and would
    // shift if the words were replaced in place.
    QString out;
    // Index in the original text of the first character not yet copied to the result.
    qsizetype from = 0;
    // The word boundaries in the pattern keep "subsystems" and "membership" whole, while an
    // apostrophe counts as a boundary, so "member's" still has its first part replaced. Boundaries
    // also make the order of "systems" and "system" harmless: the shorter one cannot match inside
    // the longer.
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the stretch between the previous match and this one. In "Open a member card" the
        // match starts at 7, so "Open a " is copied first; a match at the very start copies
        // nothing.
        out += text.mid(from, m.capturedStart() - from);
        // The group spans the whole match, since boundaries take up no characters. That is why the
        // positions of the match can be used together with the text of the group.
        const QString found = m.captured(1);
        // Lowered for the comparisons below only; the case decision needs the word as it was
        // found.
        const QString key = found.toLower();
        // The first letter alone decides: "Members" and "MEMBERS" both take the stored word,
        // "members" the lowered one. The pattern has no empty alternative, so there is a first
        // character to look at.
        const bool asStored = found.at(0) == found.at(0).toUpper();
        // Points into the caller's Terminology, which outlives the call, and so avoids a copy of
        // the word. The chain below ends in a plain else, so the pointer is set before it is used.
        // That last branch serves "deck"; a new word added to the pattern without a branch of its
        // own would come out as the deck word.
        const std::string* word = nullptr;
        if (key == u"systems")
            word = &words.systemPlural;
        else if (key == u"system")
            word = &words.systemSingular;
        else if (key == u"members")
            word = &words.memberPlural;
        else if (key == u"member")
            word = &words.memberSingular;
        else if (key == u"front")
            word = &words.frontSingular;
        else if (key == u"tags")
            word = &words.tagsLabel;
        else
            word = &words.deckLabel;
        out += inCase(*word, asStored);
        // Continues after the matched word in the original text, whatever the length of its
        // replacement. For "member" at 7 that is 13, even though "headmate" is two characters
        // longer.
        from = m.capturedEnd();
    }
    // Adds what follows the last match, " card" in the example above. Without any match this is
    // the entire text, and for an empty text or one that ends in a match it adds nothing.
    out += text.mid(from);
    return out;
}

// Searches the rows in order and builds the tip anew at each call, so changed words or a changed
// translation show at the next call, but not in a tip already handed out. An id without a row, the
// empty one included, gives no tip; callers have to check before reading the title or body.
std::optional<ScreenTip> screenTipFor(std::string_view screenId, const Terminology& words) {
    // The plural is an alias for the lookup only and has no row of its own. The view refers either
    // to a literal or to the caller's characters and is not kept beyond the call.
    const std::string_view id = screenId == "collections" ? "collection" : screenId;
    for (const TipRow& row : kTips) {
        // Compares characters, not addresses, because one side is a string_view. Case counts here,
        // unlike in the word replacement: "Member" finds nothing although "member" has a row.
        if (id != row.id) continue;
        // The context "ScreenTips" must equal the one the table's literals are marked with, or no
        // translation is found and the source text is used. Replacing words before translating
        // would break the lookup in the same way. For "settingsSystems" with "Collectives" as the
        // plural, "Your systems" becomes "Your collectives".
        return ScreenTip{withUserWords(QCoreApplication::translate("ScreenTips", row.title), words),
                         withUserWords(QCoreApplication::translate("ScreenTips", row.body), words)};
    }
    return std::nullopt;
}

}  // namespace tambrel::onboarding
