#pragma once

#include <QtCore/QString>

#include "companion_bot/tallowquill_instance.h"

namespace tambrel::pluralkit {
class TallowquillApiException;
}  // namespace tambrel::pluralkit

namespace tambrel::companion_bot {

// The sentence a screen shows for a request the bot refused or failed: the bot's own words when
// it gave a reason, else a plain sentence naming the instance. A bare HTTP status never reaches
// the screen; callers log the exception's text form for that.
[[nodiscard]] QString tallowquillErrorSentence(const pluralkit::TallowquillApiException& error,
                                               TallowquillInstanceId instance);

}  // namespace tambrel::companion_bot
