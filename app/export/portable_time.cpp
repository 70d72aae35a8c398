#include "export/portable_time.h"

#include <QtCore/QDateTime>

#include "core/errors.h"
#include "images/image_date_time.h"

namespace tambrel::exporting {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kMaxDays = 100'000'000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<int64_t> parseIsoTime(std::string_view text) {
    // The picture records read the same forms; a time without a zone stays a wall-clock reading.
    const std::optional<images::ImageDateTime> parsed = images::ImageDateTime::parse(text);
    if (!parsed) return std::nullopt;
    const int64_t wallMs = floorDiv(parsed->micros, 1000);
    if (floorDiv(wallMs, kMsPerDay) > kMaxDays || floorDiv(wallMs, kMsPerDay) < -kMaxDays) {
        return std::nullopt;
    }
    if (parsed->isUtc) return wallMs;
    // Local time: the zone rules of that day decide the offset.
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC);
    const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return local.toMSecsSinceEpoch();
}

std::string formatIsoTime(int64_t millis, int micros) {
    const int64_t days = floorDiv(millis, kMsPerDay);
    if (days > kMaxDays || days < -kMaxDays) {
        throw ArgumentError("The time lies outside the range of dates that can be written.");
    }
    images::ImageDateTime value;
    value.micros = millis * 1000 + (micros > 0 && micros < 1000 ? micros : 0);
    value.isUtc = true;
    return value.toText();
}

}  // namespace tambrel::exporting
