#include "shell/error_reporter.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <cctype>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/detached_failures.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_http_answers.h"
#include "core/testing/fake_report_ingest.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Answers every request with 200 and keeps it: what the client posted, in order.
class RecordingHttp final : public HttpClient {
public:
    explicit RecordingHttp(std::vector<HttpRequest>* log) : m_log(log) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        m_log->push_back(std::move(request));
        co_return HttpResponse{200, {}, {}};
    }

private:
    std::vector<HttpRequest>* m_log;
};

class ErrorReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance().resetForTesting();
        prefs.open();
    }
    void TearDown() override {
        controller.reset();
        LogCapture::instance().resetForTesting();
        prefs.flush();
    }

    ErrorReportDeps deps() {
        ErrorReportDeps d;
        d.preferences = prefs.get();
        d.endpoints.production =
            parseReportEndpoint(std::string("https://") + kKey + "@reports.tambrel.app/2");
        d.endpoints.qa =
            parseReportEndpoint(std::string("https://") + kKey + "@reports.tambrel.app/7");
        d.clock = &clock;
        d.random = [this] { return nextRandom; };
        d.randomBytes = [this] {
            ++idsMade;
            // 0xbb, 0xcc, …: each id is one digit repeated ("bbbb…" first).
            return std::vector<uint8_t>(16, static_cast<uint8_t>(0xaa + 0x11 * idsMade));
        };
        d.http = [this] { return std::make_unique<RecordingHttp>(&posted); };
        d.buildVersion = "2026.3.8+4242";
        return d;
    }
    ErrorReportController& make(ErrorReportDeps d) {
        controller = std::make_unique<ErrorReportController>(std::move(d));
        return *controller;
    }
    ErrorReportController& make() { return make(deps()); }

    std::vector<Json> postedReports() const {
        std::vector<Json> out;
        for (const auto& r : posted) {
            if (r.url.ends_with("/report")) out.push_back(Json::parse(r.body));
        }
        return out;
    }

    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock{1'800'000'000'000};
    std::vector<HttpRequest> posted;
    double nextRandom = 0.5;
    int idsMade = 0;
    std::unique_ptr<ErrorReportController> controller;
};

TEST(ReportEndpoint, TheFormOfAConnectionText) {
    struct Case {
        std::string text;
        std::optional<std::string> reportUrl;
    } cases[] = {
        {"https://0123456789abcdef0123456789abcdef@reports.tambrel.app/2",
         "https://reports.tambrel.app/api/2/report"},
        {"https://0123456789abcdef0123456789abcdef@reports.tambrel.app:8443/7",
         "https://reports.tambrel.app:8443/api/7/report"},
        {"http://0123456789abcdef0123456789abcdef@127.0.0.1:5000/2",
         "http://127.0.0.1:5000/api/2/report"},
        {"http://0123456789abcdef0123456789abcdef@reports.tambrel.app/2", std::nullopt},
        {"https://0123456789ABCDEF0123456789abcdef@reports.tambrel.app/2", std::nullopt},
        {"https://0123456789abcdef@reports.tambrel.app/2", std::nullopt},
        {"https://0123456789abcdef0123456789abcdef@reports.tambrel.app/two", std::nullopt},
        {"https://0123456789abcdef0123456789abcdef@reports.tambrel.app/2?x=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseReportEndpoint(c.text);
        ASSERT_EQ(parsed.has_value(), c.reportUrl.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->reportUrl(), *c.reportUrl);
        }
    }
}

TEST_F(ErrorReporterTest, TheTrackChoosesTheEnvironmentAndItsEndpoint) {
    struct Case {
        std::optional<std::string> stored;
        std::string environment;
        std::string project;
    } cases[] = {{std::nullopt, "production", "2"},
                 {"stable", "production", "2"},
                 {"beta", "qa", "7"},
                 {"private", "qa", "7"},
                 {"nightly", "production", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        if (c.stored) {
            runTask(prefs->setString("beta_track", *c.stored));
        } else {
            runTask(prefs->remove("beta_track"));
        }
        posted.clear();
        ErrorReportController& reporter = make();
        runTask(reporter.setOptIn(true));
        ASSERT_TRUE(reporter.enabled());
        EXPECT_EQ(reporter.client()->options().environment, c.environment);
        EXPECT_EQ(reporter.client()->options().release, "tambrel@2026.3.8+4242");
        reporter.client()->captureException(std::make_exception_ptr(StateError("No element")));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].url, "https://reports.tambrel.app/api/" + c.project + "/report");
        EXPECT_EQ(posted[0].header("X-Report-Key"), std::optional<std::string>(kKey));
        const Json report = Json::parse(posted[0].body);
        EXPECT_EQ(report["environment"], c.environment);
        EXPECT_EQ(report["exceptions"][0]["value"], "Bad state: No element");
    }
}

TEST_F(ErrorReporterTest, WithoutAnEndpointReportingIsUnavailableAndStaysOff) {
    ErrorReportDeps d = deps();
    d.endpoints = {};
    ErrorReportController& reporter = make(std::move(d));
    EXPECT_FALSE(reporter.available());
    runTask(reporter.setOptIn(true));
    EXPECT_FALSE(reporter.enabled());
    reporter.reportFailedRequest({"GET", "https://sync.tambrel.app/v1", 503});
    EXPECT_TRUE(posted.empty());

    // Only qa configured: the stable track sends nothing.
    d = deps();
    d.endpoints.production.reset();
    ErrorReportController& qaOnly = make(std::move(d));
    EXPECT_TRUE(qaOnly.available());
    runTask(qaOnly.setOptIn(true));
    EXPECT_FALSE(qaOnly.enabled());
}

TEST_F(ErrorReporterTest, OptingOutRemovesTheInstallIdAndOptingInAgainMakesANewOne) {
    ErrorReportController& reporter = make();
    runTask(reporter.setOptIn(true));
    const auto first = prefs->getString(prefkeys::kCrashReportingInstallId);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, std::string(32, 'b'));
    EXPECT_EQ(prefs->getBool(prefkeys::kCrashReportingOptIn), std::optional<bool>(true));
    EXPECT_EQ(reporter.hygiene().installId, first);
    EXPECT_EQ(reporter.client()->userId(), first);

    runTask(reporter.setOptIn(false));
    EXPECT_FALSE(reporter.enabled());
    EXPECT_FALSE(prefs->contains(prefkeys::kCrashReportingInstallId));
    EXPECT_FALSE(reporter.hygiene().installId.has_value());
    EXPECT_EQ(prefs->getBool(prefkeys::kCrashReportingOptIn), std::optional<bool>(false));

    runTask(reporter.setOptIn(true));
    const auto second = prefs->getString(prefkeys::kCrashReportingInstallId);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(second->size(), 32u);
}

TEST_F(ErrorReporterTest, AStoredEmptyInstallIdIsReplacedAndAStoredOneKept) {
    runTask(prefs->setString(prefkeys::kCrashReportingInstallId, ""));
    ErrorReportController& reporter = make();
    runTask(reporter.setOptIn(true));
    EXPECT_EQ(prefs->getString(prefkeys::kCrashReportingInstallId),
              std::optional<std::string>(std::string(32, 'b')));
    runTask(reporter.setPerformanceTraces(true));
    EXPECT_EQ(idsMade, 1) << "a restart keeps the install id";
    EXPECT_EQ(prefs->getBool(prefkeys::kCrashReportingPerformanceTraces),
              std::optional<bool>(true));
}

TEST_F(ErrorReporterTest, OptingOutStopsTheClientBeforeAnythingElseIsSent) {
    ErrorReportController& reporter = make();
    runTask(reporter.setOptIn(true));
    ASSERT_TRUE(reporter.enabled());
    QCoro::Task<void> optingOut = reporter.setOptIn(false);
    // The choice is still being stored; nothing may leave from here on.
    reporter.reportFailedRequest({"GET", "https://sync.tambrel.app/v1/sync", 503});
    reporter.addBreadcrumb({});
    runTask(std::move(optingOut));
    EXPECT_TRUE(posted.empty());
}

TEST_F(ErrorReporterTest, ChoicesRunInOrderAndAFailureDoesNotStopTheNext) {
    ErrorReportController& reporter = make();
    // All three queued at once: the last one decides.
    QCoro::Task<void> a = reporter.setOptIn(true);
    QCoro::Task<void> b = reporter.setOptIn(false);
    QCoro::Task<void> c = reporter.setOptIn(true);
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_TRUE(reporter.enabled());
    EXPECT_EQ(idsMade, 2);

    ErrorReportDeps d = deps();
    d.updateFacts = []() -> QCoro::Task<UpdateServiceFacts> {
        throw StateError("update service unreadable");
        co_return UpdateServiceFacts{};
    };
    ErrorReportController& failing = make(std::move(d));
    runTask(failing.setOptIn(true));
    ASSERT_TRUE(failing.enabled()) << "an unreadable update service only leaves the patch out";
    EXPECT_EQ(failing.client()->tags().at(patchTagKey()), "none");
}

TEST_F(ErrorReporterTest, SamplingAndLogForwarding) {
    struct Case {
        bool traces;
        double draw;
        double traceRate;
        bool sampled;
    } cases[] = {{false, 0.0, 0.0, false},
                 {true, 0.049, 0.05, true},
                 {true, 0.05, 0.05, false},
                 {true, 0.9, 0.05, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.traces) + " " + std::to_string(c.draw));
        LogCapture::instance().resetForTesting();
        runTask(prefs->setBool(prefkeys::kCrashReportingPerformanceTraces, c.traces));
        nextRandom = c.draw;
        posted.clear();
        ErrorReportController& reporter = make();
        runTask(reporter.setOptIn(true));
        EXPECT_EQ(reporter.client()->options().tracesSampleRate, c.traceRate);
        EXPECT_EQ(reporter.client()->options().traceUserInteractions, c.traces);
        EXPECT_EQ(reporter.sampled(), c.sampled);
        LogCapture::instance().record(
            "synced https://sync.tambrel.app/v1/systems/8f0e2a?token=abc "
            "for ash@example.org",
            "sync", "W");
        size_t logs = 0;
        for (const auto& r : posted) {
            if (!r.url.ends_with("/log")) continue;
            ++logs;
            EXPECT_EQ(r.body.find("ash@example.org"), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("8f0e2a"), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("abc"), std::string::npos) << r.body;
        }
        EXPECT_EQ(logs, c.sampled ? 1u : 0u);
        runTask(reporter.setOptIn(false));
        LogCapture::instance().record("after stop", "sync", "W");
        EXPECT_EQ(posted.size(), c.sampled ? 1u : 0u);
    }
}

TEST_F(ErrorReporterTest, EveryReportCarriesTheTagsAndTheInstallIdAlone) {
    runTask(prefs->setString("beta_track", "beta"));
    ErrorReportDeps d = deps();
    d.updateFacts = []() -> QCoro::Task<UpdateServiceFacts> {
        co_return UpdateServiceFacts{true, 12};
    };
    ErrorReportController& reporter = make(std::move(d));
    runTask(reporter.setOptIn(true));
    reporter.client()->setTag("member", "Ash");
    reporter.client()->captureException(std::make_exception_ptr(std::out_of_range("map::at")));
    const auto reports = postedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["tags"], Json({{"app_track", "beta"},
                                        {"build.flavor", std::string(kUpdateServiceName)},
                                        {patchTagKey(), "12"}}));
    EXPECT_EQ(reports[0]["user"], Json({{"id", std::string(32, 'b')}}));
    EXPECT_EQ(reports[0]["exceptions"][0]["type"], "std::out_of_range");
    EXPECT_EQ(reports[0]["exceptions"][0]["value"], "map::at");
}

// A failure that escapes work left to run by itself is reported once reporting is on, and not
// while it is off or after the controller has gone.
TEST_F(ErrorReporterTest, FailuresOfDetachedWorkAreReportedWhileOptedIn) {
    auto failing = [](const char* message) -> QCoro::Task<void> {
        throw StateError(QString::fromUtf8(message));
        co_return;
    };
    ErrorReportController& reporter = make(deps());
    std::shared_ptr<ErrorReportController> shared(&reporter, [](ErrorReportController*) {});
    installDetachedFailureReports(shared);
    startDetached(failing("before opting in"), "deck", "saving");
    drainEvents();
    EXPECT_TRUE(postedReports().empty());

    runTask(reporter.setOptIn(true));
    startDetached(failing("Too many elements"), "deck", "saving");
    drainEvents();
    const auto reports = postedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["exceptions"][0]["value"], "Bad state: Too many elements");

    shared.reset();
    startDetached(failing("after"), "deck", "saving");
    drainEvents();
    EXPECT_EQ(postedReports().size(), 1u);
    setDetachedFailureObserver({});
}

// The previous run's crash is sent once reporting runs, and not while it is off.
TEST_F(ErrorReporterTest, ACrashOfThePreviousRunIsReportedOnlyWhileOptedIn) {
    ErrorReportController& reporter = make(deps());
    reporter.reportCrash(SIGSEGV);
    EXPECT_TRUE(postedReports().empty());
    runTask(reporter.setOptIn(true));
    reporter.reportCrash(SIGSEGV);
    const auto reports = postedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["exceptions"][0]["type"], "SIGSEGV");
}

TEST_F(ErrorReporterTest, AReportThatCannotBeProcessedIsDroppedNotSentRaw) {
    ErrorReportController& reporter = make();
    runTask(reporter.setOptIn(true));
    reporter.client()->addProcessor([](ErrorReport) -> std::optional<ErrorReport> {
        throw std::runtime_error("cannot reduce");
    });
    EXPECT_FALSE(reporter.client()->capture(ErrorReport{}));
    EXPECT_TRUE(posted.empty());
}

TEST_F(ErrorReporterTest, AnIngestThatDropsTheConnectionTroublesNoOne) {
    tambrel::testing::FakeReportIngest ingest;
    ingest.http().queueHttpAnswer(tambrel::testing::droppedConnection());
    ErrorReportDeps d = deps();
    d.endpoints.production = parseReportEndpoint(ingest.endpoint("2"));
    d.http = {};
    ErrorReportController& reporter = make(std::move(d));
    runTask(reporter.setOptIn(true));
    reporter.client()->captureException(std::make_exception_ptr(StateError("No element")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ingest.http().connections() >= 1; }, 20000));
    // The lost report changes nothing: the next one arrives.
    reporter.client()->captureException(std::make_exception_ptr(StateError("Too many elements")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(ingest.reports().begin(), ingest.reports().end(), [](const Json& r) {
                return r["exceptions"][0]["value"] == "Bad state: Too many elements";
            });
        },
        20000));
    EXPECT_TRUE(reporter.enabled());
}

TEST(ParseFailureEntry, EntriesAndWhatIsSkipped) {
    using Entry = std::optional<std::pair<int64_t, std::string>>;
    EXPECT_EQ(
        parseFailureEntry("1800000000000 sync.tambrel.app 503"),
        Entry(std::make_pair(int64_t{1'800'000'000'000}, std::string("sync.tambrel.app 503"))));
    EXPECT_EQ(parseFailureEntry("-5 x"), Entry(std::make_pair(int64_t{-5}, std::string("x"))));
    for (const char* bad :
         {"1800000000000", "abc host 503", "12x host 503", "9000000000000000 h 1", " host 503"}) {
        EXPECT_EQ(parseFailureEntry(bad), std::nullopt) << bad;
    }
}

TEST(IsOwnServiceHost, OurDomainsAndTheirSubdomainsOnly) {
    for (const char* host : {"tambrel.app", "sync.tambrel.app", "mossvane.app", "img.mossvane.app"})
        EXPECT_TRUE(isOwnServiceHost(host)) << host;
    for (const char* host : {"eviltambrel.app", "tambrel.app.evil.example", "api.pluralkit.me", ""})
        EXPECT_FALSE(isOwnServiceHost(host)) << host;
}

// The filter's day window on the fake clock: each step advances the clock, then a report of
// the HTTP capture arrives.
TEST_F(ErrorReporterTest, ServerErrorFilterLetsTwoDistinctFailuresThroughPerDay) {
    struct Step {
        int64_t advanceMs;
        std::string host;
        int status;
        bool sent;
    };
    constexpr int64_t kMinute = 60'000;
    constexpr int64_t kDay = 86'400'000;
    const std::vector<Step> steps = {
        {0, "sync.tambrel.app", 503, true},
        {10 * kMinute, "sync.tambrel.app", 503, false},  // the same text within the day
        {10 * kMinute, "sync.tambrel.app", 502, true},
        {10 * kMinute, "img.mossvane.app", 500, false},  // a third distinct one
        {10 * kMinute, "api.pluralkit.me", 500, false},  // not ours
        {10 * kMinute, "sync.tambrel.app", 404, false},  // not a server error
        // The first entry turns 24 hours old one millisecond short of the window: still kept.
        {kDay - 50 * kMinute - 1, "img.mossvane.app", 500, false},
        {1, "img.mossvane.app", 500, true},
    };
    ServerErrorFilter filter(prefs.get(), clock);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        clock.advance(s.advanceMs);
        ErrorReport report;
        ReportException e;
        e.type = std::string(kHttpClientErrorType);
        e.mechanismType = std::string(kHttpClientMechanism);
        report.exceptions.push_back(e);
        report.request =
            ReportRequest{"GET", "https://" + s.host + "/v1/x", {}, {}, {}, {}, {}, {}};
        report.contexts["response"] = {{"status_code", s.status}};
        const auto out = filter(report);
        EXPECT_EQ(out.has_value(), s.sent) << "step " << i;
        if (out) {
            EXPECT_EQ(out->fingerprint, (std::vector<std::string>{"http-server-error", s.host,
                                                                  std::to_string(s.status)}));
        }
    }
    runTask(prefs->flush());
    const auto stored = prefs->getStringList(prefkeys::kCrashReportingHttpFailures);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0],
              std::to_string(1'800'000'000'000 + 20 * kMinute) + " sync.tambrel.app 502");
    EXPECT_EQ((*stored)[1].substr((*stored)[1].find(' ')), " img.mossvane.app 500");

    ErrorReport plain;
    plain.exceptions.push_back({});
    EXPECT_EQ(filter(plain), plain) << "a report not from the HTTP capture passes unchanged";
}

TEST_F(ErrorReporterTest, ServerErrorFilterReadsTheStoredListOnceAndSkipsBadEntries) {
    const int64_t now = clock.nowMs();
    runTask(prefs->setStringList(prefkeys::kCrashReportingHttpFailures,
                                 {std::to_string(now - 1000) + " sync.tambrel.app 503", "garbage",
                                  std::to_string(now - 86'400'000) + " old.tambrel.app 500"}));
    ServerErrorFilter filter(prefs.get(), clock);
    auto report = [](const std::string& host, int status) {
        ErrorReport r;
        ReportException e;
        e.mechanismType = std::string(kHttpClientMechanism);
        r.exceptions.push_back(e);
        r.request = ReportRequest{"GET", "https://" + host + "/", {}, {}, {}, {}, {}, {}};
        r.contexts["response"] = {{"status_code", status}};
        return r;
    };
    EXPECT_FALSE(filter(report("sync.tambrel.app", 503)).has_value());
    // Changing the stored list now does not matter: the loaded one is used.
    runTask(prefs->remove(prefkeys::kCrashReportingHttpFailures));
    EXPECT_TRUE(filter(report("old.tambrel.app", 500)).has_value());
    EXPECT_FALSE(filter(report("tambrel.app", 500)).has_value());
    EXPECT_EQ(filter.entries().size(), 2u);
}

TEST_F(ErrorReporterTest, AFailedRequestReachesTheIngestScrubbedWithItsFingerprint) {
    tambrel::testing::FakeReportIngest ingest;
    ErrorReportDeps d = deps();
    d.endpoints.production = parseReportEndpoint(ingest.endpoint("2"));
    d.http = {};
    ErrorReportController& reporter = make(std::move(d));
    runTask(reporter.setOptIn(true));
    reporter.reportFailedRequest({"POST", "https://sync.tambrel.app/v1/systems/8f0e2a", 503});
    reporter.reportFailedRequest({"POST", "https://sync.tambrel.app/v1/systems/8f0e2a", 503});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ingest.reports().size() == 1; }, 20000));
    const Json& report = ingest.reports()[0];
    EXPECT_EQ(ingest.reportProjects()[0], "2");
    EXPECT_EQ(report["request"],
              Json({{"method", "POST"}, {"url", "sync.tambrel.app/v1/systems/:id"}}));
    EXPECT_EQ(report["fingerprint"], Json({"http-server-error", "sync.tambrel.app", "503"}));
    EXPECT_EQ(report["exceptions"][0]["value"],
              "Exception: HTTP Client Error with status code: 503");
    EXPECT_EQ(report["contexts"]["response"], Json({{"status_code", 503}}));
    EXPECT_EQ(reporter.client()->sent(), 1) << "the repeat within the day was dropped";
}

// Everything the trail can record, once each, as the window and the HTTP capture report it.
void recordOneOfEach(ErrorReportController& reporter) {
    std::vector<HttpRequest> sent;
    FailedRequestCapture http(std::make_unique<RecordingHttp>(&sent), {}, {},
                              [&reporter](const EndedRequest& e) { reporter.recordRequest(e); });
    HttpRequest request;
    request.url = "https://api.pluralkit.me/v2/systems/exmpl";
    (void)runTask(http.send(std::move(request)));
    reporter.recordLifecycle("hidden");
    reporter.recordNavigation("/", "/settings/about");
    reporter.recordClick("SwitchToggle", "/settings/about");
}

std::vector<std::string> categories(const ErrorReportClient& client) {
    std::vector<std::string> out;
    for (const ReportBreadcrumb& b : client.breadcrumbs()) out.push_back(b.category);
    return out;
}

TEST_F(ErrorReporterTest, TheTrailIsKeptOnlyWhileTheUserOptedIn) {
    ErrorReportController& reporter = make();
    recordOneOfEach(reporter);  // before the choice: nothing is kept anywhere
    runTask(reporter.setOptIn(true));
    ASSERT_TRUE(reporter.enabled());
    EXPECT_TRUE(reporter.client()->breadcrumbs().empty());

    recordOneOfEach(reporter);
    EXPECT_EQ(categories(*reporter.client()),
              (std::vector<std::string>{"http", "app.lifecycle", "navigation", "ui.click"}));
    const auto& crumbs = reporter.client()->breadcrumbs();
    EXPECT_EQ(crumbs[0].data["method"], "GET");
    EXPECT_EQ(crumbs[0].data["status_code"], 200);
    EXPECT_TRUE(crumbs[0].data["duration"].is_number_integer());
    EXPECT_EQ(crumbs[1].data, Json({{"state", "hidden"}}));
    EXPECT_EQ(crumbs[3].data, Json({{"view.class", "SwitchToggle"}}));
    EXPECT_TRUE(posted.empty()) << "without performance traces no transaction is sent";

    runTask(reporter.setOptIn(false));
    recordOneOfEach(reporter);
    EXPECT_TRUE(posted.empty());
}

TEST_F(ErrorReporterTest, TransactionsAndInteractionTracesNeedTracesAndTheDraw) {
    struct Case {
        bool traces;
        double draw;
        std::vector<std::string> sent;  // the transactions' operations, in order
    } cases[] = {
        {false, 0.0, {}}, {true, 0.9, {}}, {true, 0.049, {"navigation", "ui.action.click"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.traces) + " " + std::to_string(c.draw));
        runTask(prefs->setBool(prefkeys::kCrashReportingPerformanceTraces, c.traces));
        nextRandom = c.draw;
        ErrorReportController& reporter = make();
        runTask(reporter.setOptIn(true));
        posted.clear();
        reporter.recordNavigation("/", "/member/Wisteria7/edit");
        reporter.recordClick("SwitchToggle", "/member/Wisteria7/edit");
        std::vector<std::string> ops;
        std::vector<std::string> names;
        for (const Json& r : postedReports()) {
            EXPECT_EQ(r["type"], "transaction");
            ops.push_back(r["contexts"]["trace"]["op"].get<std::string>());
            names.push_back(r["transaction"].get<std::string>());
        }
        EXPECT_EQ(ops, c.sent);
        if (!c.sent.empty()) {
            EXPECT_EQ(names, (std::vector<std::string>{"/member/:id/edit",
                                                       "member/:id/edit/switchtoggle"}));
        }
        runTask(reporter.setOptIn(false));
        LogCapture::instance().resetForTesting();
    }
}

// Whatever reaches the trail, no token, no query, no password of a URL and no text of a member
// is in what it keeps or in the reports and traces it sends.
TEST_F(ErrorReporterTest, TheTrailNeverKeepsATokenAQueryOrAMembersText) {
    struct Case {
        const char* name;
        std::function<void(ErrorReportController&)> record;
        std::string category;
        std::vector<std::string> secrets;
    } cases[] = {
        {"a request with a token in its query and a password",
         [](ErrorReportController& r) {
             std::vector<HttpRequest> sent;
             FailedRequestCapture http(std::make_unique<RecordingHttp>(&sent), {}, {},
                                       [&r](const EndedRequest& e) { r.recordRequest(e); });
             HttpRequest request;
             request.url =
                 "https://ash:hunter2@api.pluralkit.me/v2/members/Wisteria7"
                 "?token=tokSECRET42#frag";
             (void)runTask(http.send(std::move(request)));
         },
         "http",
         {"hunter2", "tokSECRET42", "Wisteria7", "frag"}},
        {"an ended request handed over raw",
         [](ErrorReportController& r) {
             r.recordRequest(
                 {"POST", "https://sync.tambrel.app/v1/share/Zq9tokSECRET?key=k3y", 201, 12});
         },
         "http",
         {"Zq9tokSECRET", "k3y"}},
        {"a move between screens that name a member and a search",
         [](ErrorReportController& r) {
             r.recordNavigation("/journal/search?q=my%20diarysecret", "/member/Wisteria7/edit");
         },
         "navigation",
         {"Wisteria7", "diarysecret"}},
        {"a click on the screen of a member",
         [](ErrorReportController& r) { r.recordClick("QPushButton", "/member/Wisteria7"); },
         "ui.click",
         {"Wisteria7"}},
        {"a click whose view class is not a plain name",
         [](ErrorReportController& r) { r.recordClick("Wisteria7 says hi", "/"); },
         "ui.click",
         {"Wisteria7"}},
    };
    runTask(prefs->setBool(prefkeys::kCrashReportingPerformanceTraces, true));
    nextRandom = 0.0;  // every transaction traced, so they are checked too
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        ErrorReportController& reporter = make();
        runTask(reporter.setOptIn(true));
        c.record(reporter);
        ASSERT_EQ(categories(*reporter.client()), std::vector<std::string>{c.category});
        reporter.client()->captureException(std::make_exception_ptr(StateError("No element")));
        std::string kept;
        for (const ReportBreadcrumb& b : reporter.client()->breadcrumbs()) {
            kept += b.toJson().dump();
        }
        std::string sent;
        for (const HttpRequest& r : posted) sent += r.body;
        ASSERT_NE(sent.find(c.category), std::string::npos) << "the report carries the trail";
        // Compared without case: lowering a text does not make it any less the member's.
        const auto lower = [](std::string text) {
            for (char& ch : text)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return text;
        };
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(lower(kept).find(lower(secret)), std::string::npos)
                << secret << " in " << kept;
            EXPECT_EQ(lower(sent).find(lower(secret)), std::string::npos)
                << secret << " in " << sent;
        }
        runTask(reporter.setOptIn(false));
        LogCapture::instance().resetForTesting();
    }
}

}  // namespace
}  // namespace tambrel::shell
