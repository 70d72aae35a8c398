#include "sync/payload_transfer.h"

#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "bridge/native_client.h"
#include "core/errors.h"
#include "drop/verified_stream.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_session.h"

namespace tambrel::sync {

using wtp::WtpGetFailedException;
using wtp::WtpGetRequest;
using wtp::WtpGetResponse;
using wtp::WtpResponseGetStatus;
using wtp::WtpSessionException;

namespace {

// The envelope adds its magic, version, nonce and tag around the padded plaintext.
constexpr uint64_t kEnvelopeOverhead = 44;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGraphPlaintextMax = 4 * kMiB;
constexpr uint64_t kPicturePlaintextMax = 16 * kMiB + 4 + 64 * 1024;

// Answers from this size on are verified off the UI thread; smaller ones cost less than the
// hand-off.
constexpr size_t kVerifyOnWorkerBytes = 64 * 1024;

// One receiver of one download, in the library or in the application; the fetch below does not
// care which.
class Receiver {
public:
    virtual ~Receiver() = default;
    // The receiver and whatever it hands the answer to share it until they are done with it.
    [[nodiscard]] virtual QCoro::Task<void> append(std::shared_ptr<const base::Bytes> answer,
                                                   uint64_t fromChunk) = 0;
    [[nodiscard]] virtual std::optional<uint64_t> frontier() const = 0;
    [[nodiscard]] virtual uint64_t chunkCount() const = 0;
    [[nodiscard]] virtual QCoro::Task<base::Bytes> read() = 0;
    [[nodiscard]] virtual QCoro::Task<void> release() = 0;
    [[nodiscard]] virtual bool native() const = 0;
};

class NativeReceiver final : public Receiver {
public:
    explicit NativeReceiver(NativeStreamVerifier verifier) : m_verifier(std::move(verifier)) {}
    QCoro::Task<void> append(std::shared_ptr<const base::Bytes> answer,
                             uint64_t fromChunk) override {
        // The library copies the answer when the feed is sent; it is held until then.
        QCoro::Task<void> fed = m_verifier.feed(*answer, fromChunk);
        co_await std::move(fed);
    }
    std::optional<uint64_t> frontier() const override { return m_verifier.frontier(); }
    uint64_t chunkCount() const override { return m_verifier.chunkCount(); }
    QCoro::Task<base::Bytes> read() override { return m_verifier.finish(); }
    QCoro::Task<void> release() override { return m_verifier.close(); }
    bool native() const override { return true; }

private:
    NativeStreamVerifier m_verifier;
};

class InAppReceiver final : public Receiver {
public:
    InAppReceiver(const drop::BabDigest& digest, uint64_t length) : m_receiver(digest, length) {}
    QCoro::Task<void> append(std::shared_ptr<const base::Bytes> answer,
                             uint64_t fromChunk) override {
        return m_receiver.append(std::move(answer), fromChunk);
    }
    std::optional<uint64_t> frontier() const override { return m_receiver.frontier(); }
    uint64_t chunkCount() const override { return m_receiver.chunkCount(); }
    QCoro::Task<base::Bytes> read() override {
        auto all = m_receiver.takeAll();
        if (!all) throw StateError(QStringLiteral("payload not fully verified"));
        co_return std::move(*all);
    }
    QCoro::Task<void> release() override { co_return; }
    bool native() const override { return false; }

private:
    InAppPayloadReceiver m_receiver;
};

// Hands `answer` to `receiver` and gives the frontier it reached with it, read as the append
// ends: a later append may move the receiver on before the caller looks.
QCoro::Task<std::optional<uint64_t>> appendReporting(Receiver& receiver,
                                                     std::shared_ptr<const base::Bytes> answer,
                                                     uint64_t fromChunk) {
    QCoro::Task<void> appended = receiver.append(std::move(answer), fromChunk);
    co_await std::move(appended);
    co_return receiver.frontier();
}

QCoro::Task<std::unique_ptr<Receiver>> openReceiver(const PayloadVerification& verification,
                                                    const willow::Id32& digest, uint64_t length) {
    if (verification.native) {
        NativeStreamVerifier verifier = co_await NativeStreamVerifier::open(
            verification.native, base::Bytes(digest.begin(), digest.end()), length);
        co_return std::make_unique<NativeReceiver>(std::move(verifier));
    }
    co_return std::make_unique<InAppReceiver>(digest, length);
}

bool sameEntry(const WtpGetRequest& request, const willow::WillowEntry& entry) {
    return entry.namespaceId() == request.namespaceId &&
           entry.subspaceId() == request.subspaceId && entry.path() == request.path &&
           (!request.expectedDigest || entry.payloadDigest().bytes() == *request.expectedDigest);
}

}  // namespace

uint64_t payloadSizeLimit(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::ImageBlob:
            return paddedPlaintextSize(kPicturePlaintextMax) + kEnvelopeOverhead;
        case PayloadKind::Card:
        case PayloadKind::Atom:
        case PayloadKind::Secret:
            break;
    }
    return paddedPlaintextSize(kGraphPlaintextMax) + kEnvelopeOverhead;
}

QCoro::Task<wtp::WtpPutResponse> putPayloadChunked(std::shared_ptr<wtp::WtpSession> session,
                                                   wtp::WtpPutRequest request) {
    if (request.chunk.size() <= kPutPieceBytes) co_return co_await session->putOne(std::move(request));
    wtp::WtpPutResponse last;
    const base::Bytes bytes = std::move(request.chunk);
    for (size_t at = 0; at < bytes.size(); at += kPutPieceBytes) {
        const size_t end = std::min<size_t>(bytes.size(), at + kPutPieceBytes);
        wtp::WtpPutRequest piece{request.entry, request.capability, request.offset + at,
                                 base::Bytes(bytes.begin() + static_cast<ptrdiff_t>(at),
                                             bytes.begin() + static_cast<ptrdiff_t>(end))};
        last = co_await session->putOne(std::move(piece));
        if (last.status != wtp::WtpResponsePutStatus::Yay) co_return last;
    }
    co_return last;
}

InAppPayloadReceiver::InAppPayloadReceiver(const drop::Digest& digest, uint64_t length)
    : m_receiver(std::make_shared<drop::BabPayloadReceiver>(digest, length)) {}

QCoro::Task<void> InAppPayloadReceiver::append(std::shared_ptr<const base::Bytes> answer,
                                               uint64_t fromChunk) {
    if (answer->size() < kVerifyOnWorkerBytes) {
        m_receiver->append(*answer, fromChunk);
        co_return;
    }
    // A large answer is checked on a pool thread, so that the UI thread reads the answers after
    // it meanwhile. The thread holds its own references: when this object goes before it is
    // done, the receiver and the answer go only with the thread's.
    QFuture<void> checked =
        QtConcurrent::run([receiver = m_receiver, answer = std::move(answer), fromChunk] {
            receiver->append(*answer, fromChunk);
        });
    co_await checked;
    // `this` may be gone by now: nothing below may touch it.
}

std::optional<uint64_t> InAppPayloadReceiver::frontier() const { return m_receiver->frontier(); }

uint64_t InAppPayloadReceiver::chunkCount() const { return m_receiver->chunkCount(); }

std::optional<base::Bytes> InAppPayloadReceiver::takeAll() {
    auto all = m_receiver->takeAll();
    if (!all) return std::nullopt;
    return base::Bytes(std::move(*all));
}

PayloadVerification payloadVerificationOf(bridge::NativeClient& native) {
    PayloadVerification verification;
    verification.digests = native.payloadDigests();
    if (native.nativeHooks().nativeOp11Hook) verification.native = nativeCryptoRunner(native);
    return verification;
}

QCoro::Task<base::Bytes> fetchPayloadVerified(std::shared_ptr<wtp::WtpSession> session,
                                              wtp::WtpGetRequest request,
                                              PayloadVerification verification,
                                              PayloadFetchOptions options) {
    if (options.chunksPerRequest < 1 || options.chunksPerRequest > kFetchChunksPerRequestMax) {
        throw ArgumentError(QStringLiteral("chunksPerRequest: must be 1..4096"));
    }
    auto& counters = session->counters();
    request.fromChunk = 0;
    request.chunksPerRequest = options.chunksPerRequest;
    request.sliceOptions = wtp::WtpPayloadSliceOptions{0};
    WtpGetResponse first = co_await session->get(request);
    if (first.status != WtpResponseGetStatus::Yay) {
        throw WtpGetFailedException(first.status, std::nullopt, "server refused RequestGet");
    }
    if (!first.entry || !first.payload) {
        throw WtpGetFailedException(first.status, first.payloadStatus,
                                    "response carried no entry/payload to verify against");
    }
    const willow::WillowEntry& entry = first.entry->entry();
    // A server that answers with another entry than the one asked for must not get its bytes
    // verified against a digest it chose itself.
    if (!sameEntry(request, entry)) throw FormatError("fetched entry does not match the request");
    const willow::Id32 digest = entry.payloadDigest().bytes();
    const auto length = static_cast<uint64_t>(entry.payloadLength());
    if (length > options.maxPayloadBytes) {
        throw FormatError("payload of " + std::to_string(length) + " bytes exceeds the limit of " +
                          std::to_string(options.maxPayloadBytes));
    }
    request.expectedDigest = digest;

    std::unique_ptr<Receiver> receiver = co_await openReceiver(verification, digest, length);
    std::optional<base::Bytes> result;
    std::exception_ptr failure;
    bool legacy = false;
    try {
        bool firstFailed = false;
        std::exception_ptr firstFailure;
        auto firstAnswer = std::make_shared<base::Bytes>(std::move(*first.payload));
        try {
            co_await receiver->append(firstAnswer, 0);
        } catch (const drop::BabVerificationException&) {
            firstFailed = true;
            firstFailure = std::current_exception();
        }
        if (firstFailed) {
            // Servers from before verifiable streams answer with the plain payload; it counts
            // only when its digest is the entry's.
            if (firstAnswer->size() != length) std::rethrow_exception(firstFailure);
            const drop::Digest whole =
                co_await verification.digests.blake3DigestAsync(*firstAnswer);
            if (whole != digest) std::rethrow_exception(firstFailure);
            legacy = true;
        }
        if (legacy) {
            ++counters.legacyPayloads;
            // The receiver is done with the answer: its check failed.
            result = std::move(*firstAnswer);
        } else {
            // The next slices are asked for before the last one is verified, so that the server
            // hashes and sends them meanwhile. Their starts are guessed from the slice size
            // (a server answers as many chunks as asked for while the payload has them); when
            // an answer ends elsewhere, the guesses are dropped and asking goes on from there.
            const uint64_t chunkCount = receiver->chunkCount();
            const uint64_t step = options.chunksPerRequest;
            auto sliceFrom = [&](uint64_t from) {
                WtpGetRequest slice = request;
                slice.fromChunk = from;
                slice.sliceOptions = wtp::WtpPayloadSliceOptions{
                    from == 0 ? uint8_t{0} : drop::frontierSkipDepth(chunkCount, from - 1, from)};
                return slice;
            };
            struct Ahead {
                uint64_t from;
                QCoro::Task<WtpGetResponse> reply;
            };
            // A slice whose answer has come, handed to the receiver and not yet looked at: the
            // frontier the receiver reached with it, or why it gave nothing (a refusal).
            struct Fed {
                uint64_t from;
                int64_t sent;  // the requests answered with this one
                std::optional<QCoro::Task<std::optional<uint64_t>>> reached;
                std::exception_ptr refused;
            };
            auto incomplete = [&](int64_t answered, uint64_t at) {
                return WtpSessionException("payload incomplete after " + std::to_string(answered) +
                                           " requests (frontier " + std::to_string(at) + "/" +
                                           std::to_string(chunkCount) + " chunks)");
            };
            // The library's receivers get each answer as it comes, behind the ones before it, so
            // that the library goes from one to the next without waiting for this thread; they
            // are looked at in order afterwards. The application's own receiver checks one
            // answer at a time.
            const size_t feedsAhead = receiver->native() ? kFetchSlicesInFlight : 1;
            std::deque<Ahead> ahead;
            std::deque<Fed> fed;
            int64_t sent = 1;
            std::exception_ptr sliceFailure;
            try {
                uint64_t nextFrom = 0;
                // Where the receiver stands after the answers looked at so far.
                std::optional<uint64_t> frontier = receiver->frontier();
                while (frontier) {
                    if (ahead.empty() && fed.empty()) nextFrom = *frontier;
                    while (ahead.size() < kFetchSlicesInFlight && nextFrom < chunkCount &&
                           sent + static_cast<int64_t>(ahead.size()) < kFetchRequestLimit) {
                        ++counters.continuationRequests;
                        ahead.push_back({nextFrom, session->get(sliceFrom(nextFrom))});
                        nextFrom += step;
                    }
                    if (ahead.empty() && fed.empty()) throw incomplete(sent, *frontier);
                    if (!ahead.empty() && fed.size() < feedsAhead) {
                        Ahead slice = std::move(ahead.front());
                        ahead.pop_front();
                        WtpGetResponse next = co_await std::move(slice.reply);
                        ++sent;
                        Fed piece{slice.from, sent, std::nullopt, nullptr};
                        if (next.status != WtpResponseGetStatus::Yay || !next.payload) {
                            piece.refused = std::make_exception_ptr(WtpGetFailedException(
                                next.status, next.payloadStatus,
                                "server refused resume from chunk " + std::to_string(slice.from)));
                        } else {
                            // Verified where it lies: the receiver copies only the checked
                            // chunks out.
                            piece.reached = appendReporting(
                                *receiver,
                                std::make_shared<const base::Bytes>(std::move(*next.payload)),
                                slice.from);
                        }
                        fed.push_back(std::move(piece));
                        continue;
                    }
                    Fed oldest = std::move(fed.front());
                    fed.pop_front();
                    std::optional<uint64_t> reached;
                    std::exception_ptr failed = oldest.refused;
                    if (oldest.reached) {
                        try {
                            reached = co_await std::move(*oldest.reached);
                        } catch (...) {
                            failed = std::current_exception();
                        }
                    }
                    // A guess that started elsewhere than the frontier: the receiver took none
                    // of it (a receiver takes a stream only from its frontier), and its answer
                    // is let go.
                    if (oldest.from != *frontier) continue;
                    if (failed) std::rethrow_exception(failed);
                    if (reached == frontier) throw incomplete(oldest.sent, *frontier);
                    frontier = reached;
                    const std::optional<uint64_t> guessed =
                        !fed.empty()     ? std::optional<uint64_t>(fed.front().from)
                        : !ahead.empty() ? std::optional<uint64_t>(ahead.front().from)
                                         : std::nullopt;
                    if (frontier && guessed != frontier) {
                        // The guesses start elsewhere: let their answers go, and ask again
                        // from the frontier. Answers already fed are let go as they come up.
                        while (!ahead.empty()) {
                            Ahead dropped = std::move(ahead.front());
                            ahead.pop_front();
                            (void)co_await std::move(dropped.reply);
                            ++sent;
                        }
                        nextFrom = *frontier;
                    }
                }
            } catch (...) {
                sliceFailure = std::current_exception();
            }
            // No request or feed is left running behind the fetch, whatever ended it.
            while (!fed.empty()) {
                Fed dropped = std::move(fed.front());
                fed.pop_front();
                if (!dropped.reached) continue;
                try {
                    (void)co_await std::move(*dropped.reached);
                } catch (...) {
                    // The fetch's own outcome stands.
                }
            }
            while (!ahead.empty()) {
                Ahead dropped = std::move(ahead.front());
                ahead.pop_front();
                try {
                    (void)co_await std::move(dropped.reply);
                } catch (...) {
                    // The fetch's own outcome stands.
                }
            }
            if (sliceFailure) std::rethrow_exception(sliceFailure);
            result = co_await receiver->read();
            if (result->size() != length) throw FormatError("verified payload has the wrong length");
            if (receiver->native()) ++counters.nativeVerifiedPayloads;
        }
        ++counters.verifiedPayloads;
        counters.verifiedBytes += static_cast<int64_t>(length);
    } catch (const drop::BabVerificationException&) {
        ++counters.verificationFailures;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await receiver->release();
    } catch (...) {
        // A receiver the library cannot close is gone already; the fetch's own outcome stands.
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

}  // namespace tambrel::sync
