/*
 * Feeds the report hooks with content shaped like a user's own and checks what is left of it. One
 * test sends a whole filled report through scrubReport and searches its wire form for leaks. The
 * others run tables of input and expected output through the single hooks: user id, exception
 * values, tags, transaction names, spans, routes and breadcrumbs. The throttle tests go through
 * filterBreadcrumb and so cover the key built from method and URL as well as the time window.
 * Times are plain microsecond numbers set by each test, so no clock is involved.
 */
#include "shell/error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::shell {
namespace {

// 32 lowercase hex digits, the same shape that installIdFromBytes makes from 16 bytes.
constexpr const char* kInstall = "00112233445566778899aabbccddeeff";

// Each crumb built here carries a message with user text, so a test that passes one through the
// filter can also check that the message is gone.
ReportBreadcrumb crumb(std::string category, Json data, int64_t timeMicros = 1'000'000) {
    ReportBreadcrumb b;
    b.category = std::move(category);
    b.data = std::move(data);
    b.timeMicros = timeMicros;
    b.message = "user typed: Ash's diary";
    return b;
}

// The default URL is the same for each call, so two crumbs built without a URL share one throttle
// key and differ just in time and status.
ReportBreadcrumb httpCrumb(int64_t timeMicros, int status,
                           std::string url = "https://tambrel.app/v1/sync") {
    return crumb("http", {{"method", "GET"}, {"url", std::move(url)}, {"status_code", status}},
                 timeMicros);
}

// A report as the client hands it over: every field filled with what must not leave.
ErrorReport realShapedReport() {
    // The kind stays at its default, Error. That matters for the transaction name, which is
    // treated differently in a Transaction report.
    ErrorReport r;
    r.userId = kInstall;
    r.extra = {{"member", "Ash"}, {"email", "ash@example.org"}};
    r.transaction = "/members/0a1b2c3d/edit";
    ReportRequest request;
    request.method = "POST";
    // One URL holds three things that must go: an id inside the path, a token in the query and a
    // fragment. The query and fragment are repeated in their own fields below, because a scrubbed
    // URL alone would not remove those copies.
    request.url = "https://sync.tambrel.app/v1/systems/8f0e2a/entries?token=s3cr3t#frag";
    request.query = "token=s3cr3t";
    request.fragment = "frag";
    request.body = R"({"name":"Ash"})";
    request.headers = {{"Authorization", "Bearer abc.def.ghi"}};
    request.cookies = {{"session", "xyz"}};
    request.environment = {{"HOME", "/home/ash"}};
    r.request = request;
    // Three tags with permitted keys and values stand beside two that no rule allows.
    r.tags = {{"app_track", "beta"},
              {"build.flavor", "stock"},
              {patchTagKey(), "12"},
              {"user_email", "ash@example.org"},
              {"os.home", "/home/ash"}};
    // No value rule covers this exception type, so its text must be replaced as a whole, path and
    // name included. The stack frames hold function names and must survive unchanged.
    ReportException e;
    e.type = "tambrel::persistence::CorruptGraphFileError";
    e.value = "could not read /home/ash/.local/share/tambrel/systems/Ash.graph";
    e.mechanismDescription = "opened by ash@example.org";
    e.mechanismData = {{"path", "/home/ash"}};
    e.stackFrames = {"persistence::readGraph", "systems::loadAll"};
    r.exceptions.push_back(e);
    // Most contexts mix permitted keys with private ones, so keeping or dropping a context as a
    // whole would fail the test. Within the trace data the text value must go while the number and
    // the boolean stay.
    r.contexts = {
        {"device", {{"model", "ThinkPad"}, {"name", "ash-laptop"}, {"processor_count", 8}}},
        {"os", {{"name", "Linux"}, {"hostname", "ash-laptop"}}},
        {"app", {{"app_version", "2026.3.8"}, {"device_app_hash", "abc"}, {"home", "/home/ash"}}},
        {"response", {{"status_code", 503}, {"body_size", 12}, {"headers", {{"Set-Cookie", "x"}}}}},
        {"trace",
         {{"op", "navigation"},
          {"description", "opened Ash's page"},
          {"data", {{"member", "Ash"}, {"count", 3}, {"cached", true}}}}},
        {"culture", {{"locale", "de_DE"}}},
        {"user_profile", {{"name", "Ash"}}}};
    // One crumb of a permitted category and one that must vanish entirely, so exactly one is
    // expected to remain.
    r.breadcrumbs = {crumb("navigation", {{"from", "/members/0a1b2c3d"}, {"to", "home"}}),
                     crumb("console", {{"line", "secret"}})};
    r.message = "Ash crashed it";
    r.logger = "ash-logger";
    r.serverName = "ash-laptop";
    return r;
}

TEST(ScrubReport, ARealShapedReportKeepsOnlyAllowListedContent) {
    ReportHygiene hygiene;
    hygiene.installId = kInstall;
    const ErrorReport out = scrubReport(realShapedReport(), hygiene);
    // Searching the serialized text finds a leak in whatever field it ends up, even one that no
    // expectation below looks at.
    const std::string wire = out.toJson().dump();
    for (const char* leak : {"Ash", "ash@example.org", "/home/ash", "s3cr3t", "frag", "Bearer",
                             "session", "8f0e2a", "ash-laptop", "de_DE", "user typed"}) {
        EXPECT_EQ(wire.find(leak), std::string::npos) << leak << " reached the wire: " << wire;
    }
    EXPECT_EQ(out.userId, std::optional<std::string>(kInstall));
    EXPECT_TRUE(out.extra.is_null());
    // In an Error report the name is removed altogether. In a Transaction report the same name
    // would come out as "[redacted]".
    EXPECT_FALSE(out.transaction.has_value());
    ASSERT_TRUE(out.request.has_value());
    EXPECT_EQ(out.request->method, "POST");
    // The segment 8f0e2a becomes :id while v1, systems and entries stay, and the scheme goes
    // together with the query and fragment.
    EXPECT_EQ(out.request->url, "sync.tambrel.app/v1/systems/:id/entries");
    EXPECT_TRUE(out.request->headers.empty());
    EXPECT_FALSE(out.request->query || out.request->fragment || out.request->body);
    EXPECT_EQ(out.tags,
              (std::map<std::string, std::string>{
                  {"app_track", "beta"}, {"build.flavor", "stock"}, {patchTagKey(), "12"}}));
    ASSERT_EQ(out.exceptions.size(), 1u);
    EXPECT_EQ(out.exceptions[0].value, std::optional<std::string>("[redacted]"));
    EXPECT_EQ(out.exceptions[0].stackFrames, realShapedReport().exceptions[0].stackFrames);
    EXPECT_FALSE(out.exceptions[0].mechanismDescription.has_value());
    EXPECT_TRUE(out.exceptions[0].mechanismData.is_null());
    EXPECT_EQ(out.contexts["device"], Json({{"model", "ThinkPad"}, {"processor_count", 8}}));
    EXPECT_EQ(out.contexts["response"], Json({{"status_code", 503}, {"body_size", 12}}));
    EXPECT_EQ(out.contexts["trace"],
              Json({{"op", "navigation"}, {"data", {{"count", 3}, {"cached", true}}}}));
    // A context that is not on the list disappears with its key; it does not stay behind as an
    // empty object.
    EXPECT_FALSE(out.contexts.contains("culture"));
    ASSERT_EQ(out.breadcrumbs.size(), 1u);
    // The path has its id replaced, while the bare route name "home" passes as it is.
    EXPECT_EQ(out.breadcrumbs[0].data, Json({{"from", "/members/:id"}, {"to", "home"}}));
    EXPECT_FALSE(out.breadcrumbs[0].message.has_value());
    EXPECT_FALSE(out.message || out.logger || out.serverName);
}

// The reported id must equal the id of the running client. A different id is removed, and so is a
// well-formed one while reporting is off and no id is published.
TEST(ScrubReport, AUserIsKeptOnlyWhenItIsTheRunningInstallId) {
    struct Case {
        std::optional<std::string> running;
        std::optional<std::string> reported;
        bool kept;
    } cases[] = {{kInstall, kInstall, true},
                 {kInstall, "ffffffffffffffffffffffffffffffff", false},
                 {std::nullopt, kInstall, false}};
    for (const Case& c : cases) {
        ReportHygiene hygiene;
        hygiene.installId = c.running;
        ErrorReport r;
        r.userId = c.reported;
        EXPECT_EQ(scrubReport(r, hygiene).userId.has_value(), c.kept);
    }
}

// The type selects the rule and the rule judges the value. Some values pass whole, some are
// rebuilt from a fixed sentence, and the rest become "[redacted]". For example "The provider
// memberOf(Ash) was disposed…" is sent without the provider's name, and a platform failure keeps
// its code sign_in_failed but not the details after it. An e-mail address or a name with capitals
// in the place of the code does not pass, nor does a status line with a line feed at its end.
TEST(ScrubExceptionValue, TheTableByTypeAndValue) {
    struct Case {
        std::string type;
        std::string value;
        std::string sent;
    } cases[] = {
        {"std::out_of_range", "vector::_M_range_check: __n (which is 5)",
         "vector::_M_range_check: __n (which is 5)"},
        {"std::bad_alloc", "std::bad_alloc", "std::bad_alloc"},
        {"tambrel::online::HttpStatusError", "404 for ash@example.org", "[redacted]"},
        {std::string(kStateErrorType), "Bad state: No element", "Bad state: No element"},
        {std::string(kStateErrorType), "Bad state: No element for Ash", "[redacted]"},
        {std::string(kStateErrorType), "No element", "[redacted]"},
        {std::string(kStateErrorType),
         "Bad state: Add a server first (or tap \"Add Tambrel Online\").",
         "Bad state: Add a server first (or tap \"Add Tambrel Online\")."},
        {std::string(kStateErrorType),
         "Bad state: Tried to read the state of an uninitialized provider\nprovider of Ash",
         "Bad state: Tried to read the state of an uninitialized provider"},
        {std::string(kStateErrorType),
         "Bad state: The provider memberOf(Ash) was disposed during loading state, yet no value "
         "could be emitted.",
         "Bad state: The provider was disposed during loading state, yet no value could be "
         "emitted."},
        {std::string(kHttpClientErrorType), "Exception: HTTP Client Error with status code: 503",
         "Exception: HTTP Client Error with status code: 503"},
        {std::string(kHttpClientErrorType), "Exception: HTTP Client Error with status code: 503\n",
         "[redacted]"},
        {std::string(kHttpClientErrorType), "Exception: HTTP Client Error at https://x/?t=1",
         "[redacted]"},
        {std::string(kDisposedRefType),
         "Cannot use the Ref of memberProvider(Ash) after it has been disposed",
         "Cannot use the Ref after it has been disposed."},
        {std::string(kDisposedRefType), "Ref of Ash disposed", "[redacted]"},
        {std::string(kPlatformExceptionType), "PlatformException(sign_in_failed, Ash, null)",
         "PlatformException(sign_in_failed)"},
        {std::string(kPlatformExceptionType), "PlatformException(ash@example.org, x)",
         "[redacted]"},
        {std::string(kPlatformExceptionType), "PlatformException(Mixed_Case)", "[redacted]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scrubExceptionValue(c.type, c.value), c.sent) << c.type << " / " << c.value;
    }
}

// Key and value are both checked: app_track is a permitted key, but "nightly" is not one of its
// values, so the tag is dropped and not replaced by a placeholder.
TEST(ScrubTags, OnlyTheThreeTagsWithTheirValues) {
    const auto out = scrubTags({{patchTagKey(), "none"},
                                {"app_track", "nightly"},
                                {"build.flavor", std::string(kUpdateServiceName)},
                                {"member", "Ash"}});
    EXPECT_EQ(out,
              (std::map<std::string, std::string>{
                  {patchTagKey(), "none"}, {"build.flavor", std::string(kUpdateServiceName)}}));
    // The check is exact to the character. A trailing line feed spoils an otherwise good patch
    // number, and a capital letter spoils a track name.
    EXPECT_TRUE(scrubTags({{patchTagKey(), "12\n"}, {"app_track", "Stable"}}).empty());
}

// Without a click operation a name passes whole or is redacted whole: "/members/:id/edit" passes,
// but the same path with a real id does not. With the click operation the name is reduced segment
// by segment, so "members/0a1b2c3d/edit" becomes "members/:id/edit", and a segment with a capital
// letter counts as an id.
TEST(ScrubTransactionName, RouteNamesClicksAndFreeText) {
    struct Case {
        std::string name;
        std::optional<std::string> op;
        std::string sent;
    } cases[] = {
        {"root /", std::nullopt, "root /"},
        {"/", std::nullopt, "/"},
        {"/settings/update", std::nullopt, "/settings/update"},
        {"/members/:id/edit", std::nullopt, "/members/:id/edit"},
        {"/members/0a1b2c3d/edit", std::nullopt, "[redacted]"},
        {"Ash's diary", std::nullopt, "[redacted]"},
        {"members/0a1b2c3d/edit", "ui.action.click", "members/:id/edit"},
        {"Settings/Ash", "ui.action.click", ":id/:id"},
    };
    for (const Case& c : cases) {
        ErrorReport r;
        r.kind = ReportKind::Transaction;
        r.transaction = c.name;
        // The operation is looked up in the trace context. Cases without one leave contexts as the
        // empty object it starts as.
        if (c.op) r.contexts["trace"] = {{"op", *c.op}};
        EXPECT_EQ(scrubTransactionName(r), std::optional<std::string>(c.sent)) << c.name;
    }
}

// The URL appears twice in an HTTP span, in the description and in the data, and both copies must
// be reduced in the same way.
TEST(ScrubSpan, HttpSpansCarryMethodAndScrubbedUrl) {
    const ReportSpan http =
        scrubSpan({"http.client",
                   "GET https://sync.tambrel.app/v1/systems/8f0e2a?token=x",
                   {{"http.request.method", "GET"},
                    {"url", "https://sync.tambrel.app/v1/systems/8f0e2a?token=x"},
                    {"http.response.status_code", 200},
                    {"server.address", "sync.tambrel.app"}}});
    EXPECT_EQ(http.description, std::optional<std::string>("GET sync.tambrel.app/v1/systems/:id"));
    // The server.address entry is gone, although the host it names is still part of the scrubbed
    // URL.
    EXPECT_EQ(http.data, Json({{"http.response.status_code", 200},
                               {"url", "sync.tambrel.app/v1/systems/:id"},
                               {"http.request.method", "GET"}}));
    // A database statement can hold user values in its text, so this span loses its description,
    // while the fixed label of the ui.load span below passes.
    const ReportSpan other =
        scrubSpan({"db.query", "SELECT * FROM members WHERE name='Ash'", nullptr});
    EXPECT_FALSE(other.description.has_value());
    EXPECT_EQ(scrubSpan({"ui.load", "load deck", nullptr}).description,
              std::optional<std::string>("load deck"));
}

// Bare names pass, and paths keep their known segments with the others turned into :id. Text with
// a scheme becomes ":route", as does text starting with two slashes, which would otherwise look
// like a path but names a host.
TEST(ScrubRoute, NamesPathsAndFullUrls) {
    struct Case {
        std::string route;
        std::string sent;
    } cases[] = {{"settingsUpdate", "settingsUpdate"},
                 {"/members/0a1b2c3d", "/members/:id"},
                 {"/settings/update", "/settings/update"},
                 {"/journal/Ash-diary", "/journal/:id"},
                 {"https://tambrel.app/members/x", ":route"},
                 {"tambrel://card/member/1", ":route"},
                 {"//evil.example/x", ":route"}};
    for (const Case& c : cases) EXPECT_EQ(scrubRoute(c.route), c.sent) << c.route;
}

// One throttle serves all the cases. That does not disturb them, because the table holds a single
// http crumb and its status is 500, not a success.
TEST(FilterBreadcrumb, CategoriesAndTheirKeys) {
    BreadcrumbThrottle throttle;
    struct Case {
        ReportBreadcrumb in;
        std::optional<Json> data;  // none: dropped; null: kept without data
    } cases[] = {
        {crumb("console", {{"line", "x"}}), std::nullopt},
        {crumb("device.screen", {{"brightness", 5}}), Json(nullptr)},
        {crumb("app.lifecycle", {{"state", "resumed"}, {"extra", "x"}}),
         Json({{"state", "resumed"}})},
        {crumb("ui.click", {{"view.class", "QPushButton"}, {"view.text", "Delete Ash"}}),
         Json({{"view.class", "QPushButton"}})},
        {crumb("device.event", {{"action", "Ash was here"}}), Json(nullptr)},
        {crumb("device.event", {{"action", std::string(33, 'a')}}), Json(nullptr)},
        {crumb("navigation", {{"to", "https://tambrel.app/members/x"}, {"state", nullptr}}),
         Json({{"to", ":route"}})},
        {crumb("http", {{"url", "https://mossvane.app/u/ash@example.org/avatar?sig=1"},
                        {"method", "PUT"},
                        {"status_code", 500},
                        {"duration", 12.5},
                        {"reason", "Internal"}}),
         Json({{"url", "mossvane.app/u/:id/avatar"},
               {"method", "PUT"},
               {"status_code", 500},
               {"duration", 12.5}})},
    };
    for (const Case& c : cases) {
        const auto out = filterBreadcrumb(c.in, throttle);
        SCOPED_TRACE(c.in.category + " " + c.in.data.dump());
        // This must be an assertion that ends the test: if a crumb passed where none was expected,
        // the code below would read c.data while it is empty.
        ASSERT_EQ(out.has_value(), c.data.has_value());
        if (!out) continue;
        EXPECT_EQ(out->data, *c.data);
        EXPECT_FALSE(out->message.has_value());
    }
}

// The limit is inclusive: a repeat at 2'000'000 microseconds is dropped and one at 2'000'001
// passes. Anything but a success clears the key, so after a 404 at 0.7 s the 200 at 1.5 s passes,
// though the first 200 is less than two seconds old.
TEST(BreadcrumbThrottle, RepeatedSuccessesWithinTwoSecondsLeaveOne) {
    struct Step {
        int64_t timeMicros;
        int status;
        bool kept;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"1.5 s apart", {{0, 200, true}, {1'500'000, 200, false}}},
        {"a failure between", {{0, 200, true}, {700'000, 404, true}, {1'500'000, 200, true}}},
        {"2 s exactly is dropped", {{0, 204, true}, {2'000'000, 204, false}}},
        {"just over 2 s", {{0, 204, true}, {2'000'001, 204, true}}},
        {"an earlier time passes, table unchanged",
         {{1'000'000, 200, true}, {500'000, 200, true}, {2'500'000, 200, false}}},
        {"a non-number status removes the key", {{0, 200, true}, {1, 0, true}, {2, 200, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new throttle for each case, because the cases share one URL and start their times
        // again near zero.
        BreadcrumbThrottle throttle;
        for (const Step& s : c.steps) {
            ReportBreadcrumb b = httpCrumb(s.timeMicros, s.status);
            // Status 0 in the table stands for a crumb whose status_code is text and not a number.
            if (s.status == 0) b.data["status_code"] = "n/a";
            EXPECT_EQ(filterBreadcrumb(b, throttle).has_value(), s.kept) << s.timeMicros;
        }
    }
}

TEST(BreadcrumbThrottle, KeepsAtMost32KeysDroppingTheOldest) {
    // Letters only, so that each URL keeps its own last segment once scrubbed.
    auto url = [](int i) {
        // Two letters count in base 26: 0 gives "paa" and 32 gives "pbg", so the 33 URLs are all
        // different.
        return std::string("https://tambrel.app/v1/p") + char('a' + i / 26) + char('a' + i % 26);
    };
    BreadcrumbThrottle throttle;
    // The crumbs are one microsecond apart, far inside the window, so no key is out of date and
    // only the limit on the number of keys can remove one.
    for (int i = 0; i < 33; ++i) EXPECT_TRUE(filterBreadcrumb(httpCrumb(i, 200, url(i)), throttle));
    EXPECT_EQ(throttle.size(), 32u);
    // The first key fell out, so its repeat passes; the newest is still throttled.
    EXPECT_TRUE(filterBreadcrumb(httpCrumb(100, 200, url(0)), throttle));
    // Letting url(0) back in pushed out the oldest key left, url(1), so url(32) is still there and
    // its repeat 168 microseconds later is dropped.
    EXPECT_FALSE(filterBreadcrumb(httpCrumb(200, 200, url(32)), throttle));
}

// A crumb goes through the throttle when it is recorded, which puts its own key and time in the
// table. When scrubReport later reduces the same crumb it must not take that entry for an earlier
// request, or a report would lose its HTTP trail.
TEST(ScrubReport, BreadcrumbsAlreadyThrottledAreNotDroppedAgain) {
    ReportHygiene hygiene;
    ReportBreadcrumb first = httpCrumb(10, 200);
    ASSERT_TRUE(filterBreadcrumb(first, hygiene.throttle));
    ErrorReport r;
    r.breadcrumbs = {*filterBreadcrumb(httpCrumb(10, 200), hygiene.throttle)};
    EXPECT_EQ(scrubReport(r, hygiene).breadcrumbs.size(), 1u);
}

// In many regex dialects $ also matches just before a final line feed, which would let "12\n"
// through as a number. The empty text fails because \d+ needs at least one digit.
TEST(MatchesWhole, ATrailingLineFeedIsNotTheEnd) {
    EXPECT_TRUE(matchesWhole(R"(^\d+$)", "12"));
    EXPECT_FALSE(matchesWhole(R"(^\d+$)", "12\n"));
    EXPECT_FALSE(matchesWhole(R"(^\d+$)", ""));
}

}  // namespace
}  // namespace tambrel::shell
