#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace tambrel::testing {

// A parameterised test's name made from a case's description, in the only characters GoogleTest
// allows (letters, digits, underscores): every word capitalised and joined ("3 s apart" becomes
// "3SApart"). Names made this way read as the table does and stay the same from one listing to
// the next, which printed parameter values do not.
inline std::string caseName(std::string_view description) {
    std::string out;
    bool wordStart = true;
    for (const char c : description) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0) {
            wordStart = true;
            continue;
        }
        out.push_back(wordStart ? static_cast<char>(std::toupper(u)) : c);
        wordStart = false;
    }
    return out.empty() ? std::string("Unnamed") : out;
}

// The name generator of tables whose cases carry their description in a `name` field:
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(...), testing::ByCaseName());
struct ByCaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return caseName(info.param.name);
    }
};

}  // namespace tambrel::testing
