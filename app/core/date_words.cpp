/*
 * Turns month and weekday numbers into short translated names, looking the translation up on each
 * call so that a change of translator shows in the next result.
 */
#include "core/date_words.h"

#include <QtCore/QCoreApplication>
#include <array>

namespace tambrel {

namespace {

constexpr const char* kContext = "DateWords";

// The macro only marks each word for extraction and leaves it untranslated. Its context must stay
// equal to kContext, or translate would not find the entry.
constexpr std::array<const char*, 12> kMonths = {
    QT_TRANSLATE_NOOP("DateWords", "Jan"), QT_TRANSLATE_NOOP("DateWords", "Feb"),
    QT_TRANSLATE_NOOP("DateWords", "Mar"), QT_TRANSLATE_NOOP("DateWords", "Apr"),
    QT_TRANSLATE_NOOP("DateWords", "May"), QT_TRANSLATE_NOOP("DateWords", "Jun"),
    QT_TRANSLATE_NOOP("DateWords", "Jul"), QT_TRANSLATE_NOOP("DateWords", "Aug"),
    QT_TRANSLATE_NOOP("DateWords", "Sep"), QT_TRANSLATE_NOOP("DateWords", "Oct"),
    QT_TRANSLATE_NOOP("DateWords", "Nov"), QT_TRANSLATE_NOOP("DateWords", "Dec")};

constexpr std::array<const char*, 7> kWeekdays = {
    QT_TRANSLATE_NOOP("DateWords", "Mon"), QT_TRANSLATE_NOOP("DateWords", "Tue"),
    QT_TRANSLATE_NOOP("DateWords", "Wed"), QT_TRANSLATE_NOOP("DateWords", "Thu"),
    QT_TRANSLATE_NOOP("DateWords", "Fri"), QT_TRANSLATE_NOOP("DateWords", "Sat"),
    QT_TRANSLATE_NOOP("DateWords", "Sun")};

}  // namespace

QString shortMonthName(int month) {
    // The check comes before the cast, as month 0 would otherwise wrap to a huge index. 13 gives
    // "13".
    if (month < 1 || month > 12) return QString::number(month);
    return QCoreApplication::translate(kContext, kMonths[static_cast<size_t>(month - 1)]);
}

QString shortWeekdayName(int dayOfWeek) {
    if (dayOfWeek < 1 || dayOfWeek > 7) return QString::number(dayOfWeek);
    // 1 reads index 0, "Mon", and 7 reads index 6, "Sun".
    return QCoreApplication::translate(kContext, kWeekdays[static_cast<size_t>(dayOfWeek - 1)]);
}

}  // namespace tambrel
