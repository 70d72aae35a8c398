#include "members/natural_order.h"

#include <algorithm>
#include <cstring>

#include "graph/text_order.h"

namespace tambrel::members {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

void appendNaturalRuns(std::string_view key, std::vector<NaturalRun>& runs) {
    size_t i = 0;
    while (i < key.size()) {
        const bool digits = isDigit(key[i]);
        size_t j = i;
        while (j < key.size() && isDigit(key[j]) == digits) ++j;
        size_t value = i;
        if (digits) {
            // "000" has the value 0: keep its last digit.
            while (value + 1 < j && key[value] == '0') ++value;
        }
        runs.push_back(NaturalRun{static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                  static_cast<uint32_t>(value), digits});
        i = j;
    }
}

// Digit runs meet digit runs by value and everything else meets as text. A digit run against a
// text run is decided by the text's first character alone (below or above the digits), so the
// comparison stays a strict weak order whatever the lengths of the runs, as a sort requires.
int compareNaturalRuns(std::string_view aKey, std::span<const NaturalRun> a, std::string_view bKey,
                       std::span<const NaturalRun> b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const NaturalRun& x = a[i];
        const NaturalRun& y = b[i];
        int c;
        if (x.digits && y.digits) {
            const size_t xl = x.end - x.valueBegin;
            const size_t yl = y.end - y.valueBegin;
            if (xl != yl) return xl < yl ? -1 : 1;
            c = sign(std::memcmp(aKey.data() + x.valueBegin, bKey.data() + y.valueBegin, xl));
        } else {
            c = graph::compareText(aKey.substr(x.begin, x.end - x.begin),
                                   bKey.substr(y.begin, y.end - y.begin));
        }
        if (c != 0) return c;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace tambrel::members
