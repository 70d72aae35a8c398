/*
 * Builds the reason text of a failed PluralKit request: 404 without a message gives "PluralKit
 * answered 404".
 */
#include "members/pk_system_client.h"

#include <string>

namespace tambrel::members {

PkSystemRequestError::PkSystemRequestError(int status, const std::string& message)
    : Error("PluralKit answered " + std::to_string(status) +
            (message.empty() ? std::string() : ": " + message)),
      m_status(status) {}

}  // namespace tambrel::members
