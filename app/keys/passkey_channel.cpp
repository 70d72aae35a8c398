/*
 * Turns passkey enrolments and assertions into method calls on the platform handler, and the
 * loosely typed maps that come back into checked byte fields. enroll and assertion each build an
 * argument map and pass it to callPlatform, which runs the call against a timer and sorts out its
 * failures; assertForCredential and evaluatePrfAfterEnrolment are built on assertion. The
 * handler's coroutine and the timer share one SharedResult, and whichever settles it first decides
 * the outcome. The helpers in the unnamed namespace then read the answer field by field, so a
 * mistyped one ends in BAD_RESPONSE.
 */
#include "keys/passkey_channel.h"

#include <memory>
#include <utility>

#include "core/async/shared_result.h"
#include "core/text.h"
#include "keys/byte_text.h"
#include "keys/keys_errors.h"

namespace tambrel::keys {

namespace {

// Copies the bytes, so the result does not depend on the storage behind the view.
QByteArray toQBytes(base::ByteView bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// The message names the type of the value and not its contents. An invalid QVariant has no type
// name to print, so it is reported as "nothing".
[[noreturn]] void badResponse(const QVariant& value) {
    throw PasskeyPlatformException(
        "BAD_RESPONSE", std::string("expected byte array, got ") +
                            (value.isValid() ? value.metaType().name() : "nothing"));
}

// A byte field of an answer: a byte array, or a list of integers 0..255 copied into bytes.
std::optional<base::Bytes> optionalBytes(const QVariantMap& map, const char* key) {
    auto it = map.constFind(QString::fromLatin1(key));
    // A missing key and a null value both count as absent. An empty list is different: it comes
    // back as present but empty bytes.
    if (it == map.constEnd() || it->isNull()) return std::nullopt;
    const QVariant& value = *it;
    if (value.metaType().id() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return base::Bytes(bytes.begin(), bytes.end());
    }
    if (value.metaType().id() == QMetaType::QVariantList) {
        base::Bytes out;
        for (const QVariant& item : value.toList()) {
            bool ok = false;
            const int b = item.toInt(&ok);
            const int type = item.metaType().id();
            // toInt alone is too generous: it also succeeds for the text "12", for a double and
            // for a bool. The item's own type must therefore be an integer type as well.
            const bool integral = type == QMetaType::Int || type == QMetaType::UInt ||
                                  type == QMetaType::LongLong || type == QMetaType::ULongLong ||
                                  type == QMetaType::Short || type == QMetaType::UShort ||
                                  type == QMetaType::UChar || type == QMetaType::Char;
            if (!ok || !integral || b < 0 || b > 255) badResponse(value);
            out.push_back(static_cast<uint8_t>(b));
        }
        return out;
    }
    badResponse(value);
}

base::Bytes requiredBytes(const QVariantMap& map, const char* key) {
    auto bytes = optionalBytes(map, key);
    // The invalid QVariant makes the message read "expected byte array, got nothing". A field that
    // is present but empty passes.
    if (!bytes) badResponse(QVariant());
    return std::move(*bytes);
}

// Accepts a secret of whatever length the platform sent; evaluatePrfAfterEnrolment tests for 32
// bytes itself.
std::optional<SecretBuffer> optionalSecret(const QVariantMap& map, const char* key) {
    auto bytes = optionalBytes(map, key);
    if (!bytes) return std::nullopt;
    SecretBuffer secret(*bytes);
    std::fill(bytes->begin(), bytes->end(), 0);
    return secret;
}

// Runs the handler's call to its end and settles `pending` with its outcome, unless the
// time-out settled it first (then the late answer is dropped).
QCoro::Task<void> forward(QCoro::Task<QVariant> call,
                          std::shared_ptr<SharedResult<QVariant>> pending) {
    // callPlatform does not keep the task, so an exception leaving this coroutine would reach
    // nobody and the caller would wait for the time-out. Both parameters are held by value, which
    // keeps the shared result alive even when the caller has already finished.
    try {
        QVariant answer = co_await std::move(call);
        pending->resolve(std::move(answer));
    } catch (...) {
        pending->fail(std::current_exception());
    }
}

PasskeyAssertion readAssertion(const QVariantMap& answer) {
    PasskeyAssertion a;
    a.credentialId = requiredBytes(answer, "credentialId");
    a.authenticatorData = requiredBytes(answer, "authenticatorData");
    a.clientDataJson = requiredBytes(answer, "clientDataJson");
    a.signature = requiredBytes(answer, "signature");
    // From here on a missing field becomes none, while the four above throw when absent.
    a.userHandle = optionalBytes(answer, "userHandle");
    a.prfFirst = optionalSecret(answer, "prfFirst");
    a.prfSecond = optionalSecret(answer, "prfSecond");
    return a;
}

}  // namespace

PasskeyChannel::PasskeyChannel(PasskeyPlatformHandler* handler, Clock& clock,
                               std::string defaultRelyingPartyId, RandomSource random)
    : m_handler(handler),
      m_clock(clock),
      m_defaultRpId(std::move(defaultRelyingPartyId)),
      m_random(std::move(random)) {}

QCoro::Task<QVariantMap> PasskeyChannel::callPlatform(QString method, QVariantMap arguments) {
    // Only selects the wording of the fallback messages; the call itself is the same for both
    // methods.
    const bool enrolling = method == QLatin1String("enroll");
    // Tested before the timer starts, so this failure is immediate and leaves no timer behind.
    if (m_handler == nullptr) {
        throw PasskeyPlatformException("UNAVAILABLE", "platform passkey bridge not registered");
    }
    auto pending = std::make_shared<SharedResult<QVariant>>();
    const Clock::TimerId timer = m_clock.startTimer(kPasskeyCallTimeoutMs, [pending] {
        pending->fail(std::make_exception_ptr(PasskeyPlatformException(
            "TIMEOUT", "the system passkey prompt never returned a result")));
    });
    // The returned task is dropped on purpose: the outcome arrives only through `pending`.
    forward(m_handler->call(method, std::move(arguments)), pending);

    QVariant answer;
    try {
        answer = co_await *pending;
    } catch (const PasskeyPlatformError& e) {
        m_clock.cancelTimer(timer);
        throw PasskeyPlatformException(
            e.code, e.message.value_or(enrolling ? "enroll failed" : "assert failed"));
    } catch (...) {
        // The time-out and other exceptions pass on unchanged. The timer is cancelled on this path
        // too, because a handler failure can arrive long before the 180 s are over.
        m_clock.cancelTimer(timer);
        throw;
    }
    m_clock.cancelTimer(timer);

    // Must come before the type test below, whose message needs a type name that an invalid
    // QVariant does not have.
    if (answer.isNull() || !answer.isValid()) {
        throw PasskeyPlatformException("NO_RESULT", enrolling
                                                        ? "platform returned no enrollment payload"
                                                        : "platform returned no assertion payload");
    }
    if (answer.metaType().id() != QMetaType::QVariantMap) {
        throw PasskeyPlatformException("BAD_RESPONSE", std::string("expected map, got ") +
                                                           answer.metaType().name());
    }
    co_return answer.toMap();
}

QCoro::Task<PasskeyEnrollment> PasskeyChannel::enroll(PasskeyEnrollRequest request) {
    // Shorter text is taken whole, since substr stops at the end of the string.
    const std::string shortId = request.namespaceHex.substr(0, 8);
    QVariantList exclude;
    for (const auto& id : request.excludeCredentials) exclude.push_back(toQBytes(id));
    QVariantMap args;
    args["relyingPartyId"] = toQString(request.relyingPartyId.value_or(m_defaultRpId));
    args["userHandle"] = toQString(request.namespaceHex);
    // Without a label, a namespace starting "cccccccc" gives the user name "cccccccc" and the
    // display name "Tambrel, cccccccc". With one, both names are the label.
    args["userName"] = toQString(request.label.empty() ? shortId : request.label);
    args["userDisplayName"] =
        toQString(request.label.empty() ? "Tambrel, " + shortId : request.label);
    args["excludeCredentials"] = exclude;
    // evaluatePrfAfterEnrolment sends the same salt. It has to match, because a PRF output depends
    // on the salt as well as on the credential.
    args["prfSalt"] = toQBytes(base::as_bytes(kRootSeedPrfSalt));

    QVariantMap answer = co_await callPlatform(QStringLiteral("enroll"), std::move(args));
    PasskeyEnrollment enrollment;
    enrollment.credentialId = requiredBytes(answer, "credentialId");
    (void)optionalBytes(answer, "attestationObject");  // read for its type, not used
    enrollment.prfFirst = optionalSecret(answer, "prfFirst");
    co_return enrollment;
}

QCoro::Task<PasskeyAssertion> PasskeyChannel::assertion(PasskeyAssertRequest request) {
    QVariantMap args;
    args["relyingPartyId"] = toQString(request.relyingPartyId.value_or(m_defaultRpId));
    args["credentialId"] = toQBytes(request.credentialId);
    args["challenge"] = toQBytes(request.challenge);
    args["prfSalt"] = toQBytes(request.prfSalt);
    // Sent as an empty array in every assertion, although readAssertion accepts a second output.
    args["prfSaltSecond"] = QByteArray();
    QVariantMap answer = co_await callPlatform(QStringLiteral("assert"), std::move(args));
    co_return readAssertion(answer);
}

QCoro::Task<PasskeyAssertion> PasskeyChannel::assertForCredential(base::Bytes challenge,
                                                                  Credential credential) {
    // The stored id is checked and decoded before assertion is called, so a bad credential never
    // opens a prompt.
    const std::string idText = credential.publicText("credentialIdB64Url");
    if (idText.empty()) {
        throw PasskeyPlatformException("BAD_CREDENTIAL",
                                       "EnrolledCredential is missing credentialIdB64Url");
    }
    auto id = base64UrlDecode(idText);
    if (!id) {
        throw PasskeyPlatformException("BAD_CREDENTIAL",
                                       "EnrolledCredential has a malformed credentialIdB64Url");
    }
    const std::string rpId = credential.publicText("relyingPartyId");
    PasskeyAssertRequest request;
    request.relyingPartyId = rpId.empty() ? m_defaultRpId : rpId;
    request.credentialId = std::move(*id);
    request.challenge = std::move(challenge);
    co_return co_await assertion(std::move(request));
}

QCoro::Task<std::optional<SecretBuffer>> PasskeyChannel::evaluatePrfAfterEnrolment(
    const PasskeyEnrollment& enrollment, std::optional<base::Bytes> credentialId,
    int64_t delayMs) {
    // An output of another length is treated like a missing one and leads to the second prompt.
    if (enrollment.prfFirst && enrollment.prfFirst->size() == 32) {
        co_return enrollment.prfFirst->clone();
    }
    // Copied before the first co_await: `enrollment` is a reference, and the caller's object may
    // be gone when the coroutine resumes. An id passed by the caller wins over the enrolled one.
    const base::Bytes wanted = credentialId.value_or(enrollment.credentialId);
    co_await m_clock.delay(delayMs);
    PasskeyAssertRequest request;
    request.credentialId = wanted;
    request.challenge = randomBytes(m_random, 32);
    request.prfSalt = base::to_bytes(kRootSeedPrfSalt);
    // A cancelled or timed-out prompt throws from here; it is not turned into none.
    PasskeyAssertion answer = co_await assertion(std::move(request));
    // An output from another passkey is a different secret, so it is discarded even when it has 32
    // bytes.
    if (answer.credentialId != wanted) co_return std::nullopt;
    if (!answer.prfFirst || answer.prfFirst->size() != 32) co_return std::nullopt;
    co_return std::move(answer.prfFirst);
}

}  // namespace tambrel::keys
