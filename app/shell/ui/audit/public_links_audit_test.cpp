// The public link screens in the states the route crawl does not reach, in each look: the share
// dialog with its options, its created link and a failure; the links page with records and a
// failed revoke; and the link viewer showing a system and a member. Pictures go to
// <build>/screenshots/audit/public-links-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_online_server.h"
#include "keys/byte_text.h"
#include "keys/willow_keystore.h"
#include "shell/ui/audit/window_audit.h"
#include "sharing/public_link_viewer_model.h"
#include "sharing/public_share_links.h"
#include "sharing/ui/public_link_viewer_page.h"
#include "sharing/ui/public_links_page.h"
#include "sharing/ui/share_dialog.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

class PublicLinksAudit : public WindowAudit<::testing::Test> {
protected:
    // The name given here and the one passed to each check together make the picture's file name,
    // as in public-links-dialog-failed.
    PublicLinksAudit() : WindowAudit(QStringLiteral("public-links")) {}

    // Runs events until the condition holds, for at most 2000 rounds of 5 ms, so about ten seconds
    // plus the time the events take. The condition is evaluated once more at the end and must bear
    // being called repeatedly.
    bool spinUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000 && !condition(); ++i) {
            drainEvents();
            QTest::qWait(5);
        }
        return condition();
    }
};

sharing::ShareSubject subject() {
    sharing::ShareSubject s;
    s.kind = "member";
    s.name = "Ash of the Lantern House";
    s.pronouns = "they/them";
    s.description = "Keeps the lanterns lit and the notes in order.";
    return s;
}

TEST_F(PublicLinksAudit, TheShareDialogInEachPhase) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // Each outcome gets a new dialog and a new gate, because a dialog that has created its
        // link or failed is no longer in its first phase.
        for (const bool fails : {false, true}) {
            auto gate = std::make_shared<SharedResult<bool>>();
            auto* dialog = new sharing::ui::ShareDialog(
                subject(), [gate, fails](sharing::ShareRequest) -> QCoro::Task<std::string> {
                    // The share task waits here until the test resolves the gate, so it can't
                    // finish inside the click. The gate is shared because both the callback and
                    // the test hold it.
                    co_await *gate;
                    if (fails) {
                        throw StateError(
                            QStringLiteral("Connect this system to Tambrel Online first."));
                    }
                    // A link of 169 characters with its three fragment values, so the created
                    // phase is checked with a long text to fit in.
                    co_return "https://tambrel.app/s/proj-1#k=" + std::string(43, 'A') +
                        "%3D&t=" + std::string(43, 'b') +
                        "&e=https%3A%2F%2Fsync.tambrel.app%2Fprojection";
                });
            themeWindow(*dialog, look);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            if (!fails) {
                // Only the successful pass changes an option and takes the options picture. The
                // failing pass submits the dialog as it opened.
                dialog->descriptionBox()->click();
                check(*dialog, QStringLiteral("dialog-options"), look);
            }
            QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
            gate->resolve(true);
            // The wait ends on any phase other than Creating, so it relies on the click having put
            // the dialog there before it returned.
            ASSERT_TRUE(spinUntil([&] {
                return dialog->phase() != sharing::ui::ShareDialogPhase::Creating;
            }));
            check(*dialog, fails ? QStringLiteral("dialog-failed") : QStringLiteral("dialog-created"),
                  look);
            delete dialog;
            // Lets events left over from the deleted dialog run before the next one is built.
            drainEvents();
        }
    }
    // The findings of all looks are gathered and reported once at the end, so a problem in one
    // look doesn't hide those in the next.
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PublicLinksAudit, TheLinksPageWithRecordsAndTheViewerWithAProfile) {
    tambrel::testing::FakeClock clock{1'767'323'045'006};
    tambrel::testing::MemoryFileSystem files;
    auto prefs = runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &files));
    state::Container container(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
        sharing::publicLinkTrustedHostsProvider.overrideWithValue(
            std::set<std::string>{"127.0.0.1"})});
    MemorySecureStorage secure;
    auto keystore = keys::WillowKeystore::install(container, secure);
    // Both records below carry this address's key, so it has to be minted first, by the keystore
    // installed in the same container the page opens with.
    const willow::WillowAddress address = runTask(keystore->mintOwnedAddress());
    tambrel::testing::FakeOnlineServer server;
    const int64_t now = clock.nowMicros();
    Json records = Json::array();
    // The two records carry times on either side of the fake clock: this one a microsecond before
    // `now`, the next an hour after it (3'600'000'000 microseconds).
    records.push_back(sharing::PublicShareRecord{"proj-1", address.key(),
                                                 server.httpUrl("/projection"), "Ash", now - 1}
                          .toJson());
    records.push_back(sharing::PublicShareRecord{"proj-2", address.key(),
                                                 server.httpUrl("/projection"),
                                                 "The Lantern House", now + 3'600'000'000}
                          .toJson());
    // Saved before any page opens and only once for all looks. Each later look therefore needs the
    // failed revoke to leave a record behind, or it would find no revoke button to press.
    ASSERT_TRUE(runTask(
        prefs->setString(std::string(sharing::kPublicShareRecordsKey), records.dump())));
    // The same key seals the snapshots and goes into the viewer's "k" parameter. If the two
    // differed, the viewer could not open what the server sends.
    const base::Bytes key(32, 0x21);

    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        {
            // The page lives in its own block, so it is gone before the viewers start using the
            // same server.
            sharing::ui::PublicLinksPage page;
            themeWindow(page, look);
            page.resize(900, 700);
            page.show();
            page.open(container);
            ASSERT_TRUE(spinUntil(
                [&] { return page.state() == sharing::ui::PublicLinksState::Ready; }));
            // The answer is queued before the click, so it is waiting when the revoke request
            // arrives. The 404 is what brings the page to RevokeFailed.
            server.queueHttpAnswer({404, {}, "{}"});
            // Both records may show a button with this name; findChild returns one of them, and
            // either will do.
            QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("publicLinkRevoke")),
                              Qt::LeftButton);
            ASSERT_TRUE(spinUntil(
                [&] { return page.state() == sharing::ui::PublicLinksState::RevokeFailed; }));
            check(page, QStringLiteral("page-revoke-failed"), look);
        }
        for (const char* kind : {"system", "member"}) {
            const std::string json =
                sharing::PublicProfileSnapshot::build(kind, "The Lantern House", "we/us",
                                                      "A quiet house with many rooms.", {}, {})
                    .toJsonText(now + 3'600'000'000);
            const base::Bytes sealed = sharing::sealSnapshot(json, key, {});
            // This QByteArray constructor copies the bytes, so the queued answer doesn't depend on
            // `sealed` staying alive.
            server.queueHttpAnswer(
                {200, {}, QByteArray(reinterpret_cast<const char*>(sealed.data()),
                                     qsizetype(sealed.size()))});
            sharing::PublicLinkArgs args;
            args.id = "proj-2";
            args.parameters = {{"k", keys::base64UrlEncode(key)},
                               {"t", std::string(43, 'b')},
                               {"e", server.httpUrl("/projection")}};
            // Built anew for each kind, since a viewer that already holds a snapshot would satisfy
            // the wait below at once.
            sharing::ui::PublicLinkViewerPage viewer(args);
            themeWindow(viewer, look);
            viewer.resize(900, 700);
            viewer.bind(container);
            viewer.show();
            drainEvents();
            // The press makes the viewer fetch the queued bytes and open them with the key from
            // its arguments. The picture is taken only once the snapshot is there.
            QTest::mouseClick(viewer.openButton(), Qt::LeftButton);
            ASSERT_TRUE(spinUntil([&] { return viewer.snapshot().has_value(); }));
            check(viewer, QStringLiteral("viewer-") + QString::fromUtf8(kind), look);
        }
        {
            sharing::PublicLinkArgs args;
            args.id = "proj-3";
            args.parameters = {{"k", keys::base64UrlEncode(key)},
                               {"t", std::string(43, 'b')},
                               {"e", "https://share.example.org/projection"}};
            // No answer is queued and the open button isn't pressed: the picture shows what the
            // viewer says about a link to an unlisted host before anything is opened.
            sharing::ui::PublicLinkViewerPage viewer(args);
            themeWindow(viewer, look);
            viewer.resize(900, 700);
            viewer.bind(container);
            viewer.show();
            drainEvents();
            check(viewer, QStringLiteral("viewer-other-host"), look);
        }
    }
    (void)runTask(prefs->flush());
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
