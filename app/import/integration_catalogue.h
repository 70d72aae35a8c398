#pragma once

// What the integrations page shows of each outside source: its fixed presentation data, the
// order the hub offers the sources in, the tile layout rule, the small action state every
// section goes through, and the seam through which the companion bot tells the page which of
// its instances this build offers.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "import/import_sources.h"

namespace tambrel::importing {

// The presentation of one source. Texts are the page's English texts (the screens translate
// them); `colour` is opaque RGB as 0xRRGGBB.
struct IntegrationCatalogueEntry {
    std::string_view name;
    std::string_view logoAsset;
    uint32_t colour = 0;
    std::string_view tokenHint;
    std::string_view instructions;
    std::string_view actionLabel;
    // Opened by "GET TOKEN"; empty for the sources without a help page.
    std::string_view helpPage;
};

// Every source has one.
[[nodiscard]] const IntegrationCatalogueEntry& integrationCatalogue(IntegrationSource source);

// The one- or two-letter stand-in for a logo: the first two capitals A to Z of the name when
// it has two, else "?" for an empty name, the letter upper-cased for one letter, and the first
// letter upper-cased with the second lower-cased otherwise ("Tupperbox" gives "Tu").
[[nodiscard]] std::string sourceInitials(std::string_view name);

// The sources the hub offers: `mossVane` for every image-host instance among `instanceSources`,
// `pluralKit`, `tallowQuill` for every instance of the bot's own service, then the seven fixed
// sources. `instanceSources` holds one of those two sources per companion-bot instance this
// build offers, in the instances' order.
[[nodiscard]] std::vector<IntegrationSource> integrationHubOrder(
    const std::vector<IntegrationSource>& instanceSources);

// The hub's tiles: with n tiles in width W each gets (W − 8·(n − 1)) / n; under 96 (and at
// least two tiles) they wrap at their natural width instead.
inline constexpr double kHubTileGap = 8;
inline constexpr double kHubMinTileWidth = 96;
[[nodiscard]] double hubTileWidth(size_t count, double width);
[[nodiscard]] bool hubTilesWrap(size_t count, double width);

// The services whose API token the app stores and can check, in that order.
enum class TokenApi { SimplyPlural, PluralKit, Floralitys };
// The token sources of the connect form: pluralKit → PluralKit, florality → Floralitys; none for
// every other source.
[[nodiscard]] std::optional<TokenApi> tokenApiForSource(IntegrationSource source);

// What a section is doing: nothing, an action running, or the last action's failure. Every
// action goes through it: nothing starts while busy, busy replaces an old failure, and only a
// busy state goes back to idle at the end (a failure stays until the next action or the close).
class SectionActionState {
public:
    enum class Kind { Idle, Busy, Failed };

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool busy() const { return m_kind == Kind::Busy; }
    [[nodiscard]] bool failed() const { return m_kind == Kind::Failed; }
    // The failure's text; empty unless failed.
    [[nodiscard]] const std::string& message() const { return m_message; }

    void markBusy();
    void markIdleIfBusy();
    // Failed with the sentence the integrations word the error with, in the source language (a
    // state error's reason without its lead); a screen in another language words it itself.
    void markFailed(std::exception_ptr error);
    void markFailedText(std::string message);

    bool operator==(const SectionActionState&) const = default;

private:
    Kind m_kind = Kind::Idle;
    std::string m_message;
};

// ---- Companion bot seam ----------------------------------------------------------------------

// Whether an instance of the companion bot can be linked on this build.
enum class CompanionBotAvailability { Ready, UnsupportedPlatform, NotConfigured };

// What a finished link brought about, for the message after it.
struct CompanionBotLinkOutcome {
    // The bot's auto-proxy now mirrors the front.
    bool mirrored = false;
    // Members the alter pull created, and existing members it matched up.
    int created = 0;
    int matched = 0;
    // What the link sweep did, counted, when it linked or created at least one alter link.
    struct SweepCounts {
        int linkedByName = 0;
        int created = 0;
        int needAnId = 0;  // several alters answer to the names, or the one found was taken
        int notDone = 0;   // creating failed, or the name cannot make a bot username
        bool operator==(const SweepCounts&) const = default;
    };
    std::optional<SweepCounts> sweep;
};

// What the integrations page needs of the companion bot's room, which lives above this one and
// fills it at start-up by overriding companionBotLinkProvider. Each function takes the section's
// source (`tallowQuill` or `mossVane`); an empty function means that part is not in this build.
// Where a running link is: the browser being opened, the sign-in awaited in the browser, then
// the account read and its members brought in.
enum class CompanionBotLinkStep { OpeningBrowser, WaitingForSignIn, BringingIn };
using CompanionBotLinkSteps = std::function<void(CompanionBotLinkStep)>;

struct CompanionBotLink {
    // One source per configured instance, in the instances' order (integrationHubOrder).
    std::vector<IntegrationSource> instanceSources;
    std::function<CompanionBotAvailability(IntegrationSource)> availability;
    std::function<bool(IntegrationSource)> signedIn;
    // The browser sign-in and the pull after it; a cancelled sign-in ends quietly with none, any
    // other failure is thrown.
    std::function<QCoro::Task<std::optional<CompanionBotLinkOutcome>>(IntegrationSource)> link;
    // The same link, telling each step as it is reached (on the UI thread); none where the room
    // tells no steps.
    std::function<QCoro::Task<std::optional<CompanionBotLinkOutcome>>(IntegrationSource,
                                                                      CompanionBotLinkSteps)>
        linkWithSteps;
    // Ends a sign-in of `link` that still waits for the browser; that link then ends quietly.
    std::function<void(IntegrationSource)> cancelLink;
    // The connected panel's parts: the time of the instance's last member pull (milliseconds,
    // none when never), its "SYNC MEMBERS & FRONT" (the member pull, then the front push unless
    // the pull failed) and its DISCONNECT (the sign-in revoked and cleared, its auto-proxy off,
    // its providers read again). Failures are thrown.
    std::function<std::optional<int64_t>(IntegrationSource)> lastPullTime;
    std::function<QCoro::Task<void>(IntegrationSource)> sync;
    std::function<QCoro::Task<void>(IntegrationSource)> disconnect;
};
// Without an override: no instance offered, every instance not configured.
extern const state::Provider<CompanionBotLink> companionBotLinkProvider;

// Ready only when the seam gives an availability that says so.
[[nodiscard]] CompanionBotAvailability companionBotAvailability(const CompanionBotLink& link,
                                                                IntegrationSource source);

}  // namespace tambrel::importing
