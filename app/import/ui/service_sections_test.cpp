// The hub's Simply Plural and Florality sections with this build's clients in place, driven
// through the real widgets against the loopback fakes of both services, and against an address
// where nothing answers.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "core/testing/fake_http_answers.h"
#include "import/import_sources.h"
#include "import/integration_token_check.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "import/ui/token_connect_form.h"
#include "services/service_clients_wiring.h"
#include "services/service_pull_test_support.h"
#include "testing/word_translator.h"
#include "widgets/labeled_tap_surface.h"

namespace tambrel::importing::ui {
namespace {

using S = IntegrationSource;
using graph::NodeType;
using services::testing::runTask;
using services::testing::serveUntil;
using tambrel::testing::cannedAnswer;

// An http address on the loopback where nothing listens.
std::string closedAddress() {
    // Port 0 lets the system pick a free port. Once the probe is closed nothing listens there, so
    // a connection attempt is refused at once instead of running into a timeout.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The port is read before close(), because QTcpServer reports port 0 once it no longer
    // listens.
    const quint16 port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

// A device with one open system, both fakes holding one system each, the clients of this build
// filled into the page's seam, and an open window the hub is shown in.
class ServiceSectionsTest : public services::testing::ServicePullFixture {
protected:
    // The overrides are queued before the base SetUp runs, while the fakes are filled after it and
    // before the system is opened. A derived fixture that changes addresses has to do so before
    // calling this one.
    void SetUp() override {
        extraOverrides.push_back(services::serviceClientsOverride());
        // The picker reads `picked` at the moment it is asked, since the lambda holds the fixture
        // and not a copy of the path. A test can therefore set or change the file after the hub is
        // shown; left unset, the picker returns none.
        extraOverrides.push_back(
            integrationFilePickerProvider.overrideWithValue(IntegrationFilePicker(
                [this](QWidget*, QString, std::vector<std::string>)
                    -> QCoro::Task<std::optional<QString>> { co_return picked; })));
        ServicePullFixture::SetUp();
        sp.setUser(parseJson(R"({"username":"Lantern"})"));
        sp.addRecord("members", "m1", Json{{"name", "Ash"}});
        flor.setRoute("/systems", parseJson(R"({"sideSystems":[{"_id":"sys1","name":"Garden"}]})"));
        // The graph holds this member as "flor_a", the service's id behind a prefix, whereas the
        // Simply Plural member above keeps its plain id "m1". The expectations below depend on
        // that difference.
        flor.setRoute("/members", Json::array({Json{{"_id", "a"}, {"name", "Alder"}}}));
        openSystem();
        window = std::make_unique<QWidget>();
        window->resize(700, 900);
    }
    // The window goes first, taking the hub with it as its child, because the hub was given a
    // reference to the container. Events still queued then run while the base fixture is standing.
    void TearDown() override {
        window.reset();
        tambrel::testing::drainEvents();
        ServicePullFixture::TearDown();
    }

    // The hub is a child of the window, which deletes it, so tests use the returned pointer
    // without owning it. Each finished import adds its source to `imported`, which is how tests
    // see what was reported and in which order.
    IntegrationsHub* showHub(std::vector<S> sources) {
        IntegrationsHub::Options options;
        options.sources = std::move(sources);
        options.targetAddress = home;
        options.onImported = [this](S source) { imported.push_back(source); };
        auto* hub = new IntegrationsHub(*container, std::move(options), window.get());
        hub->setGeometry(0, 0, 700, 800);
        hub->show();
        window->show();
        tambrel::testing::drainEvents();
        return hub;
    }
    // Clicks the source's tile the way a user would, then asks the hub which section is open. The
    // pointer belongs to the section open at that moment, so tests call this again after a section
    // closes or another source is chosen.
    IntegrationSection* open(IntegrationsHub* hub, S source) {
        QTest::mouseClick(hub->tapSurfaceOf(source), Qt::LeftButton);
        tambrel::testing::drainEvents();
        return hub->section();
    }
    // Callers assert the result, because the lines after it read state that is there only once the
    // condition has been met.
    bool serve(const std::function<bool()>& done) { return serveUntil(clock, done); }
    // Runs the provider's future to its end. A missing token and an empty one both count as no
    // token.
    bool hasToken(const state::AsyncProvider<std::optional<std::string>>& provider) {
        const auto value = runTask(container->future(provider));
        return value && !value->empty();
    }
    // A stored token, with the providers read again so the section shows it as connected.
    void storeToken(const char* key, const char* token) {
        // The token is written straight to the store, past the providers. Both are invalidated and
        // read to their end whichever key was written, so call this before showing the hub and the
        // section starts from the stored value.
        runTask(secrets->tokens.write(key, token));
        container->invalidate(spApiTokenProvider);
        container->invalidate(florApiTokenProvider);
        (void)hasToken(spApiTokenProvider);
        (void)hasToken(florApiTokenProvider);
    }
    template <typename W = QPushButton>
    static W* part(QWidget* in, const char* name) {
        // The search goes through all descendants and needs both the object name and the type to
        // match. A label looked up without naming QLabel gives null, since the default type is a
        // button.
        return in->findChild<W*>(QString::fromLatin1(name));
    }

    std::unique_ptr<QWidget> window;
    // Grows by one per reported import, so back() is the latest.
    std::vector<S> imported;
    std::optional<QString> picked;
};

// Follows the connect path from the pasted key through the pull to the stored token and the closed
// section.
TEST_F(ServiceSectionsTest, TheFloralityFormConnectsThroughItsClientAndClosesConnected) {
    IntegrationsHub* hub = showHub({S::Florality});
    IntegrationSection* section = open(hub, S::Florality);
    auto* form = section->findChild<TokenConnectForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("integrationClientMissing")), nullptr);
    EXPECT_TRUE(form->connectButton()->isEnabled());
    EXPECT_TRUE(part(form, "integrationExportFile")->isEnabled());

    // The blanks around the key are deliberate: the stored token checked below is "flor-key", so
    // the form has to trim what was pasted.
    form->tokenField()->setText(QStringLiteral("  flor-key "));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    // The section closing is the sign that the import went through. The earlier `section` and
    // `form` pointers are not used after this, which is why the section is fetched afresh further
    // down.
    ASSERT_TRUE(serve([&] { return hub->section() == nullptr; }));
    EXPECT_EQ(imported, std::vector<S>{S::Florality});
    // The whole set is compared, so a second member or one without the prefix would fail here too.
    EXPECT_EQ(idsOf(*live, NodeType::Member), (std::set<std::string>{"flor_a"}));
    EXPECT_EQ(storedToken("flor_api_token"), "flor-key");
    // The tile learns of the stored token asynchronously, so its state is waited for and not read
    // right after the section closes.
    ASSERT_TRUE(serve([&] { return hub->tiles().front()->connected(); }));
    // Opened again it shows the connected panel.
    section = open(hub, S::Florality);
    ASSERT_TRUE(serve([&] { return section->showsConnectedPanel(); }));
}

// Both cases run in the same open section, so the second also shows that the form can be used
// again after a failure.
TEST_F(ServiceSectionsTest, AFailedConnectEndsOnTheFailedLineWithNothingStored) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString line;
    } cases[] = {
        {"refused key", [] {},
         QStringLiteral("Florality refused the API key, so nothing was imported - check the key "
                        "and try again.")},
        {"not json", [this] { flor.queueAnswer("/members", cannedAnswer(200, "{oops")); },
         QStringLiteral("The server sent something unexpected - try again shortly.")},
    };
    IntegrationsHub* hub = showHub({S::Florality});
    IntegrationSection* section = open(hub, S::Florality);
    auto* form = section->findChild<TokenConnectForm*>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrangement is made just before the attempt it is meant for. In the second case
        // "/members" answers with status 200 and the broken body "{oops", so the failure comes
        // from reading the answer and not from the status.
        c.arrange();
        // The store's version before the attempt. Finding the same number afterwards shows that
        // nothing was written to the graph.
        const uint64_t version = live->version();
        // setText counts as a paste for this form, so it also schedules a check of the key. A
        // wrong key is refused, while the right one gets as far as the broken member list.
        form->tokenField()->setText(std::string_view(c.name) == "refused key"
                                        ? QStringLiteral("wrong-key")
                                        : QStringLiteral("flor-key"));
        // Return in the field connects just like the button, which the test above covers.
        QTest::keyClick(form->tokenField(), Qt::Key_Return);
        ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
        EXPECT_EQ(section->failureLabel()->text(), c.line);
        // One failure line: a check of the pasted key that failed too is not said again.
        clock.advance(350);
        // The clock has just moved by the 350 ms a pasted key waits for its check. The check has
        // to finish before visibility is compared, or its failure line could still turn up later.
        ASSERT_TRUE(serve(
            [&] { return form->checkButton()->status() != TokenCheckButton::Status::Testing; }));
        EXPECT_FALSE(form->checkFailure()->isVisible() && section->failureLabel()->isVisible());
        // The section stays open and the field keeps its text, so the user can correct the key and
        // try again.
        EXPECT_EQ(hub->section(), section);
        EXPECT_FALSE(form->tokenField()->text().isEmpty());
        EXPECT_EQ(live->version(), version);
        EXPECT_FALSE(hasToken(florApiTokenProvider));
        EXPECT_TRUE(imported.empty());
    }
}

TEST_F(ServiceSectionsTest, TheReImportOfAConnectedServiceRunsItsPullWithTheStoredToken) {
    storeToken("sp_api_token", "sp-token");
    storeToken("flor_api_token", "flor-key");
    IntegrationsHub* hub = showHub({S::SimplyPlural, S::Florality});
    const struct {
        S source;
        QString label;
        const char* member;
    } cases[] = {
        {S::SimplyPlural, QStringLiteral("RE-IMPORT FROM SIMPLYPLURAL"), "m1"},
        {S::Florality, QStringLiteral("RE-IMPORT FROM FLORALITY"), "flor_a"},
    };
    // The second pass opens Florality while the Simply Plural section is still open, so it also
    // covers switching between sections.
    for (const auto& c : cases) {
        SCOPED_TRACE(integrationSourceText(c.source));
        IntegrationSection* section = open(hub, c.source);
        ASSERT_TRUE(serve([&] { return section->showsConnectedPanel(); }));
        auto* sync = part(section, "integrationSyncButton");
        EXPECT_EQ(sync->text(), c.label);
        QTest::mouseClick(sync, Qt::LeftButton);
        // This wait would end after a failed pull too. The empty failure line and the member found
        // next are what show that the pull succeeded.
        ASSERT_TRUE(serve([&] { return !section->busy(); }));
        EXPECT_EQ(section->failureLabel()->text(), QString());
        EXPECT_TRUE(live->findNode(c.member)) << c.member;
        EXPECT_EQ(imported.back(), c.source);
        // The last-sync row reads the time the pull stored.
        auto* status = part<QLabel>(section, "integrationConnectedStatus");
        ASSERT_TRUE(serve([&] { return status->text() == QStringLiteral("Last synced just now"); }))
            << status->text().toStdString();
    }
    // Each service keeps its sync time under a key of its own.
    EXPECT_TRUE(pref("sp_last_sync"));
    EXPECT_TRUE(pref("flor_last_sync"));
}

TEST_F(ServiceSectionsTest, ARefusedReImportShowsTheServicesSentenceAndKeepsTheSystem) {
    storeToken("sp_api_token", "sp-token");
    // "sp-token" is a token the fake accepts, so the queued 401 is what makes the pull fail. It is
    // queued before the section opens, and the connected panel still appears because it goes by
    // the stored token.
    sp.queueAnswer("/v1/me", cannedAnswer(401));
    IntegrationsHub* hub = showHub({S::SimplyPlural});
    IntegrationSection* section = open(hub, S::SimplyPlural);
    ASSERT_TRUE(serve([&] { return section->showsConnectedPanel(); }));
    const uint64_t version = live->version();
    QTest::mouseClick(part(section, "integrationSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
    EXPECT_EQ(section->failureLabel()->text(),
              QStringLiteral("SimplyPlural refused the token, so nothing was imported - check the "
                             "token and try again."));
    // No success line beside the failure.
    EXPECT_FALSE(part<QLabel>(section, "integrationConnectedStatus")->isVisible());
    EXPECT_EQ(live->version(), version);
    // A refusal leaves the token in place, so the service stays connected, and no sync time is
    // written for a pull that did not succeed.
    EXPECT_EQ(storedToken("sp_api_token"), "sp-token");
    EXPECT_FALSE(pref("sp_last_sync"));
}

// The section's failure line words a refused pull and a refused file in the app's language.
TEST_F(ServiceSectionsTest, AFailedImportIsWordedInTheAppsLanguage) {
    // The keys are the source sentences with "%1" still in them, because a sentence is translated
    // first and the name set in afterwards: "%1 hat …" becomes "SimplyPlural hat …". A key has to
    // match its source text character for character, so rewording a sentence means changing it
    // here as well.
    const tambrel::testing::WordTranslator words({
        {"%1 refused the token, so nothing was imported - check the token and try again.",
         QStringLiteral("%1 hat den Schlüssel abgelehnt")},
        {"This file is not a Florality export Tambrel can read, so nothing was imported - export "
         "it again in Florality (Settings → Data → Export) and pick the new file.",
         QStringLiteral("Kein Florality-Export")},
    });
    storeToken("sp_api_token", "sp-token");
    sp.queueAnswer("/v1/me", cannedAnswer(401));
    IntegrationsHub* hub = showHub({S::SimplyPlural, S::Florality});
    IntegrationSection* section = open(hub, S::SimplyPlural);
    ASSERT_TRUE(serve([&] { return section->showsConnectedPanel(); }));
    QTest::mouseClick(part(section, "integrationSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
    EXPECT_EQ(section->failureLabel()->text(),
              QStringLiteral("SimplyPlural hat den Schlüssel abgelehnt"));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("list.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Valid JSON, but a list and not an object, so the file is refused for its shape and not its
    // syntax.
    file.write("[1, 2]");
    // Closing writes out what is buffered, so the import reads the full text.
    file.close();
    picked = file.fileName();
    section = open(hub, S::Florality);
    ASSERT_NE(section, nullptr);
    // The Simply Plural section has already failed. Without this check the wait for a failure
    // below could be met by that old section.
    ASSERT_EQ(section->source(), S::Florality);
    QTest::mouseClick(part(section, "integrationExportFile"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
    // The words around the reason stay in English, as the translator above has no entry for them.
    EXPECT_EQ(section->failureLabel()->text(),
              QStringLiteral("Couldn't import list.json: Kein Florality-Export"));
}

TEST_F(ServiceSectionsTest, TheFloralityExportFileImportsThroughTheForm) {
    QTemporaryDir dir;
    // The QFile is destroyed when the lambda returns, which flushes and closes it, so the path
    // handed back leads to a complete file.
    const auto write = [&](const char* name, const std::string& text) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        return file.fileName();
    };
    IntegrationsHub* hub = showHub({S::Florality});
    IntegrationSection* section = open(hub, S::Florality);
    // A file that is no JSON object changes nothing.
    const uint64_t version = live->version();
    picked = write("list.json", "[1, 2]");
    QTest::mouseClick(part(section, "integrationExportFile"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
    EXPECT_EQ(section->failureLabel()->text(),
              QStringLiteral("Couldn't import list.json: This file is not a Florality export "
                             "Tambrel can read, so nothing was imported - export it again in "
                             "Florality (Settings → Data → Export) and pick the new file."));
    EXPECT_EQ(live->version(), version);

    // A member the file holds without its id is listed, not dropped unseen.
    picked =
        write("export.json", Json{{"members",
                                   {{"active", Json::array({Json{{"_id", "e1"}, {"name", "Elm"}},
                                                            Json{{"name", "Nameless id"}}})}}}}
                                 .dump());
    // The second pick goes through the section that has just failed, so an earlier failure must
    // not block a new import.
    QTest::mouseClick(part(section, "integrationExportFile"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return hub->section() == nullptr; }));
    EXPECT_TRUE(live->findNode("flor_e1"));
    EXPECT_EQ(imported, std::vector<S>{S::Florality});
    // The list of skipped records is looked for under the window, because the section it came from
    // is closed by now.
    auto* listed = window->findChild<ImportSkipsDialog*>();
    ASSERT_NE(listed, nullptr);
    EXPECT_TRUE(listed->isVisible());
    // Elm is the first entry and is imported. The entry without an "_id" is the second, and the
    // list names it by its place counted from one, hence "#2".
    ASSERT_EQ(listed->records()->count(), 1);
    EXPECT_TRUE(listed->records()->item(0)->text().contains(QStringLiteral(" #2")))
        << listed->records()->item(0)->text().toStdString();
}

TEST_F(ServiceSectionsTest, TheSimplyPluralExportFileImportsAndFetchesItsAvatars) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("export.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    sp.putAvatar("e.png", tambrel::testing::fakeAvatarPng());
    const Json exported{
        {"users", Json::array({Json{{"_id", "usr1"}, {"username", "Lantern"}}})},
        {"members",
         Json::array(
             {Json{{"_id", "e1"}, {"name", "Elm"}, {"avatarUrl", sp.avatarBase() + "/e.png"}}})}};
    // The avatar address in the file leads to the picture just put on the fake, so the later
    // download has something to fetch.
    file.write(QByteArray::fromStdString(exported.dump()));
    file.close();
    picked = file.fileName();
    IntegrationsHub* hub = showHub({S::SimplyPlural});
    IntegrationSection* section = open(hub, S::SimplyPlural);
    QTest::mouseClick(part(section, "integrationMainButton"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return hub->section() == nullptr; }));
    // An id from a Simply Plural file is kept as it is, unlike the "flor_e1" of a Florality file.
    EXPECT_TRUE(activeStore()->nodeById("e1"));
    // The download after the import, into the system's picture store.
    const auto pictures = imageRegistry->forKey(home.namespace_hex());
    // The section closes when the import ends, before the picture has to be there, so the download
    // is waited for separately. isLoaded() is asked first, so the assets are looked at only in a
    // loaded store.
    ASSERT_TRUE(serve([&] { return pictures->isLoaded() && pictures->assets()->size() == 1; }));
    EXPECT_EQ(pictures->assets()->front().ownerId, "e1");
}

// The token field's check: a paste tests the key 350 ms later on the clock, typing does not, and
// the result shows as the button's status with the service's sentence under a failure.
TEST_F(ServiceSectionsTest, APastedKeyIsCheckedAfter350msAndTypingChecksNothing) {
    IntegrationsHub* hub = showHub({S::Florality});
    auto* form = open(hub, S::Florality)->findChild<TokenConnectForm*>();
    TokenCheckButton* check = form->checkButton();
    // Counts the requests to the address the key check asks, afresh at each call.
    const auto asked = [&] { return flor.requestsTo("/api/v1/systems").size(); };

    // Sends one key event per letter, as typing does. No pending timer afterwards means that no
    // check was even scheduled.
    QTest::keyClicks(form->tokenField(), QStringLiteral("flor-key"));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);

    // The field already holds this very text, and QLineEdit reports no change when set to what it
    // has. Emptying it first makes the next line a real change.
    form->tokenField()->clear();
    form->tokenField()->setText(QStringLiteral("flor-key"));  // a paste
    // 349 ms and then 1 more pin the delay from both sides: nothing is asked before the 350th
    // millisecond and the check starts on it. The clock is moved by hand, so no real time is spent
    // waiting.
    clock.advance(349);
    tambrel::testing::drainEvents();
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
    EXPECT_EQ(asked(), 0u);
    clock.advance(1);
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Testing);
    ASSERT_TRUE(serve([&] { return check->status() != TokenCheckButton::Status::Testing; }));
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Passed);
    EXPECT_EQ(asked(), 1u);
    // Checking stores nothing.
    EXPECT_FALSE(hasToken(florApiTokenProvider));

    form->tokenField()->setText(QStringLiteral("flor-key-wrong"));
    // A changed key drops the earlier "Passed" at once, as that result belonged to the old text.
    // Calling test() then starts the check without the paste delay.
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
    check->test();
    ASSERT_TRUE(serve([&] { return check->status() != TokenCheckButton::Status::Testing; }));
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Failed);
    EXPECT_EQ(form->checkFailure()->text(),
              QStringLiteral("Florality refused the API key, so nothing was imported - check the "
                             "key and try again."));
}

TEST_F(ServiceSectionsTest, TheCheckOfEachServiceAsksItsOwnClient) {
    const struct {
        TokenApi api;
        const char* token;
        std::optional<std::string> failure;
    } cases[] = {
        {TokenApi::SimplyPlural, "sp-token", std::nullopt},
        {TokenApi::SimplyPlural, "other",
         "SimplyPlural refused the token, so nothing was imported - check the token and try "
         "again."},
        {TokenApi::Floralitys, "flor-key", std::nullopt},
        {TokenApi::Floralitys, "other",
         "Florality refused the API key, so nothing was imported - check the key and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        ASSERT_TRUE(tokenClientAvailable(*container, c.api));
        std::optional<std::string> failure;
        try {
            // An accepted token lets the task end normally, so `failure` stays empty. A refused
            // one makes it throw, and the sentence is taken from that exception.
            services::testing::runWithClock(clock,
                                            checkIntegrationToken(*container, c.api, c.token));
        } catch (...) {
            // Must stay inside the handler: std::current_exception() is null outside one.
            failure = tokenCheckFailureText(std::current_exception());
        }
        EXPECT_EQ(failure, c.failure);
    }
}

// Both services' addresses lead where nothing answers.
class UnreachableSectionsTest : public ServiceSectionsTest {
protected:
    // The addresses are set before the inherited SetUp, which puts the clients in place.
    // Florality's address includes "/api/v1", while Simply Plural's is the bare host because its
    // paths start with "/v1" themselves.
    void SetUp() override {
        spBaseUrl = closedAddress();
        florBaseUrl = closedAddress() + "/api/v1";
        ServiceSectionsTest::SetUp();
    }
};

TEST_F(UnreachableSectionsTest, AnUnreachableServiceSaysToCheckTheNetwork) {
    // The same sentence is expected from a re-import with a stored token and from a first connect
    // through the form.
    const QString line = QStringLiteral("Connection failed - check your network and try again.");
    storeToken("sp_api_token", "sp-token");
    IntegrationsHub* hub = showHub({S::SimplyPlural, S::Florality});
    IntegrationSection* section = open(hub, S::SimplyPlural);
    ASSERT_TRUE(serve([&] { return section->showsConnectedPanel(); }));
    QTest::mouseClick(part(section, "integrationSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
    EXPECT_EQ(section->failureLabel()->text(), line);

    section = open(hub, S::Florality);
    auto* form = section->findChild<TokenConnectForm*>();
    ASSERT_NE(form, nullptr);
    form->tokenField()->setText(QStringLiteral("flor-key"));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    // `section` now points at the Florality section, so the earlier Simply Plural failure does not
    // satisfy this wait.
    ASSERT_TRUE(serve([&] { return section->actionState().failed(); }));
    EXPECT_EQ(section->failureLabel()->text(), line);
    // The key that could not be tried is not stored, while the token stored earlier survives its
    // failed pull.
    EXPECT_FALSE(hasToken(florApiTokenProvider));
    EXPECT_EQ(storedToken("sp_api_token"), "sp-token");
}

}  // namespace
}  // namespace tambrel::importing::ui
