#pragma once

#include <QtCore/QString>

#include "pluralkit/pk_front_sync_now.h"
#include "pluralkit/sync_failure_sentence.h"

namespace tambrel::pluralkit::ui {

// The snack bar's sentence for how "SYNC FRONT NOW" ended; whether it reads as a failure is
// `isFrontSyncNowFailure`.
[[nodiscard]] QString frontSyncNowSentence(const PkFrontSyncNowResult& result);
[[nodiscard]] bool isFrontSyncNowFailure(const PkFrontSyncNowResult& result);

}  // namespace tambrel::pluralkit::ui
