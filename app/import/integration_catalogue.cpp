/*
 * Supplies the integrations page with its fixed texts, source order, tile widths and action state.
 * The catalogue is a constant table looked up by the source's numeric value, and the ordering and
 * layout functions compute their results from their arguments alone. SectionActionState is the
 * mutable part: its mark functions change kind and message together, so that text is present only
 * after a failure. The companion bot provider starts out with an empty link, which the
 * availability lookup reads as not configured.
 */
#include "import/integration_catalogue.h"

#include <algorithm>
#include <array>

#include "core/errors.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::importing {

namespace {

// Indexed by IntegrationSource. The logos are our own marks; the help pages' hosts are the
// services' public sites.
const std::array<IntegrationCatalogueEntry, 10> kCatalogue = {{
    {"SimplyPlural", "assets/integrations/simplyplural.png", 0xF97316,
     "Paste your SimplyPlural token",
     "Export your data from the SimplyPlural app (Settings → Export Data), then pick the "
     "downloaded .json file below.",
     "IMPORT SIMPLYPLURAL EXPORT", "https://app.apparyllis.com/#/Settings/Account/Tokens"},
    {"PluralKit", "assets/integrations/pluralkit.png", 0x3498DB, "Paste your PluralKit token",
     "pk;token in Discord, or dash.pluralkit.me/settings → scroll to Recovery → Reveal token",
     "CONNECT PLURALKIT", "https://dash.pluralkit.me/settings"},
    {"Tallowquill", "assets/integrations/tallowquill.png", 0x7B93F8,
     "Tallowquill uses a browser sign-in, not a token",
     "Linking opens Tallowquill in your browser, which signs you in with Discord. Nothing to "
     "paste.",
     "LINK TALLOWQUILL", "https://tallowquill.app/docs/tallowquill/oauth-apps"},
    {"Mossvane", "assets/integrations/mossvane.png", 0xE0B341,
     "Mossvane uses a browser sign-in, not a token",
     "Linking opens Mossvane in your browser, which signs you in with Discord. Nothing to paste.",
     "LINK MOSSVANE", "https://mossvane.app/docs/tallowquill/oauth-apps"},
    {"Florality", "assets/integrations/florality.png", 0xE91E63, "Paste your Florality API key",
     "Settings → API keys in the Florality dashboard.", "CONNECT FLORALITY",
     "https://florality.app/dashboard/settings/api-keys"},
    {"PluralSpace", "assets/integrations/pluralspace.png", 0xA855F7, "Paste your PluralSpace token",
     "Token endpoint not yet published.", "STAY TUNED", "https://pluralspace.app/developers"},
    {"PluralStar", "assets/integrations/pluralstar.png", 0x8BC34A, "PluralStar has no token",
     "Plural Star → Settings → Export. Pick the .json or .zip file below.",
     "IMPORT PLURALSTAR EXPORT", ""},
    {"Tupperbox", "assets/integrations/tupperbox.png", 0x7FB2D9, "Tupperbox has no token",
     "Run tul!export in Discord, then pick the .json file it DMs you.", "IMPORT TUPPERBOX EXPORT",
     ""},
    {"Octocon", "assets/integrations/octocon.png", 0x3B4BA8, "Octocon has no token",
     "Octocon's servers shut down, so sign-in isn't available anymore. Import your data export "
     "file instead.",
     "IMPORT OCTOCON EXPORT", ""},
    {"Ampersand", "assets/integrations/ampersand.png", 0x8B8FA3, "Ampersand has no token",
     "Ampersand → Settings → Import & Export → Export database.", "IMPORT AMPERSAND BACKUP",
     "https://codeberg.org/Ampersand/app/wiki/Import-Export.md"},
}};

// A plain range test, independent of the locale. Bytes of letters outside ASCII fall outside the
// range, even where char is signed.
bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

// Both helpers hand back every byte outside their own range unchanged, so digits and signs pass
// through as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return isCapital(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes of the name's first code point (a name may start with a letter outside ASCII).
size_t firstCodePointLength(std::string_view text) {
    // The text must not be empty, since front() has no byte to read then. The cast matters where
    // char is signed: the lead byte 0xC3 would otherwise be negative and fail every comparison
    // below.
    const auto lead = static_cast<unsigned char>(text.front());
    size_t length = 1;
    // The highest bound is tested first because a four-byte lead also passes the lower ones. For
    // example, 0xC3 fails the first two tests and gives 2.
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    // A name cut off inside a letter has fewer bytes than its lead byte announces. The cap keeps
    // the callers' substr offsets within the text.
    return std::min(length, text.size());
}

}  // namespace

const IntegrationCatalogueEntry& integrationCatalogue(IntegrationSource source) {
    // The rows must stay in the enum's order, or a source would show another's texts. A value past
    // the table makes at() throw, and the returned reference stays valid because the table is
    // static.
    return kCatalogue.at(static_cast<size_t>(source));
}

std::string sourceInitials(std::string_view name) {
    std::string capitals;
    // Stops at the second capital, so "SimplyPlural" gives "SP". With fewer than two, the
    // collected capital is dropped and the name's first letters are used instead.
    for (char c : name) {
        if (isCapital(c)) capitals.push_back(c);
        if (capitals.size() == 2) return capitals;
    }
    // Has to come before firstCodePointLength, which reads the first byte.
    if (name.empty()) return "?";
    const size_t first = firstCodePointLength(name);
    // Only one-byte letters change case. A longer first letter is copied whole, so "édouard" gives
    // "éd" with its small first letter kept.
    std::string out =
        first == 1 ? std::string(1, upper(name.front())) : std::string(name.substr(0, first));
    if (first < name.size()) {
        const std::string_view rest = name.substr(first);
        out += firstCodePointLength(rest) == 1
                   ? std::string(1, lower(rest.front()))
                   : std::string(rest.substr(0, firstCodePointLength(rest)));
    }
    return out;
}

std::vector<IntegrationSource> integrationHubOrder(
    const std::vector<IntegrationSource>& instanceSources) {
    std::vector<IntegrationSource> order;
    // Two separate passes over the instances, one on each side of PluralKit, fix the places of the
    // two kinds while keeping the given order within each. Any other source in the list is
    // ignored, and a repeated one is added again.
    for (IntegrationSource s : instanceSources) {
        if (s == IntegrationSource::MossVane) order.push_back(s);
    }
    order.push_back(IntegrationSource::PluralKit);
    for (IntegrationSource s : instanceSources) {
        if (s == IntegrationSource::TallowQuill) order.push_back(s);
    }
    for (IntegrationSource s :
         {IntegrationSource::PluralSpace, IntegrationSource::Florality,
          IntegrationSource::PluralStar, IntegrationSource::Tupperbox, IntegrationSource::Octocon,
          IntegrationSource::Ampersand, IntegrationSource::SimplyPlural}) {
        order.push_back(s);
    }
    return order;
}

double hubTileWidth(size_t count, double width) {
    // Without this, zero tiles would lead to a division by zero.
    if (count == 0) return width;
    const auto n = static_cast<double>(count);
    // There is one gap fewer than there are tiles: three tiles in 400 get (400 - 16) / 3 = 128
    // each.
    return (width - kHubTileGap * (n - 1)) / n;
}

bool hubTilesWrap(size_t count, double width) {
    return count >= 2 && hubTileWidth(count, width) < kHubMinTileWidth;
}

std::optional<TokenApi> tokenApiForSource(IntegrationSource source) {
    switch (source) {
        case IntegrationSource::PluralKit:
            return TokenApi::PluralKit;
        case IntegrationSource::Florality:
            return TokenApi::Floralitys;
        // SimplyPlural lands here too, although TokenApi has a value for it.
        default:
            return std::nullopt;
    }
}

void SectionActionState::markBusy() {
    m_kind = Kind::Busy;
    // Drops the text of an earlier failure, which keeps message() empty while busy.
    m_message.clear();
}

void SectionActionState::markIdleIfBusy() {
    // The check lets an action call this at its end whatever happened: after markFailed it changes
    // nothing. The message needs no clearing, as markBusy has already done so.
    if (m_kind == Kind::Busy) m_kind = Kind::Idle;
}

void SectionActionState::markFailed(std::exception_ptr error) {
    // An error's own text is for the log: the state keeps the sentence the integrations give it.
    markFailedText(pluralkit::syncErrorMessage(error));
}

// Both ways of failing end here, so kind and text are set together. It does not require a busy
// state first.
void SectionActionState::markFailedText(std::string message) {
    m_kind = Kind::Failed;
    m_message = std::move(message);
}

const state::Provider<CompanionBotLink> companionBotLinkProvider{
    "companionBotLinkProvider", [](state::Ref&) { return CompanionBotLink{}; }};

CompanionBotAvailability companionBotAvailability(const CompanionBotLink& link,
                                                  IntegrationSource source) {
    // Calling an empty std::function would throw std::bad_function_call, so an unset one is
    // answered here.
    return link.availability ? link.availability(source) : CompanionBotAvailability::NotConfigured;
}

}  // namespace tambrel::importing
