#pragma once

#include <QtGui/QColor>
#include <optional>

#include "online/sync_status.h"

class QPainter;
class QRectF;

namespace tambrel::online::ui {

// The mark drawn on the sync cloud.
enum class CloudGlyph { outline, tick, up, down, sync, off };

// The button's cloud: a tick when idle, an up arrow while changes wait, the transfer's direction
// while busy (sync arrows without one), crossed out on error.
[[nodiscard]] CloudGlyph buttonGlyph(SyncProviderHealth health,
                                     std::optional<SyncDirection> activity);
// The sheet header's cloud: like the button's, with sync arrows for pending and busy.
[[nodiscard]] CloudGlyph headerGlyph(SyncProviderHealth health);

void paintSyncCloud(QPainter& painter, const QRectF& area, CloudGlyph glyph, const QColor& color);

}  // namespace tambrel::online::ui
