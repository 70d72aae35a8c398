#pragma once

#include <QtCore/QString>

#include "pluralkit/sync_error_message.h"

namespace tambrel::pluralkit {

// The sentence of a failed sync in the app's language, worded below every screen so that each
// screen that shows one (an integration's section, the portable reader) says it alike. Words that
// came from a server or a reason already shown elsewhere are set in as they stand.
[[nodiscard]] QString syncFailureSentence(const SyncFailure& failure);

}  // namespace tambrel::pluralkit
