#include "companion_bot/tallowquill_error_text.h"

#include <QtCore/QCoreApplication>

#include "companion_bot/tallowquill_linker.h"
#include "core/log.h"
#include "core/text.h"
#include "pluralkit/tallowquill_member_push.h"

namespace tambrel::companion_bot {

QString tallowquillErrorSentence(const pluralkit::TallowquillApiException& error,
                                 TallowquillInstanceId instance) {
    // An answer that gave no reason of its own carries only its status, which says nothing to a
    // person: they learn that the bot failed and what to do.
    if (!error.code().starts_with("http-")) return toQString(error.message());
    log(LogLevel::Warning, "Tallowquill", error.toText());
    return QCoreApplication::translate("TallowquillErrorText",
                                       "%1 could not answer just now, so nothing changed there. "
                                       "Try again in a moment.")
        .arg(toQString(std::string(instanceLabel(instance))));
}

}  // namespace tambrel::companion_bot
