/*
 * Pins the exact wording of vaultUnreachableSentence for three ways back in without a server and
 * for one with a server label, then checks that RecoveryVaultUnreachable carries the same text and
 * defaults to Phrase.
 */
#include "recovery/recovery_errors.h"

#include <gtest/gtest.h>

namespace tambrel::recovery {
namespace {

// An unanswered vault read names the way back in the person used, never another one.
TEST(VaultUnreachable, TheSentenceNamesWhatCouldNotBeChecked) {
    struct Case {
        VaultCheck check;
        std::optional<std::string> server;
        const char* sentence;
    };
    // Only the phrase row offers the recovery kit file; the last row shows that a server label
    // changes both the opening and the advice.
    const Case cases[] = {
        {VaultCheck::Phrase, std::nullopt,
         "Couldn't reach the recovery vault, so your phrase could not be checked. Try again on a "
         "better connection, or use your recovery kit file to restore without one."},
        {VaultCheck::Password, std::nullopt,
         "Couldn't reach the recovery vault, so your email and password could not be checked. "
         "Try again on a better connection."},
        {VaultCheck::Passkey, std::nullopt,
         "Couldn't reach the recovery vault, so your passkey could not be checked. Try again on "
         "a better connection."},
        {VaultCheck::Password, std::string("Attic server"),
         "Couldn't reach a recovery vault at Attic server, so your email and password could not "
         "be checked. Check that this server keeps recovery keys, or try again on a better "
         "connection."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vaultUnreachableSentence(c.check, c.server), c.sentence);
    }
    // what() gives a C string, so the contents are compared with EXPECT_STREQ; EXPECT_EQ would
    // compare two pointers.
    EXPECT_STREQ(RecoveryVaultUnreachable(VaultCheck::Password).what(),
                 vaultUnreachableSentence(VaultCheck::Password).c_str());
    EXPECT_EQ(RecoveryVaultUnreachable().check(), VaultCheck::Phrase);
}

}  // namespace
}  // namespace tambrel::recovery
