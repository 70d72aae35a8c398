#pragma once

#include <QtCore/QString>

namespace tambrel {

// The short month and weekday words of dates on screen ("Jan", "Mon"), through the application's
// translation (context "DateWords"), so that every screen names a month the same way.
// `month` is 1 to 12 and `dayOfWeek` 1 (Monday) to 7; any other number gives its digits.
[[nodiscard]] QString shortMonthName(int month);
[[nodiscard]] QString shortWeekdayName(int dayOfWeek);

}  // namespace tambrel
