/*
 * Builds the text of a refused get and turns a stored exception into the short reason for the sync
 * log, by rethrowing it and letting the handlers sort it by type.
 */
#include "sync/wtp/wtp_errors.h"

namespace tambrel::sync::wtp {

namespace {

std::string getFailedText(WtpResponseGetStatus status,
                          std::optional<WtpResponseGetPayloadStatus> payloadStatus,
                          const std::string& message) {
    // Without a payload status and with the message "x", the text ends in ", payload=null): x".
    return "WtpGetFailedException(" + std::string(toText(status)) +
           ", payload=" + (payloadStatus ? std::string(toText(*payloadStatus)) : "null") +
           "): " + message;
}

}  // namespace

WtpGetFailedException::WtpGetFailedException(
    WtpResponseGetStatus status, std::optional<WtpResponseGetPayloadStatus> payloadStatus,
    const std::string& message)
    : Error(getFailedText(status, payloadStatus, message)),
      m_status(status),
      m_payloadStatus(payloadStatus) {}

std::string describeSyncFailure(const std::exception_ptr& error,
                                bool (*isVerificationFailure)(const std::exception&)) {
    if (!error) return "failed";
    try {
        std::rethrow_exception(error);
    } catch (const WtpGetFailedException& e) {
        return "refused (" + std::string(memberName(e.status())) + ")";
    } catch (const WtpSessionException&) {
        return "connection lost";
    } catch (const TimeoutError&) {
        return "timed out";
    } catch (const FormatError&) {
        return "unreadable";
    } catch (const std::exception& e) {
        // The callback is asked last, so a failure it would recognise is still "timed out" or
        // "unreadable" if it derives from those types. A null callback leaves plain "failed".
        if (isVerificationFailure && isVerificationFailure(e)) return "failed verification";
        return "failed";
    } catch (...) {
        return "failed";
    }
}

}  // namespace tambrel::sync::wtp
