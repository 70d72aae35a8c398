/*
 * Turns a profile into an encrypted, expiring snapshot on a server and a link that can open it,
 * and later revokes such links. createPublicLink is the way in from the container: it checks the
 * active system, gathers pictures, builds the snapshot and passes it to PublicShareLinks::create.
 * That method seals, uploads, grants, records and only then composes the link, and a failed grant
 * or record takes back what was done before it. The records are one JSON array in the preferences,
 * shared by load, save, appendRecord and revoke, which leave elements they cannot read in place.
 */
#include "sharing/public_share_links.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QTime>
#include <QtCore/QTimeZone>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/uri.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "crypto/aead.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_download.h"
#include "images/image_format.h"
#include "images/image_store_providers.h"
#include "images/image_transcode.h"
#include "keys/byte_text.h"
#include "keys/willow_keystore.h"
#include "sharing/friends_service.h"
#include "sharing/projection_publisher.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::sharing {

namespace {

constexpr int64_t kMicrosPerMs = 1000;

// Floor division, so instants before the epoch keep a fraction in 0..999.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Qt's format ends at milliseconds, so the remaining microseconds are appended as three more
// digits. 1'500'042 gives ms 1500 and extra 42, and in UTC the text 1970-01-01T00:00:01.500042Z; a
// whole millisecond keeps three digits.
std::string isoText(int64_t micros, const QTimeZone& zone, bool utc) {
    // Rounding down keeps extra in 0..999 before the epoch too: -1 gives ms -1 and extra 999,
    // which reads as .999999. A negative extra would not fit the three digits below.
    const int64_t ms = floorDiv(micros, kMicrosPerMs);
    const int extra = static_cast<int>(micros - ms * kMicrosPerMs);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, zone);
    std::string text = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    if (extra != 0) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", extra);
        text += digits;
    }
    if (utc) text += "Z";
    return text;
}

// Wipes a key held in plain bytes when it goes out of scope.
struct WipeOnExit {
    // A reference, so the holder must be declared after the buffer: it is then destroyed first,
    // while the bytes still exist.
    base::Bytes& bytes;
    ~WipeOnExit() {
        // Writes through a volatile pointer are kept; plain writes to memory about to be freed
        // could be optimized away.
        volatile uint8_t* p = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
};

base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// The match is exact, so other spellings of loopback, such as "[::1]", do not count.
bool isLoopbackName(const std::string& host) { return host == "localhost" || host == "127.0.0.1"; }

// 4 * ceil(n / 3): the base64 length of n bytes.
size_t base64Length(size_t n) { return 4 * ((n + 2) / 3); }

// These types can go into a snapshot unchanged when they are small enough; anything else has to
// pass through reencodeForSnapshot.
bool isSharedType(const std::string& type) {
    return type == "image/jpeg" || type == "image/png" || type == "image/gif" ||
           type == "image/webp";
}

images::InlineImageSlot slotOf(ShareImageRole role) {
    return role == ShareImageRole::Portrait ? images::InlineImageSlot::Portrait
                                            : images::InlineImageSlot::Banner;
}

// The re-encoding of a picture that does not go into a snapshot as it is. Runs on a worker.
std::optional<SharedImage> reencodeForSnapshot(std::string bytes, std::optional<std::string> type,
                                               ShareImageRole role) {
    // A GIF gets here only when it is over the size limit. It is tried as a GIF first, since a
    // JPEG holds a single still picture, and goes on to the JPEG path when that yields nothing. An
    // unknown type is an empty optional, which compares unequal and is decoded directly.
    if (type == "image/gif") {
        if (auto gif = images::inlineGifBase64(bytes, slotOf(role))) {
            return SharedImage{std::move(*gif), "image/gif"};
        }
    }
    const int maxWidth = role == ShareImageRole::Portrait ? 2048 : 1920;
    const std::optional<images::RgbaImage> decoded = images::decodeScaledToWidth(bytes, maxWidth);
    if (!decoded) return std::nullopt;
    if (auto jpeg = images::inlineJpegBase64(*decoded, slotOf(role))) {
        return SharedImage{std::move(*jpeg), "image/jpeg"};
    }
    // No encoding fitted: the picture is left out, which is not an error for the caller.
    return std::nullopt;
}

}  // namespace

QString invalidArgumentText(std::string_view message) {
    return QStringLiteral("Invalid argument(s): ") + QString::fromUtf8(message.data(),
                                                                       qsizetype(message.size()));
}

// ---- Snapshot ------------------------------------------------------------------------------

PublicProfileSnapshot PublicProfileSnapshot::build(std::string kind, std::string name,
                                                   std::optional<std::string> pronouns,
                                                   std::optional<std::string> description,
                                                   std::optional<SharedImage> portrait,
                                                   std::optional<SharedImage> banner) {
    // The name is trimmed for this test only; " Ash " is accepted and stored with its spaces.
    if ((kind != "member" && kind != "system") ||
        QString::fromStdString(name).trimmed().isEmpty()) {
        throw ArgumentError(invalidArgumentText(kSelectProfileMessage));
    }
    return PublicProfileSnapshot{std::move(kind),        std::move(name),
                                 std::move(pronouns),    std::move(description),
                                 std::move(portrait),    std::move(banner)};
}

// The expiry is an argument and not a field, because it is fixed only when the link is made.
// Absent optional parts are left out instead of being written as null, and a picture's data and
// type are written as a pair.
std::string PublicProfileSnapshot::toJsonText(int64_t expiresAtMicros) const {
    Json out = Json::object();
    out["version"] = 1;
    out["kind"] = kind;
    out["name"] = name;
    if (pronouns) out["pronouns"] = *pronouns;
    if (description) out["description"] = *description;
    if (portrait) {
        out["portrait"] = portrait->data;
        out["portraitType"] = portrait->type;
    }
    if (banner) {
        out["banner"] = banner->data;
        out["bannerType"] = banner->type;
    }
    // UTC text, so a reader in another time zone gets the same instant.
    out["expiresAt"] = isoUtcText(expiresAtMicros);
    return out.dump();
}

// ---- Times ---------------------------------------------------------------------------------

std::string isoUtcText(int64_t micros) { return isoText(micros, QTimeZone::utc(), true); }

std::string isoLocalText(int64_t micros) {
    return isoText(micros, QTimeZone::systemTimeZone(), false);
}

// Returns microseconds since the epoch, or none for text that does not fit.
// "2026-01-02T03:04:05.5Z" gives 1'767'323'045'500'000. It reads both forms isoText writes: "Z" as
// UTC, and no zone as the system's zone.
std::optional<int64_t> parseIsoDateTimeMicros(std::string_view text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?(Z|[+-]\d{2}:\d{2})?$)"));
    const QRegularExpressionMatch m =
        pattern.match(QString::fromUtf8(text.data(), qsizetype(text.size())));
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits and not ranges: February 30 or 24:00:00 matches it and is refused
    // here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const QString zone = m.captured(8);
    QDateTime at;
    if (zone.isEmpty()) {
        at = QDateTime(date, time, QTimeZone::systemTimeZone());
    } else if (zone == QStringLiteral("Z")) {
        at = QDateTime(date, time, QTimeZone::utc());
    } else {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        // The sign applies to the whole sum, so the minutes count in the same direction as the
        // hours: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        at = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    // An offset such as +23:59 passes the digit check above but is outside the range QTimeZone
    // takes, which leaves the date invalid.
    if (!at.isValid()) return std::nullopt;
    // Filled on the right to six digits, so the number is in microseconds: "5" becomes 500000,
    // "042" becomes 042000, and no fraction becomes 0. The date itself holds whole seconds, so the
    // fraction can simply be added.
    QString fraction = m.captured(7);
    while (fraction.size() < 6) fraction += QLatin1Char('0');
    return at.toMSecsSinceEpoch() * kMicrosPerMs + fraction.toLongLong();
}

// ---- Sealing -------------------------------------------------------------------------------

base::Bytes sealSnapshot(std::string_view plaintext, base::ByteView key,
                         const keys::RandomSource& random) {
    // A new nonce for each call: AES-GCM loses its protection when a nonce repeats under the same
    // key. An empty random source means the secure one.
    const base::Bytes nonce =
        keys::randomBytes(random ? random : keys::secureRandom(), kSealedSnapshotNonceBytes);
    auto sealed =
        crypto::aead_seal(crypto::AeadAlgorithm::Aes256Gcm, key, nonce, bytesOf(plaintext));
    if (!sealed.ok()) throw StateError(QString::fromStdString(sealed.error().text));
    // The nonce is not secret and goes in front of the ciphertext and tag, where
    // openSealedSnapshot splits it off again.
    base::Bytes out = nonce;
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

base::Bytes openSealedSnapshot(base::ByteView sealed, base::ByteView key) {
    if (key.size() != kPublicLinkKeyBytes) throw FormatError("the link key is not 32 bytes");
    // Has to come before the subspan calls, which need at least a nonce's worth of bytes to cut
    // from.
    if (sealed.size() < kSealedSnapshotMinBytes) throw FormatError("Invalid snapshot");
    auto opened = crypto::aead_open(crypto::AeadAlgorithm::Aes256Gcm, key,
                                    sealed.subspan(0, kSealedSnapshotNonceBytes),
                                    sealed.subspan(kSealedSnapshotNonceBytes));
    // A wrong key and altered bytes both end here, since the tag matches neither; no plaintext is
    // returned in that case.
    if (!opened.ok()) throw FormatError(QString::fromStdString(opened.error().text));
    return std::move(opened).value();
}

// ---- Endpoint and link ---------------------------------------------------------------------

std::string shareEndpointFor(std::string_view serverUrl) {
    const std::optional<Uri> uri = Uri::parse(serverUrl);
    const auto refuse = [] { return ArgumentError(invalidArgumentText(kHttpsShareServerMessage)); };
    if (!uri || !uri->hasAuthority || uri->host.empty()) throw refuse();
    std::string scheme = uri->scheme;
    const bool secure = scheme == "https" || scheme == "wss";
    const bool loopback = (scheme == "http" || scheme == "ws") && isLoopbackName(uri->host);
    if (!secure && !loopback) throw refuse();
    // The endpoint travels inside a public link: user info (a password), a query or a fragment
    // would be published with it, and the link could not be opened anyway.
    if (uri->hasUserInfo || uri->query || uri->fragment) throw refuse();
    // The server address may be a WebSocket one, but the projection is fetched over HTTP on the
    // same host and port, so only the scheme changes.
    if (scheme == "wss") scheme = "https";
    if (scheme == "ws") scheme = "http";
    std::string out = scheme + "://" + uri->host;
    if (!uri->port.empty()) out += ":" + uri->port;
    return out + "/projection";
}

std::string publicLinkText(std::string_view projectionId, base::ByteView key,
                           std::string_view readToken, std::string_view endpoint) {
    // Pads the key's text to a multiple of four: 32 % 3 = 2, so one "=" is added to 43 characters.
    // The outer % 3 gives no padding, instead of three, for a size divisible by 3.
    const std::string k = keys::base64UrlEncode(key) + std::string((3 - key.size() % 3) % 3, '=');
    // The key, token and endpoint come after "#", a part that browsers do not send to the server
    // of the page. Percent-encoding keeps characters inside a value from being read as the "&" or
    // "=" between values.
    return std::string(kPublicLinkOrigin) + "/s/" + std::string(projectionId) + "#k=" +
           percentEncode(k) + "&t=" + percentEncode(readToken) + "&e=" + percentEncode(endpoint);
}

// ---- Records -------------------------------------------------------------------------------

Json PublicShareRecord::toJson() const {
    // Neither the key nor the read token is recorded, so a stored record is enough to list or
    // revoke a link but not to compose it again.
    Json out = Json::object();
    out["id"] = id;
    out["owner"] = owner;
    out["endpoint"] = endpoint;
    out["name"] = name;
    out["expiresAt"] = isoLocalText(expiresAtMicros);
    return out;
}

std::optional<PublicShareRecord> PublicShareRecord::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    // All five fields must be strings before at() and get() below may run, since those throw on a
    // missing or mistyped value. Callers rely on an empty result to tell elements they cannot
    // read. Further keys are ignored.
    for (const char* key : {"id", "owner", "endpoint", "name", "expiresAt"}) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
    }
    const std::optional<int64_t> expires =
        parseIsoDateTimeMicros(value.at("expiresAt").get<std::string>());
    if (!expires) return std::nullopt;
    return PublicShareRecord{value.at("id").get<std::string>(), value.at("owner").get<std::string>(),
                             value.at("endpoint").get<std::string>(),
                             value.at("name").get<std::string>(), *expires};
}

// ---- Pictures ------------------------------------------------------------------------------

QCoro::Task<std::optional<SharedImage>> prepareSharedImage(std::optional<std::string> storedBytes,
                                                           ShareImageRole role,
                                                           std::optional<std::string> webAddress,
                                                           HttpClient* http) {
    // No failure leaves this coroutine: whatever goes wrong with a picture is logged and gives
    // none, so the link is made without it. A client that is passed in has to outlive the task.
    try {
        std::optional<std::string> bytes = std::move(storedBytes);
        // The web address is a fallback for absent stored bytes; stored bytes that are present but
        // empty do not start a download.
        if (!bytes && webAddress && !webAddress->empty() && http != nullptr) {
            try {
                auto downloading = images::downloadImageBytes(
                    *http, webAddress,
                    {kSnapshotPictureDownloadBytes, kSnapshotPictureDownloadMs});
                bytes = co_await std::move(downloading);
            } catch (...) {
                log(PublicShareLinks::kLogTag,
                    "picture download failed: " + errorMessage(std::current_exception()));
            }
        }
        if (!bytes || bytes->empty()) co_return std::nullopt;
        const std::optional<std::string> type = images::sniffImageMimeType(*bytes);
        // The limit applies to the encoded text, which is a third longer than the bytes: 100 bytes
        // make 4 * 34 = 136 characters. A picture that fits keeps its original bytes.
        if (type && isSharedType(*type) && base64Length(bytes->size()) <= kSnapshotPictureBase64Limit) {
            co_return SharedImage{keys::base64Encode(bytesOf(*bytes)), *type};
        }
        // Decoding and scaling can take long, so they run on a pool thread. The arguments are
        // moved or copied into the call, so the worker shares nothing with this coroutine.
        auto reencoding = QtConcurrent::run(reencodeForSnapshot, std::move(*bytes), type, role);
        co_return co_await std::move(reencoding);
    } catch (...) {
        log(PublicShareLinks::kLogTag,
            "picture left out: " + errorMessage(std::current_exception()));
    }
    co_return std::nullopt;
}

// ---- The store -----------------------------------------------------------------------------

PublicShareLinks::PublicShareLinks(Parts parts) : m_parts(std::move(parts)) {
    (void)graph::requireWillowKeystore(m_parts.keystore);
    // Checked once here, because the other methods use the preferences without a test for null.
    if (m_parts.preferences == nullptr) {
        throw StateError(QStringLiteral("the preferences are not open"));
    }
    // From here on the random source can be called directly. The clock and the client factory may
    // stay empty; each has a fallback where it is used.
    if (!m_parts.random) m_parts.random = keys::secureRandom();
}

const Clock& PublicShareLinks::clock() const {
    return m_parts.clock != nullptr ? *m_parts.clock : systemClock();
}

Json PublicShareLinks::storedArray() const {
    const std::optional<std::string> text =
        m_parts.preferences->getString(std::string(kPublicShareRecordsKey));
    if (!text) return Json::array();
    Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // Text that is not an array, including text that does not parse, throws instead of counting as
    // empty. The writers store the list as a whole, so an empty result here would make the next
    // write erase the old content. A missing key does mean an empty list.
    if (!parsed.is_array()) {
        throw StateError(QStringLiteral("The stored public links could not be read."));
    }
    return parsed;
}

// Returns the records that can be read. The others are counted and logged but stay in the store,
// because load writes nothing.
std::vector<PublicShareRecord> PublicShareLinks::load() const {
    std::vector<PublicShareRecord> out;
    size_t skipped = 0;
    for (const Json& element : storedArray()) {
        if (auto record = PublicShareRecord::fromJson(element)) {
            out.push_back(std::move(*record));
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        log(kLogTag, std::to_string(skipped) + " stored public link(s) could not be read; kept");
    }
    return out;
}

QCoro::Task<void> PublicShareLinks::writeArray(Json array) {
    const std::string key(kPublicShareRecordsKey);
    // Taken before setString replaces the value, as the restore below needs it. Without an old
    // value the key is removed again.
    const std::optional<std::string> before = m_parts.preferences->getString(key);
    // The store changes its memory before the first suspension, so a change of the list is
    // read, made and written within one step of the UI thread.
    auto writing = m_parts.preferences->setString(key, array.dump());
    const bool saved = co_await std::move(writing);
    if (saved) co_return;
    log(kLogTag, "the public links could not be saved");
    // The store keeps a refused change in memory for its next save: put the old list back.
    auto restoring = before ? m_parts.preferences->setString(key, *before)
                            : m_parts.preferences->remove(key);
    (void)co_await std::move(restoring);
    // Thrown whether or not the restore was saved, so the caller learns that its change did not
    // last.
    throw StateError(QString::fromUtf8(kSaveRecordMessage.data(),
                                       qsizetype(kSaveRecordMessage.size())));
}

// Replaces the readable records by the given ones and carries the unreadable elements over in
// front. With A, an unreadable X and B stored, saving only B leaves X, B; a readable record
// missing from the argument is dropped.
QCoro::Task<void> PublicShareLinks::save(std::vector<PublicShareRecord> records) {
    Json next = Json::array();
    for (const Json& element : storedArray()) {
        if (!PublicShareRecord::fromJson(element)) next.push_back(element);
    }
    for (const PublicShareRecord& record : records) next.push_back(record.toJson());
    auto writing = writeArray(std::move(next));
    co_await std::move(writing);
}

// Adds to the raw array and not to the result of load, so elements that load skips are written
// back unchanged.
QCoro::Task<void> PublicShareLinks::appendRecord(PublicShareRecord record) {
    Json next = storedArray();
    next.push_back(record.toJson());
    auto writing = writeArray(std::move(next));
    co_await std::move(writing);
}

// The steps build on each other: the grant needs the uploaded entry, the record needs the grant's
// id, and the link text is composed last, so a caller never gets a link that has no record.
QCoro::Task<std::string> PublicShareLinks::create(int64_t lifetimeMicros,
                                                  willow::WillowAddress address,
                                                  std::string serverUrl,
                                                  PublicProfileSnapshot snapshot,
                                                  FriendsService& friends) {
    if (!address.isOwned() || lifetimeMicros <= 0 || lifetimeMicros > kMaxPublicLinkLifetimeMicros) {
        throw ArgumentError(invalidArgumentText(kOwnedAndExpiryMessage));
    }
    // Computed once and used for the sealed text, the grant and the record, so the three cannot
    // drift apart.
    const int64_t expiresAt = clock().nowMicros() + lifetimeMicros;
    base::Bytes key = keys::randomBytes(m_parts.random, kPublicLinkKeyBytes);
    // Wipes the key when this coroutine ends, on success and on an exception alike.
    WipeOnExit wipe{key};
    const base::Bytes sealed = sealSnapshot(snapshot.toJsonText(expiresAt), key, m_parts.random);
    const std::string endpoint = shareEndpointFor(serverUrl);
    // 32 random bytes make a name of 43 characters that says nothing about the profile and
    // practically never meets an existing one.
    const std::string entryName = keys::base64UrlEncode(keys::randomBytes(m_parts.random, 32));

    auto link = std::make_shared<std::string>();
    // The body borrows key, sealed, endpoint, entryName and snapshot from this coroutine's frame,
    // which stays alive because create awaits the session before it returns. The body itself
    // returns nothing, so the link text comes back through the shared string.
    FriendsService::SessionBody body =
        [this, &key, &sealed, &endpoint, &entryName, &snapshot, address, expiresAt,
         link](std::shared_ptr<sync::wtp::WtpSession> session) -> QCoro::Task<void> {
        ProjectionPublisher::Parts parts;
        parts.keystore = m_parts.keystore;
        parts.http = std::shared_ptr<HttpClient>(m_parts.http ? m_parts.http() : nullptr);
        if (!parts.http) parts.http = std::shared_ptr<HttpClient>(buildHttpClient());
        parts.baseUrl = endpoint;
        parts.pathComponents = {"a", std::string(kPublicShareSystemId), entryName};
        parts.session = std::move(session);
        parts.clock = &clock();
        parts.random = m_parts.random;
        ProjectionPublisher publisher(std::move(parts));
        // Failures are held until publisher.close() has run and then rethrown, so the publisher is
        // closed on either path.
        std::exception_ptr failure;
        try {
            auto putting = publisher.put(address, sealed);
            if (!(co_await std::move(putting))) {
                throw StateError(QString::fromUtf8(kUploadRefusedMessage.data(),
                                                   qsizetype(kUploadRefusedMessage.size())));
            }
            std::optional<online::ProjectionCapability> capability;
            // C++ does not allow co_await inside a catch handler. The exception is therefore
            // stored, and the clean-up that has to be awaited runs after the handler.
            std::exception_ptr grantFailure;
            try {
                // The grant takes milliseconds. Rounding down means it never ends after the
                // snapshot's own expiry: 1'767'323'045'006'789 microseconds become
                // 1'767'323'045'006.
                auto granting = publisher.grant(address, std::string(kPublicShareSystemId), key,
                                                floorDiv(expiresAt, kMicrosPerMs));
                capability = co_await std::move(granting);
            } catch (...) {
                grantFailure = std::current_exception();
            }
            if (grantFailure) {
                // Nothing can read the entry without a grant: replace it by an empty one, so
                // the sealed snapshot does not stay on the server.
                auto removing = publisher.put(address, base::Bytes{});
                // A refused removal is only logged, so the caller still gets the grant's failure
                // as the reason.
                if (!(co_await std::move(removing))) {
                    log(kLogTag, "the ungranted entry could not be removed");
                }
                std::rethrow_exception(grantFailure);
            }
            std::exception_ptr recordFailure;
            try {
                auto appending = appendRecord(PublicShareRecord{
                    capability->projectionId, address.key(), endpoint, snapshot.name, expiresAt});
                co_await std::move(appending);
            } catch (...) {
                recordFailure = std::current_exception();
            }
            // Revoking later starts from a stored record. A link without one could not be
            // withdrawn, so its grant is taken back at once and the storing failure is passed on.
            if (recordFailure) {
                auto revoking = publisher.revoke(capability->projectionId, address);
                co_await std::move(revoking);
                std::rethrow_exception(recordFailure);
            }
            *link = publicLinkText(capability->projectionId, key, capability->readToken, endpoint);
        } catch (...) {
            failure = std::current_exception();
        }
        publisher.close();
        if (failure) std::rethrow_exception(failure);
    };
    auto running = friends.withSession(address, std::move(body));
    co_await std::move(running);
    co_return std::move(*link);
}

QCoro::Task<void> PublicShareLinks::revoke(PublicShareRecord record) {
    const std::optional<willow::WillowAddress> owner = willow::WillowAddress::parseKey(record.owner);
    // Refused before a client or publisher is made, so a damaged owner causes no request.
    if (!owner) throw FormatError("the public link's owner is not a system address");
    ProjectionPublisher::Parts parts;
    parts.keystore = m_parts.keystore;
    parts.http = std::shared_ptr<HttpClient>(m_parts.http ? m_parts.http() : nullptr);
    if (!parts.http) parts.http = std::shared_ptr<HttpClient>(buildHttpClient());
    // The endpoint comes from the record and not from the present settings, so a link is revoked
    // on the server it was made on.
    parts.baseUrl = record.endpoint;
    parts.clock = &clock();
    ProjectionPublisher publisher(std::move(parts));
    std::exception_ptr failure;
    try {
        // The server comes first: if it fails, the record stays and the revocation can be tried
        // again.
        auto revoking = publisher.revoke(record.id, *owner);
        co_await std::move(revoking);
        Json next = Json::array();
        // Read after the server's answer, so records added during the wait are kept. Each readable
        // record with this id is dropped; unreadable elements are carried over.
        for (const Json& element : storedArray()) {
            const auto read = PublicShareRecord::fromJson(element);
            if (read && read->id == record.id) continue;
            next.push_back(element);
        }
        auto writing = writeArray(std::move(next));
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    publisher.close();
    if (failure) std::rethrow_exception(failure);
}

// ---- In the container ----------------------------------------------------------------------

std::unique_ptr<PublicShareLinks> publicShareLinksOf(state::Container& container) {
    PublicShareLinks::Parts parts;
    parts.keystore = keys::WillowKeystore::installedIn(container);
    parts.preferences = container.read(preferenceStoreProvider);
    parts.clock = container.read(systems::clockProvider);
    // The client factory keeps a plain pointer, so the container has to outlive the returned
    // object.
    state::Container* owner = &container;
    parts.http = [owner] { return makeHttpClient(*owner); };
    return std::make_unique<PublicShareLinks>(std::move(parts));
}

QCoro::Task<std::string> createPublicLink(state::Container& container, ShareRequest request) {
    const ShareSubject& subject = request.subject;
    const std::optional<willow::WillowAddress> active =
        container.read(systems::activeIssuerProvider);
    // Stops before any picture is loaded or downloaded when the subject is not the system in use
    // now. The addresses are compared by their keys.
    if (!active || active->key() != subject.address.key()) {
        throw StateError(QString::fromUtf8(kMakeActiveMessage.data(),
                                           qsizetype(kMakeActiveMessage.size())));
    }
    // The shared pointer keeps the service alive across the suspensions below, even if the
    // provider changes meanwhile.
    const std::shared_ptr<FriendsService> friends = container.read(friendsServiceProvider);
    const std::optional<std::string> serverUrl = container.read(friendServerUrlProvider);
    if (!friends || !serverUrl) {
        throw StateError(QString::fromUtf8(kConnectOnlineMessage.data(),
                                           qsizetype(kConnectOnlineMessage.size())));
    }
    std::optional<SharedImage> portrait;
    std::optional<SharedImage> banner;
    if (request.includePictures) {
        std::unique_ptr<HttpClient> http = makeHttpClient(container);
        std::shared_ptr<images::ImageAssetStore> store;
        // Having no picture store is not fatal: storedBytes then gives none, and the web addresses
        // are still tried.
        try {
            store = container.read(images::imageStoreRegistryProvider)
                        ->forKey(subject.address.namespace_hex());
        } catch (...) {
            log(PublicShareLinks::kLogTag,
                "no picture store: " + errorMessage(std::current_exception()));
        }
        // The coroutine reads store and subject through the lambda's references, so the lambda
        // must outlive each call. Both calls are awaited inside this block, which ensures it.
        const auto storedBytes =
            [&](images::ImageRole role) -> QCoro::Task<std::optional<std::string>> {
            if (!store || subject.imageOwnerId.empty()) co_return std::nullopt;
            try {
                auto loading = store->load();
                (void)co_await std::move(loading);
                auto finding = store->findAsset(subject.imageOwnerId, role);
                const std::optional<images::ImageAsset> asset = co_await std::move(finding);
                if (!asset) co_return std::nullopt;
                auto reading = store->readBytes(*asset);
                co_return co_await std::move(reading);
            } catch (...) {
                // An unreadable stored picture counts as absent, so prepareSharedImage goes on to
                // the web address.
                log(PublicShareLinks::kLogTag,
                    "stored picture unreadable: " + errorMessage(std::current_exception()));
            }
            co_return std::nullopt;
        };
        auto avatarBytes = storedBytes(images::ImageRole::Avatar);
        std::optional<std::string> avatar = co_await std::move(avatarBytes);
        // The client belongs to this block, and the task borrows it until it is awaited below.
        auto preparingPortrait = prepareSharedImage(std::move(avatar), ShareImageRole::Portrait,
                                                    subject.avatarUrl, http.get());
        portrait = co_await std::move(preparingPortrait);
        auto bannerBytes = storedBytes(images::ImageRole::Banner);
        std::optional<std::string> bannerStored = co_await std::move(bannerBytes);
        auto preparingBanner = prepareSharedImage(std::move(bannerStored), ShareImageRole::Banner,
                                                  subject.bannerUrl, http.get());
        banner = co_await std::move(preparingBanner);
    }
    std::unique_ptr<PublicShareLinks> links = publicShareLinksOf(container);
    // Throws ArgumentError for a blank name or another kind, before anything is uploaded. A
    // description that was not asked for is never put into the snapshot, so it does not reach the
    // server even in sealed form.
    PublicProfileSnapshot snapshot = PublicProfileSnapshot::build(
        subject.kind, subject.name, subject.pronouns,
        request.includeDescription ? subject.description : std::nullopt, std::move(portrait),
        std::move(banner));
    auto creating = links->create(request.lifetimeMicros, subject.address, *serverUrl,
                                  std::move(snapshot), *friends);
    // Awaited here and not handed on as a task, because links, friends and the container's objects
    // are borrowed until create has finished.
    co_return co_await std::move(creating);
}

}  // namespace tambrel::sharing
