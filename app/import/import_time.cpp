#include "import/import_time.h"

#include <QtCore/QDateTime>

#include "core/clock.h"
#include "core/errors.h"
#include "export/portable_time.h"
#include "images/image_date_time.h"

namespace tambrel::importing {

std::string localNowText(const Clock& clock) {
    return QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::LocalTime)
        .toString(Qt::ISODateWithMs)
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
