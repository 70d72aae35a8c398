#include "import/import_time.h"

#include <QtCore/QDateTime>

#include "core/clock.h"
#include "core/errors.h"
#include "export/portable_time.h"
#include "images/image_date_time.h"

namespace tambrel::importing {

std::string localNowText(const Clock& clock) {
    // With its offset, so that the hour a clock change repeats still reads as one instant.
    // The offset is always written out ("+00:00", never "Z"): the text is local time.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::LocalTime);
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return (local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
            QLatin1Char(offsetMinutes < 0 ? '-' : '+') +
            QStringLiteral("%1:%2")
                .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                .arg(magnitude % 60, 2, 10, QLatin1Char('0')))
        .toStdString();
}

std::optional<std::string> utcTimeText(std::string_view text) {
    const auto millis = exporting::parseIsoTime(text);
    if (!millis) return std::nullopt;
    int micros = 0;
    if (const auto precise = images::ImageDateTime::parse(text)) {
        micros = static_cast<int>(((precise->micros % 1000) + 1000) % 1000);
    }
    try {
        return exporting::formatIsoTime(*millis, micros);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace tambrel::importing
