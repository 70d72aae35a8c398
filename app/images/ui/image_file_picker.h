#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <functional>
#include <optional>

#include "core/state/state_container.h"

class QWidget;

namespace tambrel::images::ui {

// How an editor asks for a picture file: the chosen path, or none when the user cancelled.
// The application's default opens the platform's file dialog; tests install their own.
using ImageFilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;
[[nodiscard]] ImageFilePicker defaultImageFilePicker();
extern const state::Provider<ImageFilePicker> imageFilePickerProvider;

}  // namespace tambrel::images::ui
