// parseJson, the parse every outside text goes through. It refuses with FormatError only, in one
// of its texts, never quoting the input. Its depth count is exact: a document D levels deep is
// refused with a cap of D - 1, and printed, parses with a cap of D to the same value and text.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/json.h"

using namespace tambrel;

namespace {

// The deepest nesting of maps and lists, counted without recursion.
size_t depthOf(const Json& root) {
    size_t deepest = 0;
    std::vector<std::pair<const Json*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *value) stack.emplace_back(&item, depth + 1);
    }
    return deepest;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Parses, or gives the refusal's text (checked to be one of parseJson's).
bool tryParse(std::string_view text, size_t maxDepth, Json& out, std::string& refusal) {
    try {
        out = parseJson(text, maxDepth);
        return true;
    } catch (const FormatError& e) {
        refusal = e.what();
    }
    FUZZ_CHECK(refusal == "JSON nested deeper than " + std::to_string(maxDepth) + " levels" ||
               startsWith(refusal, "malformed JSON at byte ") ||
               refusal == "malformed JSON: a number is out of range");
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    Json value;
    std::string refusal;
    if (!tryParse(text, kMaxJsonDepth, value, refusal)) return 0;

    // The text nests at least as deep as the value (a repeated key may drop a deeper one), so a
    // level less is refused; the printed value nests exactly as deep, so it parses at that depth.
    const size_t depth = depthOf(value);
    FUZZ_CHECK(depth <= kMaxJsonDepth);
    const std::string printed = toJsonText(value);
    Json back;
    FUZZ_CHECK(tryParse(printed, depth, back, refusal));
    FUZZ_CHECK(back == value);
    FUZZ_CHECK(toJsonText(back) == printed);
    if (depth > 0) {
        const std::string tooDeep =
            "JSON nested deeper than " + std::to_string(depth - 1) + " levels";
        Json ignored;
        FUZZ_CHECK(!tryParse(text, depth - 1, ignored, refusal) && refusal == tooDeep);
        FUZZ_CHECK(!tryParse(printed, depth - 1, ignored, refusal) && refusal == tooDeep);
    }
    return 0;
}
