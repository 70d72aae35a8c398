/*
 * Tries the units from small to large and takes the first whose limit the elapsed time is under,
 * so every number shown is rounded down yet never below 1.
 */
#include "deck/ui/relative_age.h"

#include <QtCore/QCoreApplication>
#include <chrono>

namespace tambrel::deck::ui {

QString formatRelativeAge(graph::Instant then, graph::Instant now) {
    using namespace std::chrono;
    const auto elapsed = now - then;
    if (elapsed < seconds(60)) return QCoreApplication::translate("RelativeAge", "now");
    const auto unit = [](int64_t n, const char* suffix) {
        return QString::number(n) + QCoreApplication::translate("RelativeAge", suffix);
    };
    if (elapsed < minutes(60)) return unit(duration_cast<minutes>(elapsed).count(), "m ago");
    if (elapsed < hours(24)) return unit(duration_cast<hours>(elapsed).count(), "h ago");
    // Counted from whole hours, so 47 hours is 1 day.
    const int64_t days = duration_cast<hours>(elapsed).count() / 24;
    if (days < 7) return unit(days, "d ago");
    if (days < 30) return unit(days / 7, "w ago");
    // Months are 30 days here, so 364 days gives 12 months rather than a year.
    if (days < 365) return unit(days / 30, "mo ago");
    return unit(days / 365, "y ago");
}

}  // namespace tambrel::deck::ui
