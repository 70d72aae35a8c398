// The PluralSync card in its sheet and its tile, in each look: signed out with the status line
// showing a refusal, signed in, and expired; the tile plain and connected. Pictures go to
// <build>/screenshots/audit/pluralsync-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "online/integration_secrets.h"
#include "services/pluralsync/pluralsync_account.h"
#include "services/ui/pluralsync_settings_card.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using Kind = services::ui::PluralSyncCardStatus::Kind;

// Builds the PluralSync tile in a bare window for every pairing of look and account state, opens
// the sheet from it and hands both windows to the audit's check. The stored preferences and
// secrets are what put the card into a state: they are written first, then the tile is made and
// tapped, and the card must be idle before anything is pressed or judged. Findings gather across
// all the pairings and are asserted once at the end.
class PluralSyncAudit : public WindowAudit<::testing::Test> {
protected:
    PluralSyncAudit() : WindowAudit(QStringLiteral("pluralsync")) {}
};

TEST_F(PluralSyncAudit, TheCardAndTileSignedOutConnectedAndExpiredInEveryLook) {
    struct State {
        const char* name;
        const char* jwt;  // none: signed out
        bool password;
    };
    // "e30" is {} in base64url: a JWT without an expiry counts as usable; "eyJleHAiOjF9" has
    // {"exp":1}, long past.
    const State states[] = {{"signed-out", nullptr, false},
                            {"connected", "h.e30.s", true},
                            {"expired", "h.eyJleHAiOjF9.s", false}};
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const State& s : states) {
            // Preferences, storage and container are made anew for each state, so a token written
            // for "connected" cannot linger into "expired". Locals die in reverse order: the
            // window with its tile goes before the container, and the container before the storage
            // and preferences it was given.
            tambrel::testing::MemoryPreferences prefs;
            prefs.open(s.jwt ? R"({"pluralsync_enabled":true,"pluralsync_email":"ash@example.org"})"
                             : "{}");
            MemorySecureStorage storage;
            state::Container container(std::vector<state::Override>{
                preferenceStoreProvider.overrideWithValue(prefs.get())});
            const auto secrets = online::installIntegrationSecrets(container, storage);
            // runTask finishes the write before the tile is made, so the token is already in place
            // when the card looks for it.
            if (s.jwt) tambrel::testing::runTask(secrets->tokens.write("pluralsync_jwt", s.jwt));
            if (s.password) {
                tambrel::testing::runTask(secrets->tokens.write("pluralsync_password", "pw"));
            }
            QMainWindow top;
            themeWindow(top, look);
            top.resize(900, 900);
            auto* page = new QWidget(&top);
            auto* column = new QVBoxLayout(page);
            auto* tile = new services::ui::PluralSyncTile(container, true, page);
            tile->setMaximumWidth(220);
            column->addWidget(tile, 0, Qt::AlignLeft);
            column->addStretch(1);
            top.setCentralWidget(page);
            top.show();
            tile->tap();
            // The sheet may come up only after further events, so wait for it; a timeout ends the
            // whole test and leaves the remaining states and looks unchecked.
            ASSERT_TRUE(QTest::qWaitFor([&] { return tile->sheet() != nullptr; }));
            services::ui::PluralSyncSettingsCard* card = tile->sheet()->card();
            ASSERT_TRUE(QTest::qWaitFor([&] { return card->status().kind == Kind::Idle; }));
            if (!s.jwt) {
                // The refusal of a sign-in without an e-mail, on the status line.
                QTest::mouseClick(card->signInButton(), Qt::LeftButton);
                ASSERT_TRUE(QTest::qWaitFor([&] { return card->errorLabel()->isVisible(); }));
            }
            tambrel::testing::drainEvents();
            check(*tile->sheet(), QString::fromLatin1(s.name) + QStringLiteral("-sheet"), look);
            check(top, QString::fromLatin1(s.name) + QStringLiteral("-tile"), look);
            // The sheet is closed and pending events are run first, so the token store is still
            // open while they finish.
            tile->sheet()->close();
            tambrel::testing::drainEvents();
            secrets->tokens.close();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
