// matchEmoji, the emoji matcher of the rich-text parser. At every position of a UTF-16 text it
// gives a length that stays inside the text, the same for the text cut right after the match
// (the longest match never needs what follows it), and a match never ends between the two
// halves of a surrogate pair.

#include <string>

#include "app_fuzz.h"
#include "richtext/emoji_pattern.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Code units from byte pairs, as a text of any kind of character arrives here.
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    FUZZ_CHECK(richtext::matchEmoji(text, text.size()) == 0);
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const size_t length = richtext::matchEmoji(text, pos);
        FUZZ_CHECK(length <= text.size() - pos);
        if (length == 0) continue;
        const std::u16string_view cut = std::u16string_view(text).substr(0, pos + length);
        FUZZ_CHECK(richtext::matchEmoji(cut, pos) == length);
        const char16_t last = text[pos + length - 1];
        FUZZ_CHECK(!(last >= 0xD800 && last <= 0xDBFF));
    }
    return 0;
}
