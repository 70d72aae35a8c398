#pragma once

#include <vector>

#include "pluralkit/tallowquill_member_push.h"

class QWidget;

namespace tambrel::pluralkit::ui {

// How long the alter write problems of a save stay up when nobody dismisses them.
inline constexpr int64_t kAlterWriteFeedbackMs = 8000;

// One snack bar over `screen` with the line of each problem result, one per line; nothing when
// there are none or the screen has no snack-bar host. It is a failure of work the person
// started, so it stays until it is read.
void showAlterWriteFeedback(const QWidget* screen, const std::vector<AlterWriteResult>& problems);

}  // namespace tambrel::pluralkit::ui
