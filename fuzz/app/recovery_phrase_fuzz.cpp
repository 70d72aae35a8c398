// Recovery phrases: typed text through normalizePhrase and phraseToRecoveryCode, as the phrase
// screens hand it over. Refusals are InvalidMnemonicException only. A phrase that gives a code is
// the phrase of that code, word for word; and the first 16 or 32 input bytes, taken as a code,
// give a phrase that, typed back, gives the code again.

#include <algorithm>
#include <string>
#include <vector>

#include "app_fuzz.h"
#include "keys/keys_errors.h"
#include "keys/recovery_phrase.h"

using namespace tambrel;
using namespace tambrel::keys;

namespace {

std::string joined(const std::vector<std::string>& words, const std::string& gap) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i ? gap : "") + words[i];
    return out;
}

bool sameBytes(const SecretBuffer& a, base::ByteView b) {
    return a.size() == b.size() && std::equal(b.begin(), b.end(), a.view().begin());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string typed(fuzz::textOf(data, size));
    const std::vector<std::string> words = normalizePhrase(typed);
    for (const std::string& word : words) FUZZ_CHECK(!word.empty());
    // Normalising is idempotent: the words typed again with single blanks are the same words.
    FUZZ_CHECK(normalizePhrase(joined(words, " ")) == words);
    try {
        const SecretBuffer code = phraseToRecoveryCode(words);
        FUZZ_CHECK(code.size() == (words.size() == 12 ? 16u : 32u));
        FUZZ_CHECK(recoveryCodeToPhrase(code) == words);
    } catch (const InvalidMnemonicException&) {
    }

    for (size_t n : {size_t{16}, size_t{32}}) {
        if (size < n) break;
        const SecretBuffer code(data, n);
        const std::vector<std::string> phrase = recoveryCodeToPhrase(code);
        FUZZ_CHECK(phrase.size() == (n == 16 ? 12u : 24u));
        const SecretBuffer back =
            phraseToRecoveryCode(normalizePhrase("  " + joined(phrase, "\t ")));
        FUZZ_CHECK(sameBytes(back, {data, n}));
    }
    return 0;
}
