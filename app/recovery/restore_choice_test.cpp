/*
 * Drives pickRestoreMethod with scripted sheets and checks both its answer and which sheets it
 * asked. Each case is a row in a table: ScriptedSheets holds the replies, its callbacks count and
 * record the calls, and runTask brings the coroutine to its result. Two smaller tests cover the
 * support reported for a channel and how copies of a PendingIdentity relate.
 */
#include "recovery/restore_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "keys/passkey_channel.h"
#include "testing/run_task.h"

namespace tambrel::recovery {
namespace {

using tambrel::testing::runTask;

// Wraps a value in a task that finishes without waiting, so a plain value can take the place of a
// sheet's coroutine.
template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

const std::vector<std::string> kWords(12, "abandon");

// Sheets that answer as a case says and record what they were asked.
struct ScriptedSheets {
    // The first five fields are the script and are filled by position in the case table, so their
    // order matters. The fields after them are the record.
    PasskeySupport support = {};
    std::optional<std::string> way = std::nullopt;
    std::optional<EmailAndPassword> password = std::nullopt;
    std::optional<RecoveryPhraseEntry> phrase = std::nullopt;
    // The probe counts as a call too: 1 ends the view after the probe, 2 after the online sheet,
    // and a negative value keeps it shown.
    int goneAfterCalls = -1;  // the view is gone once this many sheets were shown

    int calls = 0;
    std::optional<PasskeySupport> offered = std::nullopt;
    bool askedPassword = false;
    bool askedPhrase = false;

    // The callbacks capture this, so the object must stay in place until the picker's task has
    // finished.
    RestorePickerSheets sheets() {
        RestorePickerSheets s;
        s.stillShown = [this] { return goneAfterCalls < 0 || calls < goneAfterCalls; };
        s.probePasskeys = [this] {
            ++calls;
            return ready(support);
        };
        s.chooseWay = [this](bool, PasskeySupport given) {
            ++calls;
            offered = given;
            return ready(way);
        };
        s.askEmailAndPassword = [this] {
            ++calls;
            askedPassword = true;
            return ready(password);
        };
        s.askRecoveryPhrase = [this] {
            ++calls;
            askedPhrase = true;
            return ready(phrase);
        };
        return s;
    }
};

TEST(PickRestoreMethod, AnswersTheWayAndWhatItNeededOrNothing) {
    const PasskeySupport none{};
    const PasskeySupport full{true, true};
    const PasskeySupport noPrf{true, false};
    // The capitals matter: the password case expects them unchanged in the label.
    const EmailAndPassword typed{"Sky@Example.org", "pw"};
    const RecoveryPhraseEntry withKit{base::Bytes{1, 2, 3}, kWords};
    const RecoveryPhraseEntry withoutKit{std::nullopt, kWords};

    struct Case {
        const char* name;
        ScriptedSheets sheets;
        std::optional<PendingIdentityKind> kind = std::nullopt;  // none: no identity
        bool backUp = false;
        bool answered = true;
    };
    // Not const, since the callbacks write their records into each element. Values left out of a
    // row take the defaults, so a row that ends with its kind expects an answer with an identity
    // and no backup.
    Case cases[] = {
        {"back up", {none, "backup"}, std::nullopt, true},
        {"a passkey where passkeys protect", {full, "passkey"}, PendingIdentityKind::PasskeySignIn},
        {"a passkey without support", {none, "passkey"}, std::nullopt, false, false},
        {"a passkey without PRF", {noPrf, "passkey"}, std::nullopt, false, false},
        {"a password", {none, "password", typed}, PendingIdentityKind::PasswordSignIn},
        {"a closed password sheet", {none, "password"}, std::nullopt, false, false},
        {"a phrase with its kit",
         {none, "phrase", std::nullopt, withKit},
         PendingIdentityKind::RecoveryPhrase},
        {"a phrase without a kit",
         {none, "phrase", std::nullopt, withoutKit},
         PendingIdentityKind::RecoveryPhrase},
        {"a closed phrase screen", {none, "phrase"}, std::nullopt, false, false},
        {"a closed online sheet", {none, std::nullopt}, std::nullopt, false, false},
        {"an unknown code", {none, "sso"}, std::nullopt, false, false},
        {"gone after the probe",
         {full, "backup", std::nullopt, std::nullopt, 1},
         std::nullopt,
         false,
         false},
        {"gone after the online sheet",
         {none, "password", typed, std::nullopt, 2},
         std::nullopt,
         false,
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RestoreChoice> choice =
            runTask(pickRestoreMethod(c.sheets.sheets(), true));
        ASSERT_EQ(choice.has_value(), c.answered);
        // After the probe calls is 1, and 1 < 1 is false, so the picker stops before chooseWay and
        // offered stays empty.
        if (c.sheets.goneAfterCalls == 1) {
            EXPECT_FALSE(c.sheets.offered) << "no sheet once the view is gone";
        }
        if (c.sheets.goneAfterCalls == 2) {
            EXPECT_FALSE(c.sheets.askedPassword) << "no sheet once the view is gone";
        }
        if (!choice) continue;
        EXPECT_EQ(choice->backUpThisSystem, c.backUp);
        // An ASSERT and not an EXPECT, because the identity is dereferenced below.
        ASSERT_EQ(choice->identity.has_value(), c.kind.has_value());
        if (!c.kind) continue;
        const PendingIdentity& identity = *choice->identity;
        EXPECT_EQ(identity.kind, *c.kind);
        switch (identity.kind) {
            case PendingIdentityKind::PasskeySignIn:
                EXPECT_EQ(identity.label, "Passkey");
                EXPECT_EQ(identity.relyingParty, "tambrel.app");
                break;
            case PendingIdentityKind::PasswordSignIn:
                EXPECT_EQ(identity.label, "Sky@Example.org");
                EXPECT_EQ(identity.password(), "pw");
                break;
            case PendingIdentityKind::RecoveryPhrase:
                EXPECT_EQ(identity.label, "Recovery phrase");
                EXPECT_EQ(identity.phraseWords(), kWords);
                // The script still has its kit to compare with, since ready(phrase) handed the
                // picker a copy.
                EXPECT_EQ(identity.kit, c.sheets.phrase->kit);
                break;
            case PendingIdentityKind::DeviceOnly:
                ADD_FAILURE() << "the picker never answers this device";
        }
    }
}

TEST(PickRestoreMethod, ThisDesktopOffersNoPasskeyWay) {
    keys::PasskeyChannel channel(nullptr, systemClock(), "tambrel.app");
    EXPECT_EQ(passkeySupportOf(channel), PasskeySupport{});
    EXPECT_FALSE(offersPasskey(passkeySupportOf(channel)));
}

// Equality follows the shared holder and not the text: a copy points to the same secret and is
// equal, while a second identity made from the same email and password is not.
TEST(PendingIdentity, CopiesShareOneHolderOfTheSecret) {
    const PendingIdentity identity = PendingIdentity::passwordSignIn("a@b.c", "secret");
    const PendingIdentity copy = identity;
    EXPECT_EQ(copy, identity);
    EXPECT_EQ(copy.secret.get(), identity.secret.get());
    EXPECT_NE(PendingIdentity::passwordSignIn("a@b.c", "secret"), identity)
        << "another typing of the same password is another identity";
    EXPECT_EQ(toText(PendingIdentityKind::PasswordSignIn), "PendingIdentityKind.passwordSignIn");
    EXPECT_EQ(PendingIdentity::deviceOnly().label, "This device");
    EXPECT_EQ(PendingIdentity::deviceOnly().secret, nullptr);
}

}  // namespace
}  // namespace tambrel::recovery
