/*
 * Turns a snapshot into one line of text, either a fixed translated sentence or the joined names.
 */
#include "fronts/front_summary.h"

#include <QtCore/QCoreApplication>

namespace tambrel::fronts {

std::string frontSummaryLine(const FrontSnapshot& snapshot) {
    constexpr const char* kContext = "tambrel::fronts::FrontSummary";
    // Comes before the names, because an unloaded system may still list some.
    if (!snapshot.available) {
        return QCoreApplication::translate(kContext, "Open this system to refresh its front")
            .toStdString();
    }
    if (snapshot.names.empty()) {
        return QCoreApplication::translate(kContext, "Nobody fronting").toStdString();
    }
    constexpr size_t kShownNames = 2;
    std::string line;
    for (size_t i = 0; i < snapshot.names.size() && i < kShownNames; ++i) {
        if (i > 0) line += " · ";
        line += snapshot.names[i];
    }
    // The condition also keeps the unsigned subtraction below from wrapping.
    if (snapshot.names.size() > kShownNames) {
        line += " · +" + std::to_string(snapshot.names.size() - kShownNames);
    }
    return line;
}

}  // namespace tambrel::fronts
