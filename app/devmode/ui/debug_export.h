#pragma once

// The debug capture export of the developer page: the confirmation, the capture built from the
// log, the system's shape and the performance report, sealed, and saved where the user chooses.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "devmode/debug_capture.h"

class QWidget;

namespace tambrel::devmode::ui {

// Asks where to save (title, suggested file name); none when the user cancels.
using CaptureSavePathChooser = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, QString title, QString suggestedName)>;
// The platform's save dialog; tests give their own.
extern const state::Provider<CaptureSavePathChooser> captureSavePathChooserProvider;
// The key captures are sealed to: the build's; tests give their own.
extern const state::Provider<std::optional<CaptureKey>> capturePublicKeyProvider;

// "Bundles the last N entries (~K KB), …": the confirmation's text.
[[nodiscard]] QString debugExportQuestion(size_t lines, int64_t usedBytes);

// The whole capture file for now: log lines, shape, perf report, header; sealed to `key`.
[[nodiscard]] std::vector<uint8_t> buildDebugCapture(state::Container& container,
                                                     const CaptureKey& key, int64_t nowMs);

// The row's action: the confirmation, then the capture saved through the chooser. Every
// failure ends in a snack bar "Export failed: …" over `page` (while it is shown); a saved file
// is named in one too.
QCoro::Task<void> confirmDebugExport(QWidget* page, state::Container& container);

}  // namespace tambrel::devmode::ui
