/*
 * Checks the challenge against a known verifier and, over 20 rounds, the length, alphabet and
 * freshness of new verifiers and states.
 */
#include "online/oauth_pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace tambrel::online {
namespace {

TEST(OAuthPkce, ChallengeOfTheRfc7636Example) {
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthPkce, VerifiersAndStatesAreFreshAndInTheirAlphabets) {
    const std::string unreserved =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    const std::string base64url =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string verifier = newPkceVerifier();
        EXPECT_EQ(verifier.size(), 96u);
        EXPECT_EQ(verifier.find_first_not_of(unreserved), std::string::npos);
        // The SHA-256 digest has 32 bytes: the first 30 give 40 characters and the last 2 give 3,
        // so 43 without padding.
        EXPECT_EQ(pkceChallenge(verifier).size(), 43u);
        const std::string state = newOAuthState();
        EXPECT_EQ(state.size(), 32u);
        EXPECT_EQ(state.find_first_not_of(base64url), std::string::npos);
        // insert gives false in second for a value already in the set.
        EXPECT_TRUE(seen.insert(verifier).second);
        EXPECT_TRUE(seen.insert(state).second);
    }
}

}  // namespace
}  // namespace tambrel::online
