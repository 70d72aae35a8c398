/*
 * Tests the card's texts as plain functions first, then the card widget itself over a real
 * container, with a loopback server standing in for the bot and an HTTP client for the browser.
 * The widget tests find children by object name, click them, and pump the Qt event loop through
 * spin() until the expected face appears, since sign-in, matching and rebuilding finish
 * asynchronously. The fixture's container, preferences, storage, clock and server are shared
 * between a card and its test, so a test can prepare a state before building the card and check
 * what was stored afterwards. A pointer to a child widget is only good until the card rebuilds,
 * which is why lookups are repeated after each change.
 */
#include "companion_bot/ui/tallowquill_instance_card.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "companion_bot/companion_system_test_support.h"
#include "companion_bot/tallowquill_front_push.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "companion_bot/tallowquill_oauth.h"
#include "core/async/task_helpers.h"
#include "core/net/http_client.h"
#include "online/integration_secrets.h"
#include "online/sync_status.h"
#include "online/ui/sync_status_sheet.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::companion_bot::ui {
namespace {

using namespace companion_bot::testing;
using S = TallowquillLinkStatus;

// Pumps the event loop until `done` holds and returns whether it did. The predicate is tested
// before any event runs, so a condition that already holds returns at once; wrapped in
// ASSERT_TRUE, a hang becomes a failure at the waiting line.
template <typename Pred>
bool spin(Pred done) {
    // Twenty seconds of real time, independent of the fixture's `clock`: advancing that clock to
    // trigger a time-out does not shorten this wait.
    QDeadlineTimer deadline(20'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Events are handled in short slices of about 5 ms, so that the predicate and the deadline
        // are looked at again between them.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Drops tone and icon, so the comparisons below pin the wording and order alone.
std::vector<QString> texts(const std::vector<CardLine>& lines) {
    std::vector<QString> out;
    for (const CardLine& l : lines) out.push_back(l.text);
    return out;
}

// One result per status, in the given order and without a write result; a test that needs one sets
// it afterwards.
TallowquillLinkSweepReport reportOf(std::vector<S> statuses) {
    TallowquillLinkSweepReport r;
    for (S s : statuses) r.results.push_back({s, std::nullopt});
    return r;
}

// Uses `id` for the member's name as well. The kind stays nameMatch even where `alter` is empty,
// so the list test below shows that the alter ID, not the kind, decides whether a row counts as
// unresolved.
AiApMapping mapping(std::string id, std::optional<std::string> alter,
                    AiApMappingKind kind = AiApMappingKind::nameMatch) {
    AiApMapping m;
    m.member.id = id;
    m.member.name = id;
    m.alterId = std::move(alter);
    m.kind = kind;
    return m;
}

// Lines follow a fixed order of kinds, not the order of the results: created, linked, linked gives
// the "2 members were matched" line before the "1 new alter" line. Unmatched members add no line
// of their own, and a sweep of only already linked and unmatched members gives the single "Nothing
// to change" line.
TEST(InstanceCardTexts, ReportLinesPerKindInOrder) {
    const struct {
        const char* what;
        std::vector<S> statuses;
        std::vector<QString> lines;
    } cases[] = {
        {"only already linked",
         {S::alreadyLinked, S::unmatched},
         {QStringLiteral("Nothing to change \u2014 every member already had its alter.")}},
        {"one created, two linked",
         {S::created, S::linked, S::linked},
         {QStringLiteral("2 members were matched to an existing alter."),
          QStringLiteral("1 new alter created on Mossvane.")}},
        {"the failures",
         {S::ambiguous, S::unusableName, S::unusableName, S::failed},
         {QStringLiteral("1 could not be matched because more than one alter answers to the "
                         "name. Set an alter ID on those cards."),
          QStringLiteral("2 names are only spaces, @, \\ or / — Mossvane needs another character "
                         "to make a username."),
          QStringLiteral("1 failed. Mossvane may have refused, or the network did.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(texts(sweepReportLines(reportOf(c.statuses), TallowquillInstanceId::MossVane)),
                  c.lines);
    }
    // A member can be linked while the write to its alter is refused. The status stays `linked`,
    // so the refusal is counted from writeResult and comes as an extra line after the others,
    // hence back().
    TallowquillLinkSweepReport written = reportOf({S::linked});
    pluralkit::AlterWriteResult refused;
    refused.status = pluralkit::AlterWriteStatus::notPermitted;
    written.results[0].writeResult = refused;
    EXPECT_EQ(texts(sweepReportLines(written, TallowquillInstanceId::Upstream)).back(),
              QStringLiteral("1 alter could not be updated. Open those members to see why."));
}

// Covers the three limits of the list: what counts as unresolved, how many rows the folded list
// shows, and how many the expanded one shows.
TEST(InstanceCardTexts, MappingListShowsTheUnresolvedFirstAndFolds) {
    const auto id = TallowquillInstanceId::MossVane;
    // Both a missing alter ID ("b") and an empty one ("d") count as unresolved, which makes 2 of
    // 5.
    const std::vector<AiApMapping> five = {mapping("a", "1"), mapping("b", std::nullopt),
                                           mapping("c", "3"), mapping("d", ""), mapping("e", "5")};
    MappingView view = mappingView(five, false, id);
    EXPECT_EQ(view.head.text, QStringLiteral("2 of 5 can’t be pushed yet, listed first."));
    ASSERT_EQ(view.rows.size(), 3u);
    // The unresolved move to the front and keep their own order, b then d. The third and last
    // folded row goes to the first resolved member, a, which leaves c and e behind "Show 2 more".
    EXPECT_EQ(view.rows[0].member.id, "b");
    EXPECT_EQ(view.rows[1].member.id, "d");
    EXPECT_EQ(view.rows[2].member.id, "a");
    EXPECT_EQ(view.toggle, QStringLiteral("Show 2 more"));
    EXPECT_FALSE(view.leftOut);

    // Three rows just fit the folded list, so there is nothing to unfold and no toggle.
    view = mappingView({mapping("a", "1"), mapping("b", "2"), mapping("c", "3")}, false, id);
    EXPECT_EQ(view.head.text, QStringLiteral("All members matched or resolved."));
    EXPECT_FALSE(view.toggle);

    std::vector<AiApMapping> many;
    // 250 unresolved rows go past the expanded limit of 200, so the tail line reports 250 - 200 =
    // 50 left out. The toggle is still there to fold the list again.
    for (int i = 0; i < 250; ++i) many.push_back(mapping("m" + std::to_string(i), std::nullopt));
    view = mappingView(many, true, id);
    EXPECT_EQ(view.rows.size(), 200u);
    EXPECT_EQ(view.leftOut,
              QStringLiteral("50 more not shown. Anything that needs attention is listed first."));
    EXPECT_EQ(view.toggle, QStringLiteral("Show fewer"));
    EXPECT_EQ(view.head.tone, CardTone::error);
    // An empty list has a head of its own; otherwise it would read as if all members had been
    // matched.
    EXPECT_EQ(mappingView({}, false, id).head.text, QStringLiteral("Nothing to map yet."));
    EXPECT_EQ(mappingRowStatus(mapping("x", "7", AiApMappingKind::botLink), id),
              QStringLiteral("Linked by Mossvane"));
    // Pins the mark for each of these kinds, so that swapping two icons by mistake fails here
    // instead of only misleading the user.
    const std::pair<AiApMappingKind, widgets::IconKind> marks[] = {
        {AiApMappingKind::manual, widgets::IconKind::Edit},
        {AiApMappingKind::botLink, widgets::IconKind::Link},
        {AiApMappingKind::nameMatch, widgets::IconKind::Letters},
        {AiApMappingKind::unmapped, widgets::IconKind::Help},
        {AiApMappingKind::ambiguous, widgets::IconKind::ErrorOutline},
    };
    for (const auto& [kind, mark] : marks) EXPECT_EQ(mappingRowIcon(kind), mark);
}

// Checks the wording by status, and which name is shown: the display name where there is one
// ("Ash"), else the plain name ("birch"), else "a member". The count appears only when more than
// one is fronting, since just the first is sent.
TEST(InstanceCardTexts, LastPushLineByStatus) {
    Member ash;
    ash.name = "ash";
    ash.displayName = "Ash";
    Member plain;
    plain.name = "birch";
    const auto result = [](AiApPushStatus s, std::optional<Member> m, int count) {
        AiApPushResult r;
        r.status = s;
        r.member = std::move(m);
        r.count = count;
        return r;
    };
    // Wraps the error as the push would carry it. make_exception_ptr copies by static type, so the
    // parameter must stay the concrete exception class; taking a base class here would slice off
    // the code and status.
    const auto failed = [&](const pluralkit::TallowquillApiException& error) {
        AiApPushResult r = result(AiApPushStatus::failed, ash, 1);
        r.error = std::make_exception_ptr(error);
        return r;
    };
    const struct {
        AiApPushResult result;
        const char* text;
    } cases[] = {
        {result(AiApPushStatus::pushed, ash, 1), "Pushed Ash."},
        {result(AiApPushStatus::pushed, ash, 3), "Pushed Ash (3 fronting, first one sent)."},
        {result(AiApPushStatus::pushed, std::nullopt, 1), "Pushed a member."},
        {result(AiApPushStatus::unmapped, plain, 1),
         "No Tallowquill alter matches birch. Give them the same name on both sides, or set the "
         "alter ID on their card."},
        {result(AiApPushStatus::unchanged, ash, 1), "Already up to date."},
        {result(AiApPushStatus::failed, ash, 1), "The push failed."},
        // The bot's own reason is shown; an answer with only a status is said plainly.
        {failed(pluralkit::TallowquillApiException("This alter is archived.", "archived", 409)),
         "This alter is archived."},
        {failed(
             pluralkit::TallowquillApiException("Tallowquill returned HTTP 503.", "http-503", 503)),
         "Tallowquill could not answer just now, so nothing changed there. Try again in a "
         "moment."},
        {result(AiApPushStatus::noFronter, std::nullopt, 0),
         "Nobody fronting, so the previous alter is still the target. Tallowquill has no way to "
         "be told “no one”."},
    };
    // The instance is Upstream, so the expected texts name Tallowquill; the widget tests below use
    // the other instance and read "Mossvane".
    for (const auto& c : cases) {
        EXPECT_EQ(lastPushLine(c.result, TallowquillInstanceId::Upstream).text,
                  QString::fromUtf8(c.text));
    }
}

// Busy shuts off everything, whether or not a match runs too. Matching alone blocks just the two
// actions that would start another sweep of the members, and leaves linking, unlinking, rescan and
// the push settings usable.
TEST(InstanceCardTexts, EnabledStatesFollowBusyAndMatching) {
    const struct {
        CardState state;
        CardEnabled enabled;
    } cases[] = {
        {{false, false}, {true, true, true, true, true, true, true}},
        {{false, true}, {true, true, false, false, true, true, true}},
        {{true, false}, {false, false, false, false, false, false, false}},
        {{true, true}, {false, false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cardEnabled(c.state), c.enabled)
            << "busy " << c.state.busy << " matching " << c.state.matching;
    }
}

// The card over a real system and the loopback fake of the bot, whose sign-in the test's browser
// follows.
class InstanceCardTest : public CompanionSystemTest {
protected:
    // The container replaces each outside dependency with one the fixture holds, so stored keys,
    // time and files can be set and read by the tests. The status row override is included because
    // the last test opens the card from the sync status sheet.
    InstanceCardTest() {
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&storage),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            tallowquillInstancesOverride(), tallowquillStatusRowsOverride(),
            systemBrowserProvider.overrideWithValue(BrowserOpener([this](const std::string& url) {
                // Both flags are read when the sign-in opens the page, not when the container is
                // built, so a test may set them at its start. Returning false means that no
                // browser opened; returning true without a visit means that one did and the user
                // never finished.
                if (!browserAnswers) return false;  // no browser on this desktop
                if (!browserFollows) return true;   // the page stays open, never finished
                // The lambda captures nothing and takes the address by value: the coroutine
                // outlives this call, and its frame must not lean on the closure or on the
                // caller's string. The client is taken by reference and is the fixture's `browser`
                // member.
                auto visit = [](HttpClient& client, std::string target) -> QCoro::Task<void> {
                    HttpRequest request;
                    request.url = std::move(target);
                    auto sending = client.send(std::move(request));
                    (void)co_await std::move(sending);
                };
                // Started detached, so the opener returns at once as a real browser launch would;
                // the visit then runs while the test pumps events.
                startDetached(visit(browser, url), "test", "browser");
                return true;
            }))});
        // The bot's "ash" and the local member "Ash" differ in case but belong together, so the
        // sweep after a sign-in has one name to match and links m-ash to alter 101.
        server.putAlter(Json{{"alterId", "101"}, {"username", "ash"}, {"displayName", "Ash"}});
        addMember("m-ash", Json{{"name", "Ash"}, {"kind", "alter"}});
    }
    // Returns null when no child of that type and name exists. A test that dereferences the result
    // waits for or asserts the child first.
    template <typename W>
    W* find(QWidget& root, const char* name) {
        return root.findChild<W*>(QString::fromLatin1(name));
    }
    // isHidden() reads the widget's own flag and not that of its parents, so this asks whether the
    // card has put the widget up, not whether it is on screen.
    bool has(QWidget& root, const char* name) {
        QWidget* w = find<QWidget>(root, name);
        return w != nullptr && !w->isHidden();
    }

    PlatformHttpClient browser;
    bool browserFollows = true;
    bool browserAnswers = true;
};

// The browser opens and the sign-in is never finished there: the card offers to stop waiting,
// and a wait that runs out says so in one sentence.
TEST_F(InstanceCardTest, ASignInLeftInTheBrowserCanBeCancelledAndItsTimeOutIsSaid) {
    browserFollows = false;
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    EXPECT_FALSE(has(card, "tallowquillCancelSignIn"));
    // The click sets busy before it returns, but the cancel button appears only once events have
    // run, hence one plain assertion and one wait.
    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(card.busy());
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillCancelSignIn"); }));
    // The browser has opened: the button says what is awaited there, not that it opens.
    EXPECT_EQ(find<QPushButton>(card, "tallowquillLink")->text(),
              QStringLiteral("Finish signing in in your browser…"));
    auto* cancel = find<QPushButton>(card, "tallowquillCancelSignIn");
    EXPECT_TRUE(cancel->isEnabled());
    // Cancelling is the user's own choice, so the card returns to the link button without a
    // message, unlike the time-out below.
    cancel->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLink"); }));
    EXPECT_FALSE(card.message());
    EXPECT_FALSE(has(card, "tallowquillCancelSignIn"));

    // A second sign-in on the same card also shows that a cancelled wait leaves nothing behind
    // that blocks the next one.
    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillCancelSignIn"); }));
    // Moves the fixture's clock by the whole limit, so the wait runs out without the test sitting
    // through it.
    clock.advance(kTallowquillWebAuthLimitMs);
    ASSERT_TRUE(spin([&] { return !card.busy(); }));
    ASSERT_TRUE(card.message());
    EXPECT_EQ(*card.message(),
              QStringLiteral("The Mossvane sign-in was not finished in the browser in time, so "
                             "nothing was linked. Press Link to try again."));
    EXPECT_TRUE(has(card, "tallowquillLink"));
}

// When the opener returns false the sign-in ends at once instead of waiting for an answer that
// cannot come. The button must fall back to its idle label, or the card would seem to be signing
// in still.
TEST_F(InstanceCardTest, WithoutABrowserTheSignInSaysSoAndLinksNothing) {
    browserAnswers = false;
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLink"); }));
    ASSERT_TRUE(card.message());
    EXPECT_EQ(card.message()->toStdString(),
              "Couldn't open the Mossvane sign-in page — no browser answered, so nothing was "
              "linked. Set up a default web browser on this device and press Link again.");
    EXPECT_EQ(find<QPushButton>(card, "tallowquillLink")->text(), QStringLiteral("Link Mossvane"));
}

// Walks one card through its whole life in order: link, push switch, match again, bring across,
// unlink. Each step builds on what the one before stored, so the steps cannot be reordered or
// split without setting that state up anew.
TEST_F(InstanceCardTest, LinkMatchPushSettingsAndUnlinkThroughTheCard) {
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    ASSERT_TRUE(has(card, "tallowquillLink"));
    EXPECT_EQ(find<QPushButton>(card, "tallowquillLink")->text(), QStringLiteral("Link Mossvane"));

    // The sign-in opens the browser, which follows the bot back; the follow-up sweep links Ash
    // by name and its report shows.
    find<QPushButton>(card, "tallowquillLink")->click();
    EXPECT_TRUE(card.busy());
    // Waits for both, so the test does not depend on whether the busy flag falls before or after
    // the linked panel is built.
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLinkedPanel"); }));
    EXPECT_FALSE(card.message()) << card.message()->toStdString();
    ASSERT_TRUE(card.lastReport());
    EXPECT_EQ(card.lastReport()->countOf(S::linked), 1u);
    // The member itself must hold the alter ID under the instance's key, not just the report.
    EXPECT_EQ(props("m-ash")["tqAlterIds"]["mossVane"], "101");
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillReport"); }));
    // The report's line leads with the mark of what it counts: the member matched, a link.
    const auto markIs = [](QWidget* in, widgets::IconKind kind, shell::Argb ink) {
        const QLabel* mark = in ? in->findChild<QLabel*>(QStringLiteral("cardLineMark")) : nullptr;
        return mark != nullptr &&
               mark->pixmap().toImage() ==
                   widgets::iconPixmap(kind, widgets::toQColor(ink), 18).toImage();
    };
    EXPECT_TRUE(markIs(find<QWidget>(card, "tallowquillReport"), widgets::IconKind::Link,
                       widgets::currentThemeLook().accent));
    // The linked panel: a filled check-circle beside the account, on one line cut to fit.
    auto* linkedMark = find<QLabel>(card, "tallowquillLinkedMark");
    ASSERT_NE(linkedMark, nullptr);
    EXPECT_EQ(linkedMark->pixmap().toImage(),
              widgets::iconPixmap(widgets::IconKind::CheckCircleFilled,
                                  widgets::toQColor(widgets::currentThemeLook().accent), 22)
                  .toImage());
    // Looked up as a QLabel and then cast, so a plain label, which would not cut a long account
    // name, fails here. One shown line proves that it fits at the card's width of 480.
    auto* account = qobject_cast<widgets::ElidedLabel*>(find<QLabel>(card, "tallowquillAccount"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->shownLines().size(), 1);

    // The push switch stores the choice and shows the setup and the mapping.
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillPushSwitch"); }));
    find<widgets::SwitchToggle>(card, "tallowquillPushSwitch")->click();
    // The alters are read first: a small spinner under the mapping's heading meanwhile (the
    // loopback answer may already be in by the first look, so the spinner is checked only
    // while the heading is not there yet).
    ASSERT_TRUE(spin([&] {
        return has(card, "tallowquillMappingSpinner") || has(card, "tallowquillMappingHead");
    }));
    if (!has(card, "tallowquillMappingHead")) {
        EXPECT_TRUE(has(card, "tallowquillMappingSpinner"));
    }
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillMappingHead"); }));
    EXPECT_FALSE(has(card, "tallowquillMappingSpinner"));
    // The switch has to reach the stored preference, because the push works from that and not from
    // the widget.
    EXPECT_EQ(prefs->getBool(instance().aiApEnabledKey()), true);
    // The setup block comes with the card's rebuild for the stored choice.
    EXPECT_TRUE(
        spin([&] { return has(card, "tallowquillNoAiApId") || has(card, "tallowquillSetup"); }));
    // The label is looked up again on each pass, since a rebuild may replace it, and its text is
    // part of the wait because the heading may appear before the match is complete.
    ASSERT_TRUE(spin([&] {
        QLabel* head = find<QLabel>(card, "tallowquillMappingHead");
        return head && head->text() == QStringLiteral("All members matched or resolved.");
    }));
    // That head leads with a check-circle; each row with the mark of how its member was matched.
    EXPECT_TRUE(markIs(find<QLabel>(card, "tallowquillMappingHead")->parentWidget(),
                       widgets::IconKind::CheckCircleFilled, widgets::currentThemeLook().accent));
    const QList<QWidget*> rows =
        card.findChildren<QWidget*>(QStringLiteral("tallowquillMappingRow"));
    // Without this check an empty list would pass the loop below without testing anything.
    ASSERT_FALSE(rows.isEmpty());
    for (QWidget* row : rows) {
        const QLabel* mark = row->findChild<QLabel*>(QStringLiteral("cardLineMark"));
        ASSERT_NE(mark, nullptr);
        EXPECT_FALSE(mark->pixmap().isNull());
    }

    // Match by name again: nothing new.
    find<QPushButton>(card, "tallowquillMatchByName")->click();
    // Set synchronously by the click, so a second press cannot start another match before the
    // event loop runs.
    EXPECT_TRUE(card.matching());
    // While it runs the button keeps its words; a spinner stands in for its mark (checked while
    // it still runs: the loopback answer may end it before a look).
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillMatchingSpinner") || !card.matching(); }));
    if (card.matching()) {
        auto* matching = find<QPushButton>(card, "tallowquillMatchByName");
        EXPECT_EQ(matching->text(), QStringLiteral("Match by name"));
        EXPECT_TRUE(matching->icon().isNull());
        EXPECT_FALSE(matching->isEnabled());
    }
    ASSERT_TRUE(spin([&] { return !card.matching(); }));
    EXPECT_FALSE(has(card, "tallowquillMatchingSpinner"));
    ASSERT_TRUE(card.lastReport());
    // Ash was linked by the sweep after the sign-in, so the same member now counts as already
    // linked and not as linked again.
    EXPECT_EQ(card.lastReport()->countOf(S::alreadyLinked), 1u);

    // The bring-across without any PluralKit member only says so.
    card.setConfirmBringAcross([](QWidget*, int, const QString&) {
        ADD_FAILURE() << "no dialog without PluralKit members";
        return false;
    });
    // The message is checked without a wait, so this case has to be settled before the call
    // returns.
    card.bringAcrossFromPluralKit();
    ASSERT_TRUE(card.message());
    EXPECT_EQ(*card.message(), QStringLiteral("None of your members came from PluralKit, so "
                                              "there is nothing to bring across."));

    // With a PluralKit member, the bring-across asks first and then creates its alter.
    addMember("m-pk", Json{{"name", "Cedar"}, {"kind", "alter"}, {"pkId", "abcde"}});
    int asked = 0;
    card.setConfirmBringAcross([&asked](QWidget*, int count, const QString& label) {
        asked = count;
        EXPECT_EQ(label, QStringLiteral("Mossvane"));
        return true;
    });
    card.bringAcrossFromPluralKit();
    // Read straight after the call: the question is asked synchronously, before any request goes
    // out. Only the sweep that follows needs a wait.
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(spin([&] { return !card.matching(); }));
    ASSERT_TRUE(card.lastReport());
    EXPECT_EQ(card.lastReport()->countOf(S::created), 1u);
    // Asserted first because the next line reads the ID out of this entry; it then checks that the
    // bot really holds an alter under that ID, so the link points at something.
    ASSERT_TRUE(props("m-pk").contains("tqAlterIds"));
    EXPECT_TRUE(server.alter(props("m-pk")["tqAlterIds"]["mossVane"].get<std::string>()));

    // Unlink: back to the link button, the push off, the member keeps its alter id.
    find<QPushButton>(card, "tallowquillUnlink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLink"); }));
    // Unlinking stores an explicit false for the push. Keeping the member's alter ID means that
    // linking again later finds the earlier match in place.
    EXPECT_EQ(prefs->getBool(instance().aiApEnabledKey()), false);
    EXPECT_EQ(props("m-ash")["tqAlterIds"]["mossVane"], "101");
}

// A push switch the preferences file refuses to keep still holds for the session, and the
// screen says so once.
TEST_F(InstanceCardTest, ARefusedPushSwitchIsSaidAndHoldsForTheSession) {
    // The card sits inside a window with a snack bar host here, since the refusal is told through
    // the snack bar and not through the card's own message. The window owns the card, hence the
    // plain `new`.
    QWidget window;
    widgets::SnackBarHost host(&window, clock);
    auto* card = new TallowquillInstanceCard(*container, Id::MossVane, &window);
    card->resize(480, 900);
    window.resize(480, 900);
    window.show();
    find<QPushButton>(*card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return !card->busy() && has(*card, "tallowquillPushSwitch"); }));
    // Writes are refused only once the sign-in is through, so the switch is the first choice that
    // fails to be kept.
    prefs.refuseWrites();
    find<widgets::SwitchToggle>(*card, "tallowquillPushSwitch")->click();
    ASSERT_TRUE(spin([&] { return host.current() != nullptr; }));
    EXPECT_EQ(host.current()->definition().text,
              QStringLiteral("Couldn't save this choice \u2014 it applies until you restart."));
    // Reads true although the write was refused: the value held in memory has changed, and the
    // mapping list appears from it as usual.
    EXPECT_EQ(prefs->getBool(instance().aiApEnabledKey()), true);
    EXPECT_TRUE(spin([&] { return has(*card, "tallowquillMappingHead"); }));
    prefs.refuseWrites(false);
}

// A match the bot cannot be reached for says so on the card instead of ending in silence.
TEST_F(InstanceCardTest, AMatchThatFailsSaysSoOnTheCard) {
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillMatchByName"); }));
    ASSERT_FALSE(card.message());

    tambrel::testing::FakeHttpAnswer dropped;
    dropped.dropConnection = true;
    // Eight dropped connections are queued rather than one, so a match that sends several
    // requests, or tries again, does not reach a working answer and succeed after all.
    for (int i = 0; i < 8; ++i) {
        server.queueApiAnswer(
            [dropped](const tambrel::testing::FakeHttpRequest&) { return dropped; });
    }
    find<QPushButton>(card, "tallowquillMatchByName")->click();
    ASSERT_TRUE(spin([&] { return !card.matching(); }));
    // The sweep after the sign-in had left a report. It must go when a later match fails, or the
    // card would show old results beside the new error.
    EXPECT_FALSE(card.lastReport());
    ASSERT_TRUE(card.message());
    EXPECT_EQ(*card.message(),
              QStringLiteral("Couldn't match your members up just now, so nothing was linked. "
                             "Try again in a moment."));
    // message() is set on the card object at once, while the label comes with the rebuild, so the
    // shown text is waited for and compared separately.
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillCardMessage"); }));
    EXPECT_EQ(find<QLabel>(card, "tallowquillCardMessage")->text(), *card.message());
}

// The last push's line leads with a mark for what became of the push, in the line's colour.
TEST_F(InstanceCardTest, TheLastPushLineLeadsWithTheMarkOfItsOutcome) {
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillPushSwitch"); }));
    find<widgets::SwitchToggle>(card, "tallowquillPushSwitch")->click();
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillMappingHead"); }));

    const shell::ThemeLook& look = widgets::currentThemeLook();
    // Colour separates what the mark alone cannot: pushed and unchanged share the check-circle,
    // but only a real push gets the accent. Unmapped and failed, which need the user to act, take
    // the danger colour.
    const struct {
        AiApPushStatus status;
        widgets::IconKind mark;
        shell::Argb ink;
    } cases[] = {
        {AiApPushStatus::pushed, widgets::IconKind::CheckCircleFilled, look.accent},
        {AiApPushStatus::unchanged, widgets::IconKind::CheckCircleFilled, look.textSecondary},
        {AiApPushStatus::noFronter, widgets::IconKind::Pause, look.textSecondary},
        {AiApPushStatus::unmapped, widgets::IconKind::Help, look.danger},
        {AiApPushStatus::failed, widgets::IconKind::ErrorOutline, look.danger},
    };
    for (const auto& c : cases) {
        AiApPushResult result;
        result.status = c.status;
        result.count = 1;
        // Recorded through the container and not through the card, as a push running in the
        // background would do it; the card has to pick up the change by itself.
        recordTallowquillLastPush(*container, Id::MossVane, result);
        const QString text = lastPushLine(result, Id::MossVane).text;
        QWidget* row = nullptr;
        ASSERT_TRUE(spin([&] {
            // The row may be rebuilt for each result, so it is found anew on each pass. Waiting
            // for the text of this very result keeps the check from passing on the row of the case
            // before.
            row = find<QWidget>(card, "tallowquillLastPush");
            auto* line = row ? row->findChild<QLabel*>(QStringLiteral("cardLineText")) : nullptr;
            return line && line->text() == text;
        })) << text.toStdString();
        // Found without a name, so this takes the first label in the row: the mark must come
        // before the text.
        const QLabel* mark = row->findChild<QLabel*>();
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->pixmap().toImage(),
                  widgets::iconPixmap(c.mark, widgets::toQColor(c.ink), 18).toImage())
            << text.toStdString();
    }
}

// A notice leads with the mark of what keeps the card back: a wrench for a build without the
// instance's credentials, a warning for a grant without the auto-proxy permission.
TEST_F(InstanceCardTest, EachNoticeLeadsWithTheMarkOfWhatIsMissing) {
    const auto ledBy = [](QWidget* notice, widgets::IconKind kind) {
        const QLabel* mark = notice != nullptr ? notice->findChild<QLabel*>() : nullptr;
        const QColor ink = widgets::toQColor(widgets::currentThemeLook().textSecondary);
        return mark != nullptr &&
               mark->pixmap().toImage() == widgets::iconPixmap(kind, ink, 18).toImage();
    };
    {
        // A container of its own, because the availability has to be overridden when the container
        // is built. It goes out of scope with its card before the linked case below starts.
        state::Container unconfigured(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            tallowQuillAvailabilityProvider(Id::MossVane)
                .overrideWithValue(TallowquillAvailability::NotConfigured)});
        TallowquillInstanceCard bare(unconfigured, Id::MossVane);
        bare.resize(480, 600);
        bare.show();
        ASSERT_TRUE(has(bare, "tallowquillNotConfigured"));
        EXPECT_TRUE(
            ledBy(find<QWidget>(bare, "tallowquillNotConfigured"), widgets::IconKind::Build));
    }
    // Set before the sign-in, since the scope comes with the grant. The account links normally,
    // but without the auto-proxy scope the card shows a notice in the push section.
    server.setScope("alters:read alters:write tags:read");
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillNoAiApScope"); }));
    EXPECT_TRUE(ledBy(find<QWidget>(card, "tallowquillNoAiApScope"), widgets::IconKind::Warning));
}

TEST_F(InstanceCardTest, AGrantThatNeedsAReconnectShowsReconnectWhichSignsInAgain) {
    const std::shared_ptr<online::IntegrationSecrets> secrets =
        online::installIntegrationSecrets(*container, storage);
    ASSERT_TRUE(secrets);
    // The mark is set before the card exists, as after a restart with a grant that no longer
    // works, so the card must read it while building and not only react to a change.
    tambrel::testing::runTask(secrets->reconnect.setFlag(instance().integrationName(), true));
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillReconnect"); }));
    EXPECT_FALSE(has(card, "tallowquillLink"));
    auto* reconnect = find<QPushButton>(card, "tallowquillReconnect");
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect"));
    EXPECT_TRUE(reconnect->isEnabled());
    bool saysSo = false;
    // The sentence is searched for among all labels by its text, so it may move within the card
    // without breaking the test.
    for (QLabel* label : card.findChildren<QLabel*>()) {
        saysSo =
            saysSo ||
            label->text() == QStringLiteral("Mossvane needs you to sign in again on this device.");
    }
    EXPECT_TRUE(saysSo);

    // Reconnect runs the same sign-in: busy while the browser is out, then linked, the mark gone.
    reconnect->click();
    EXPECT_TRUE(card.busy());
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLinkedPanel"); }));
    EXPECT_FALSE(card.message());
    // A sign-in that succeeds must clear the mark. If it stayed, the card would ask for a
    // reconnect again as soon as the account was unlinked.
    EXPECT_FALSE(secrets->reconnect.flag(instance().integrationName()));
    EXPECT_EQ(props("m-ash")["tqAlterIds"]["mossVane"], "101");

    // Once linked the mark is not consulted: a stale one leaves the linked face.
    tambrel::testing::runTask(secrets->reconnect.setFlag(instance().integrationName(), true));
    // Nothing is expected to change, so there is no condition to wait for; running the pending
    // events first gives a wrong rebuild the chance to show itself.
    tambrel::testing::drainEvents();
    EXPECT_TRUE(has(card, "tallowquillLinkedPanel"));
    EXPECT_FALSE(has(card, "tallowquillReconnect"));
}

// The notice under "Link" while the instance points at a developer server that has no sign-in of
// its own: a sign-in with the built-in host is held back from it, never shown as linked.
TEST_F(InstanceCardTest, TheHeldBackNoticeShowsWhileTheDeveloperServerHasNoSignIn) {
    enum class SignIn { None, BuiltInHost, DeveloperServer };
    // The notice needs both halves: an overridden address and no sign-in made at that address. A
    // built-in sign-in does not count there, so the third case shows the link button and the
    // notice just like the second.
    const struct {
        const char* name;
        bool overridden;
        SignIn signIn;
        bool shown;
    } cases[] = {
        {"built-in host, not linked", false, SignIn::None, false},
        {"developer server, not linked", true, SignIn::None, true},
        {"developer server, signed in with the built-in host", true, SignIn::BuiltInHost, true},
        {"developer server, signed in there", true, SignIn::DeveloperServer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.overridden) {
            tambrel::testing::runTask(
                prefs->setString(kMossvaneBaseUrlOverrideKey, server.baseUrl()));
        } else {
            tambrel::testing::runTask(prefs->remove(kMossvaneBaseUrlOverrideKey));
        }
        // The cases share one storage, so the keys of both the built-in row and the row now in
        // effect are cleared. A token left by an earlier case would otherwise make the next one
        // look linked.
        for (const TallowquillInstance& row : {tallowquillInstanceFor(Id::MossVane), instance()}) {
            for (const auto& [part, key] : row.storageKeys()) {
                tambrel::testing::runTask(storage.remove(key));
            }
        }
        if (c.signIn == SignIn::BuiltInHost) {
            // Written by hand under the built-in row's keys while the override is active. The
            // expiry lies 3,600,000 ms, one hour, ahead of the fixture's clock, so the sign-in is
            // held back for belonging to another host and not for being out of date.
            const TallowquillInstance builtIn = tallowquillInstanceFor(Id::MossVane);
            put(builtIn.accessTokenKey(), server.issueAccessToken());
            put(builtIn.expiresAtKey(),
                toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000)
                           .toString(Qt::ISODateWithMs)));
            put(builtIn.refreshTokenKey(), server.issueRefreshToken());
            put(builtIn.grantedScopeKey(), "alters:read alters:write");
        }
        if (c.signIn == SignIn::DeveloperServer) signIn("alters:read alters:write");
        // Storage was changed behind the provider's back, so its cached answer has to be dropped
        // before the card reads it; otherwise the card would show the state of the previous case.
        container->invalidate(tallowQuillLinkedProvider(Id::MossVane));

        TallowquillInstanceCard card(*container, Id::MossVane);
        card.resize(480, 900);
        card.show();
        const bool linked = c.signIn == SignIn::DeveloperServer;
        // Waiting for the face that belongs to the case matters most where no notice is expected:
        // a card that has not settled yet would lack it too, and the check would pass for nothing.
        ASSERT_TRUE(
            spin([&] { return has(card, linked ? "tallowquillLinkedPanel" : "tallowquillLink"); }));
        EXPECT_EQ(has(card, "tallowquillHeldBack"), c.shown);
        if (c.shown) {
            const QString text = find<QLabel>(card, "tallowquillHeldBack")->text();
            EXPECT_TRUE(text.startsWith(QStringLiteral("Mossvane points at the developer server ")))
                << text.toStdString();
            // The address is named so that the user can tell which server the card is talking
            // about; it is taken from the instance in effect, not from the built-in row.
            EXPECT_TRUE(text.contains(QString::fromStdString(instance().baseUrl())))
                << text.toStdString();
        }
    }
}

// Once a sign-in at the developer server goes, the notice comes back with the link button.
TEST_F(InstanceCardTest, UnlinkingFromTheDeveloperServerBringsTheHeldBackNoticeBack) {
    TallowquillInstanceCard card(*container, Id::MossVane);
    card.resize(480, 900);
    card.show();
    ASSERT_TRUE(spin([&] { return has(card, "tallowquillLink"); }));
    EXPECT_TRUE(has(card, "tallowquillHeldBack"));

    find<QPushButton>(card, "tallowquillLink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLinkedPanel"); }));
    EXPECT_FALSE(has(card, "tallowquillHeldBack"));

    // Unlinking removes the sign-in but not the address override, so both conditions of the notice
    // hold again and it must return without the card being reopened.
    find<QPushButton>(card, "tallowquillUnlink")->click();
    ASSERT_TRUE(spin([&] { return !card.busy() && has(card, "tallowquillLink"); }));
    EXPECT_TRUE(has(card, "tallowquillHeldBack"));
}

TEST_F(InstanceCardTest, TheStatusSheetOpensTheCardOfACompanionRow) {
    // The error report puts the companion's row into the status sheet. No sign-in is needed, since
    // the test is only about the way from that row to the card.
    container->notifier(online::syncStatusRegistryProvider)
        .report(online::SyncProviderId::tallowquill, online::SyncProviderHealth::error,
                "The front push failed.");
    QWidget window;
    window.resize(600, 900);
    window.show();
    auto* sheet = online::ui::showSyncStatusSheet(&window, *container);
    ASSERT_TRUE(spin([&] { return sheet->findChild<QPushButton*>("syncProviderOpen"); }));
    sheet->findChild<QPushButton*>("syncProviderOpen")->click();
    TallowquillInstanceSheet* opened = nullptr;
    ASSERT_TRUE(spin([&] {
        // Searched for below the status sheet, so the card's sheet must be its child and open on
        // top of it, not as a separate window.
        opened = sheet->findChild<TallowquillInstanceSheet*>();
        return opened != nullptr;
    }));
    EXPECT_EQ(opened->card()->instance(), Id::MossVane);
    // The inner sheet is closed before its parent, in the order a user would leave them, and both
    // before `window` goes out of scope.
    opened->close();
    sheet->close();
}

}  // namespace
}  // namespace tambrel::companion_bot::ui
