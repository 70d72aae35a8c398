#include "sync/dripdrop_listing.h"

#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "bridge/native_client.h"
#include "core/async/next_turn.h"
#include "core/async/release_on_worker.h"
#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "drop/verified_stream.h"
#include "keys/base64_url_padded.h"
#include "sync/worker_result.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_http_dripdrop.h"
#include "sync/wtp/wtp_http_transport.h"
#include "sync/wtp/wtp_session.h"
#include "william3/william3.h"
#include "willow/byte_reader.h"
#include "willow/ed25519_strict.h"
#include "willow/mc_capability.h"

namespace tambrel::sync {

namespace fmt = drop::format;
using drop::valueOrThrow;
using willow::ByteReader;

namespace {

// Entries of a dripdrop answer read between turns of the event loop.
constexpr uint64_t kListingYieldEvery = 512;

// The flags byte after a dripdrop frame's request id.
constexpr uint8_t kFrameFinish = 1;
constexpr uint8_t kFrameEntry = 2;
constexpr uint8_t kFrameEntryAckWanted = 6;
// Labels left out of a slice stream: every one the reader can compute.
constexpr uint8_t kAllComputable = 64;

drop::BabSlice readSlice(const willow::WillowEntry& entry, uint64_t count, uint64_t start,
                         ByteReader& reader, uint8_t groupingHeight) {
    const base::Bytes rest = reader.rest();
    drop::BabSlice slice = drop::readBabSlice(
        entry.payloadDigest().bytes(), static_cast<uint64_t>(entry.payloadLength()), count, start,
        rest, drop::BabStreamOptions{groupingHeight, 0});
    valueOrThrow(reader.skip(slice.streamBytesRead));
    return slice;
}

void readPayload(uint8_t form, const willow::WillowEntry& entry, ByteReader& reader,
                 DripdropEntry& out) {
    switch (form) {
        case fmt::kFormNone:
            return;
        case fmt::kFormRaw: {
            base::Bytes bytes =
                valueOrThrow(reader.readBytes(static_cast<uint64_t>(entry.payloadLength())));
            // A raw payload is checked as a page's payload is: its whole digest must be the
            // entry's, and a mismatch is a verification failure, never a payload to keep.
            if (william3::william3_digest(bytes) != entry.payloadDigest().bytes()) {
                throw drop::BabVerificationException(0);
            }
            out.payload = std::move(bytes);
            return;
        }
        case fmt::kFormStream: {
            const uint64_t count = valueOrThrow(reader.readCompactU64Byte());
            out.payload = base::Bytes(readSlice(entry, count, 0, reader, kAllComputable).bytes);
            return;
        }
        default:
            break;
    }
    const std::optional<uint8_t> next = reader.peek();
    if (next && *next < fmt::kFrameBit) {
        (void)reader.readByte();
        if (*next != 0) {
            throw FormatError("Drop v4 slice: unsupported k-grouping " + std::to_string(*next));
        }
        const uint64_t start = valueOrThrow(reader.readCompactU64Byte());
        const uint64_t count = valueOrThrow(reader.readCompactU64Byte());
        out.payload = base::Bytes(readSlice(entry, count, start, reader, 0).bytes);
        out.sliceStart = start;
        return;
    }
    base::Bytes joined;
    uint64_t position = 0;
    bool first = true;
    while (true) {
        const std::optional<uint8_t> group = reader.peek();
        if (!group || (*group & fmt::kFrameBit) == 0) break;
        (void)reader.readByte();
        const uint64_t gap = valueOrThrow(
            reader.readCompactU64((*group >> fmt::kFrameGapShift) & fmt::kFrameGapMask, 3));
        const uint64_t count =
            valueOrThrow(reader.readCompactU64(*group & fmt::kFrameCountMask, 4));
        const uint64_t start = position + gap;
        if (start < position) throw FormatError("Drop v4 slice: gap out of range");
        const drop::BabSlice slice = readSlice(entry, count, start, reader, kAllComputable);
        if (first) out.sliceStart = start;
        first = false;
        joined.insert(joined.end(), slice.bytes.begin(), slice.bytes.end());
        position = start + count;
    }
    out.payload = std::move(joined);
}

}  // namespace

DripdropEntry decodeDropV4Entry(DropV4EntryState& state, ByteReader& reader) {
    const uint8_t flags = valueOrThrow(reader.readByte());
    if (flags & fmt::kV4Marker) throw FormatError("Drop v4 entry: marker bit set (0x80)");
    willow::Id32 ns = state.ids.namespaceId();
    willow::Id32 ss = state.ids.subspaceId();
    if (flags & fmt::kV4Namespace) ns = valueOrThrow(reader.read_id32());
    if (flags & fmt::kV4Subspace) ss = valueOrThrow(reader.read_id32());
    willow::WillowPath path = valueOrThrow(reader.readRelativePath(state.path));
    const uint64_t timestamp =
        valueOrThrow(reader.readCompactU64((flags >> fmt::kV4TimestampShift) & 0x03, 2));
    const uint64_t length = valueOrThrow(reader.readCompactU64Byte());
    const willow::Id32 digest = valueOrThrow(reader.read_id32());
    const uint8_t kind = valueOrThrow(reader.readByte());
    if (kind == fmt::kAuthRelative) {
        throw drop::UnsupportedOperationError(
            "Drop v4 relative auth tokens (flag 0x01) are not supported by this reader; lurren "
            "writes opaque tokens by default");
    }
    if (kind != fmt::kAuthCapability) {
        throw FormatError("Drop v4 auth: unknown flag " + std::to_string(kind));
    }
    const uint64_t capabilityLength = valueOrThrow(reader.readCompactU64Byte());
    const base::Bytes capability = valueOrThrow(reader.readBytes(capabilityLength));
    {
        ByteReader capabilityReader(capability);
        (void)valueOrThrow(willow::readCapability(capabilityReader));
        if (!capabilityReader.at_end())
            throw FormatError("Drop v4 auth: trailing capability bytes");
    }
    const willow::Signature64 signature = valueOrThrow(reader.read_signature64());
    if (timestamp > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) {
        throw FormatError("Drop v4 entry: value out of range");
    }
    willow::EntryIds ids = state.ids.reusedFor(ns, ss);
    willow::WillowEntry entry = valueOrThrow(
        willow::WillowEntry::create(ids, path, static_cast<int64_t>(timestamp),
                                    static_cast<int64_t>(length), willow::PayloadDigest(digest)));
    DripdropEntry out{std::move(entry), signature, std::nullopt, 0};
    readPayload(flags & fmt::kV4FormMask, out.entry, reader, out);
    state.ids = std::move(ids);
    state.path = std::move(path);
    state.finalSeen = (flags & fmt::kV4Last) != 0;
    return out;
}

DripdropEntry DripdropDecoder::decode(base::ByteView record) {
    if (record.empty() || record.size() > kDripdropFrameMax) {
        throw FormatError("dripdrop entry outside frame bounds");
    }
    if (m_state.finalSeen) throw FormatError("entry after final dripdrop entry");
    ByteReader reader(record);
    DripdropEntry entry = decodeDropV4Entry(m_state, reader);
    if (!reader.at_end()) throw FormatError("trailing dripdrop entry bytes");
    ++m_decoded;
    return entry;
}

void SignedMessages::add(base::ByteView message, base::ByteView signature,
                         base::ByteView publicKey) {
    messages.insert(messages.end(), message.begin(), message.end());
    lengths.push_back(static_cast<uint32_t>(message.size()));
    signatures.insert(signatures.end(), signature.begin(), signature.end());
    publicKeys.insert(publicKeys.end(), publicKey.begin(), publicKey.end());
}

namespace {

// Where each message of a batch starts in its joined bytes.
std::vector<size_t> messageOffsets(const SignedMessages& batch) {
    std::vector<size_t> offsets;
    offsets.reserve(batch.size() + 1);
    size_t at = 0;
    for (const uint32_t length : batch.lengths) {
        offsets.push_back(at);
        at += length;
    }
    offsets.push_back(at);
    return offsets;
}

// The verdicts of messages [begin, end) by the application's own check; run on a worker.
std::vector<bool> verifyRunInApp(const SignedMessages& batch, const std::vector<size_t>& offsets,
                                 size_t begin, size_t end) {
    std::vector<bool> out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const base::ByteView message(batch.messages.data() + offsets[i], batch.lengths[i]);
        const base::ByteView key(batch.publicKeys.data() + 32 * i, 32);
        const base::ByteView signature(batch.signatures.data() + 64 * i, 64);
        out.push_back(willow::verify_ed25519_strict(key, message, signature));
    }
    return out;
}

QCoro::Task<std::vector<bool>> verifyRunOnWorker(std::shared_ptr<const SignedMessages> batch,
                                                 std::shared_ptr<const std::vector<size_t>> offsets,
                                                 size_t begin, size_t end) {
    auto future = QtConcurrent::run(
        [batch, offsets, begin, end] { return verifyRunInApp(*batch, *offsets, begin, end); });
    co_return co_await takeResultWhenDone(std::move(future));
}

QCoro::Task<std::vector<bool>> verifyRun(std::shared_ptr<const SignedMessages> batch,
                                         std::shared_ptr<const std::vector<size_t>> offsets,
                                         size_t begin, size_t end, SignatureBatchCheck native) {
    if (native) {
        const size_t from = (*offsets)[begin];
        const size_t to = (*offsets)[end];
        std::vector<bool> verdicts;
        bool answered = false;
        try {
            auto checking = native(
                base::Bytes(batch->messages.begin() + static_cast<std::ptrdiff_t>(from),
                            batch->messages.begin() + static_cast<std::ptrdiff_t>(to)),
                std::vector<uint32_t>(batch->lengths.begin() + static_cast<std::ptrdiff_t>(begin),
                                      batch->lengths.begin() + static_cast<std::ptrdiff_t>(end)),
                base::Bytes(batch->signatures.begin() + static_cast<std::ptrdiff_t>(64 * begin),
                            batch->signatures.begin() + static_cast<std::ptrdiff_t>(64 * end)),
                base::Bytes(batch->publicKeys.begin() + static_cast<std::ptrdiff_t>(32 * begin),
                            batch->publicKeys.begin() + static_cast<std::ptrdiff_t>(32 * end)));
            verdicts = co_await std::move(checking);
            answered = verdicts.size() == end - begin;
        } catch (...) {
            // The application's own check below decides.
        }
        if (answered) co_return verdicts;
    }
    auto checking = verifyRunOnWorker(std::move(batch), std::move(offsets), begin, end);
    co_return co_await std::move(checking);
}

}  // namespace

QCoro::Task<std::vector<bool>> verifyDripdropSignatures(std::shared_ptr<const SignedMessages> batch,
                                                        SignatureBatchCheck native) {
    const size_t n = batch->size();
    if (batch->signatures.size() != 64 * n || batch->publicKeys.size() != 32 * n) {
        co_return std::vector<bool>(n, false);
    }
    auto offsets = std::make_shared<const std::vector<size_t>>(messageOffsets(*batch));
    if (offsets->back() != batch->messages.size()) co_return std::vector<bool>(n, false);
    // Every run is in flight before the first verdict is awaited: they are checked on as many
    // threads as there are runs and free cores.
    std::vector<QCoro::Task<std::vector<bool>>> running;
    running.reserve(n / kSignatureRun + 1);
    for (size_t begin = 0; begin < n; begin += kSignatureRun) {
        const size_t end = std::min(n, begin + kSignatureRun);
        running.push_back(verifyRun(batch, offsets, begin, end, native));
    }
    std::vector<bool> verdicts;
    verdicts.reserve(n);
    for (auto& run : running) {
        const std::vector<bool> part = co_await std::move(run);
        verdicts.insert(verdicts.end(), part.begin(), part.end());
    }
    co_return verdicts;
}

bool dripdropUsable(wtp::WtpSession& session) {
    if (!session.serverOffersDripdrop()) return false;
    if (session.transport().kind() == wtp::WtpTransport::Kind::WebSocket) return true;
    return dynamic_cast<wtp::WtpHttpTransport*>(&session.transport()) != nullptr;
}

namespace {

// What a dripdrop reads ahead of its consumer, at most: entries decoded and checked while the
// consumer is busy with earlier ones (opening a batch of payloads, say), so that the server goes
// on streaming meanwhile. Past either bound the reading waits for the consumer.
constexpr size_t kDripdropAheadEntries = 256;
constexpr size_t kDripdropAheadBytes = 16u * 1024 * 1024;

// Between the frame reader of one dripdrop and its consumer: the entries read and not yet
// consumed, in order, then how the reading ended. UI thread only.
struct DripdropAhead {
    struct Item {
        DripdropEntry entry;
        size_t bytes = 0;  // the frame's size, for the byte bound
    };
    std::deque<Item> entries;
    size_t bytes = 0;
    bool ended = false;          // the reader has returned
    bool finished = false;       // with the finish (and over HTTP, the body's end)
    std::exception_ptr failure;  // or with this, after the entries before it
    bool stop = false;           // the consumer wants no more
    std::shared_ptr<SharedResult<bool>> readerWaits;    // for room
    std::shared_ptr<SharedResult<bool>> consumerWaits;  // for an entry or the end

    [[nodiscard]] bool full() const {
        return !entries.empty() &&
               (entries.size() >= kDripdropAheadEntries || bytes >= kDripdropAheadBytes);
    }
    static void wake(std::shared_ptr<SharedResult<bool>>& waiter) {
        if (auto w = std::move(waiter)) w->resolve(true);
    }
    // Suspends until `waiter` is woken; the waiter is kept alive across the wait.
    static QCoro::Task<void> waitOn(std::shared_ptr<SharedResult<bool>>& slot) {
        auto waiter = std::make_shared<SharedResult<bool>>();
        slot = waiter;
        (void)co_await *waiter;
    }
};

// Entry frames that arrived together, read in order before they are decoded.
struct GatheredRecord {
    base::Bytes frame;
    size_t recordAt = 0;  // where the record starts in the frame
    bool ackWanted = false;
};

// What decoding a run of gathered records gave: the entries in order, their signed messages,
// and the failure decoding stopped at, after those entries.
struct DecodedRecords {
    std::vector<DripdropEntry> entries;
    std::vector<size_t> frameBytes;
    std::vector<bool> ackWanted;
    std::shared_ptr<SignedMessages> signedMessages = std::make_shared<SignedMessages>();
    std::exception_ptr failure;
};

// Runs on a worker; the decoder is used by one run at a time, in the order of the frames.
DecodedRecords decodeRecords(DripdropDecoder& decoder, std::vector<GatheredRecord> records) {
    DecodedRecords out;
    out.entries.reserve(records.size());
    for (GatheredRecord& record : records) {
        try {
            const base::ByteView bytes = base::ByteView(record.frame).subspan(record.recordAt);
            DripdropEntry entry = decoder.decode(bytes);
            const auto& ns = entry.entry.namespaceId();
            out.signedMessages->add(entry.entry.encode(), entry.signature, ns);
            out.entries.push_back(std::move(entry));
            out.frameBytes.push_back(record.frame.size());
            out.ackWanted.push_back(record.ackWanted);
        } catch (...) {
            out.failure = std::current_exception();
            break;
        }
    }
    return out;
}

// A run of decoded entries whose signatures are being checked.
struct CheckedRun {
    std::shared_ptr<DecodedRecords> decoded;
    QCoro::Task<std::vector<bool>> verdicts;
};

// What one check takes at most from the frames that arrived together.
constexpr size_t kCheckRunMax = 128;

// Reads the frames of one dripdrop into `ahead` (see runDripdrop). Frames that have arrived are
// taken together (up to the room ahead), decoded on a worker, and their signatures checked on
// several threads while the next frames are read and decoded; the entries reach `ahead` in
// order as their verdicts come, over WebSocket each frame flagged for it acknowledged then.
// Never throws: a failure ends the reading, after the entries before it.
QCoro::Task<void> readDripdropFrames(std::shared_ptr<wtp::WtpSession> session,
                                     std::shared_ptr<wtp::WtpFrameStream> stream,
                                     std::optional<uint64_t> id, bool overHttp,
                                     ListingContext context, std::shared_ptr<DripdropAhead> ahead) {
    Clock& clock = *context.clock;
    auto& counters = session->counters();
    auto decoder = std::make_shared<DripdropDecoder>();
    std::deque<CheckedRun> checking;
    size_t checkingEntries = 0;
    size_t checkingBytes = 0;
    // The wait for the next frame, with its 180 s timer; kept across turns when it is still
    // waiting while earlier entries are checked.
    std::optional<QCoro::Task<std::optional<base::Bytes>>> waiting;
    std::optional<Clock::TimerId> timer;
    bool finishSeen = false;  // the finish frame was read
    bool finished = false;    // and every entry before it decoded and accepted
    bool noMoreFrames = false;
    // The failure the frames ended with, after every entry read before it.
    std::exception_ptr failure;

    // The timer runs while the reading waits for a frame, not while it waits for room.
    auto startTimer = [&] {
        std::weak_ptr<wtp::WtpFrameStream> weak = stream;
        timer = clock.startTimer(kDripdropFrameWaitMs, [weak] {
            if (auto s = weak.lock()) {
                s->fail(std::make_exception_ptr(
                    TimeoutError("dripdrop frame did not arrive within 180 s")));
            }
        });
    };
    auto stopTimer = [&] {
        if (timer) clock.cancelTimer(*timer);
        timer.reset();
    };
    // Takes one frame in: an entry frame joins `gathered`; the finish is noted. Throws for a
    // frame that is not one of this dripdrop's.
    auto classify = [&](base::Bytes frame, std::vector<GatheredRecord>& gathered) {
        counters.receivedBytes += static_cast<int64_t>(frame.size());
        if (frame.size() > kDripdropFrameMax) throw FormatError("oversized dripdrop frame");
        ByteReader reader(frame);
        const uint8_t tag = valueOrThrow(reader.readByte());
        const uint64_t frameId = valueOrThrow(reader.readVarU64());
        if (tag != static_cast<uint8_t>(wtp::WtpTag::DripdropFrame) || (id && frameId != *id)) {
            throw FormatError("wrong dripdrop response identity");
        }
        id = frameId;
        const uint8_t flags = valueOrThrow(reader.readByte());
        if (finishSeen) throw FormatError("invalid dripdrop flags");
        if (flags == kFrameFinish) {
            if (!reader.at_end()) throw FormatError("invalid dripdrop finish");
            finishSeen = true;
            return;
        }
        if (flags != kFrameEntry && flags != kFrameEntryAckWanted) {
            throw FormatError("invalid dripdrop flags");
        }
        const size_t recordAt = frame.size() - reader.remaining();
        gathered.push_back({std::move(frame), recordAt, flags == kFrameEntryAckWanted});
    };

    try {
        while (!ahead->stop) {
            const size_t queued = ahead->entries.size() + checkingEntries;
            const size_t queuedBytes = ahead->bytes + checkingBytes;
            const bool room = queued == 0 ||
                              (queued < kDripdropAheadEntries && queuedBytes < kDripdropAheadBytes);
            // The frames that have arrived, up to the room ahead and a run's size; a wait for one
            // only when nothing else is in hand.
            // A run ends at the finish: the records before it are decoded before it counts.
            std::vector<GatheredRecord> gathered;
            size_t gatheredBytes = 0;
            const bool finishEarlier = finishSeen;
            while (!failure && !noMoreFrames && room && gathered.size() < kCheckRunMax &&
                   queued + gathered.size() < kDripdropAheadEntries &&
                   (gathered.empty() || queuedBytes + gatheredBytes < kDripdropAheadBytes) &&
                   finishSeen == finishEarlier) {
                if (!waiting) waiting = stream->next();
                if (!timer) startTimer();
                if (!waiting->isReady() && (!gathered.empty() || !checking.empty())) break;
                std::optional<base::Bytes> frame;
                try {
                    auto nextFrame = std::move(*waiting);
                    frame = co_await std::move(nextFrame);
                } catch (...) {
                    failure = std::current_exception();
                }
                waiting.reset();
                stopTimer();
                if (ahead->stop) break;
                if (failure) break;
                if (!frame) {
                    noMoreFrames = true;
                    break;
                }
                const size_t size = frame->size();
                try {
                    classify(std::move(*frame), gathered);
                } catch (...) {
                    failure = std::current_exception();
                    break;
                }
                gatheredBytes += size;
                // Over WebSocket the finish is the last frame; over HTTP the body is read to its
                // end, and a frame after the finish fails.
                if (finishSeen && !overHttp) noMoreFrames = true;
            }
            if (ahead->stop) break;
            if (!gathered.empty()) {
                auto decoding =
                    QtConcurrent::run([decoder, records = std::move(gathered)]() mutable {
                        return std::make_shared<DecodedRecords>(
                            decodeRecords(*decoder, std::move(records)));
                    });
                std::shared_ptr<DecodedRecords> decoded =
                    co_await takeResultWhenDone(std::move(decoding));
                // A record that fails to decode comes before any frame read after it.
                if (decoded->failure) {
                    failure = decoded->failure;
                    noMoreFrames = true;
                }
                for (const size_t bytes : decoded->frameBytes) checkingBytes += bytes;
                checkingEntries += decoded->entries.size();
                std::shared_ptr<const SignedMessages> messages = decoded->signedMessages;
                checking.push_back(
                    {decoded, verifyDripdropSignatures(messages, context.nativeSignatureCheck)});
                if (ahead->stop) break;
            }
            if (finishSeen && !finished && !failure) {
                // Every record before the finish is decoded now.
                if (decoder->decoded() > 0 && !decoder->finalSeen()) {
                    failure = std::make_exception_ptr(
                        FormatError("dripdrop ended before its final entry"));
                    noMoreFrames = true;
                } else {
                    finished = true;
                }
            }
            // The oldest run's verdicts, once they are in or when there is nothing else to do.
            const bool more = !failure && !noMoreFrames && room;
            if (!checking.empty() && (checking.front().verdicts.isReady() || !more ||
                                      (waiting && !waiting->isReady()))) {
                CheckedRun run = std::move(checking.front());
                checking.pop_front();
                auto verdicting = std::move(run.verdicts);
                const std::vector<bool> verdicts = co_await std::move(verdicting);
                DecodedRecords& decoded = *run.decoded;
                for (const size_t bytes : decoded.frameBytes) checkingBytes -= bytes;
                checkingEntries -= decoded.entries.size();
                for (size_t i = 0; i < decoded.entries.size() && !ahead->stop; ++i) {
                    if (i >= verdicts.size() || !verdicts[i]) {
                        throw FormatError("invalid dripdrop entry signature");
                    }
                    DripdropEntry& entry = decoded.entries[i];
                    if (entry.payload) {
                        ++counters.verifiedPayloads;
                        counters.verifiedBytes += static_cast<int64_t>(entry.payload->size());
                    }
                    ahead->bytes += decoded.frameBytes[i];
                    ahead->entries.push_back({std::move(entry), decoded.frameBytes[i]});
                    DripdropAhead::wake(ahead->consumerWaits);
                    if (decoded.ackWanted[i] && !overHttp) {
                        auto acknowledging = session->transport().send(wtp::encodeWtpFrame(
                            static_cast<uint8_t>(wtp::WtpTag::DripdropAck), *id, {}));
                        co_await std::move(acknowledging);
                    }
                }
                continue;
            }
            if (!checking.empty()) continue;
            if (failure) std::rethrow_exception(failure);
            if (noMoreFrames) break;
            if (!room) {
                stopTimer();
                auto waitingForRoom = DripdropAhead::waitOn(ahead->readerWaits);
                co_await std::move(waitingForRoom);
            }
        }
        if (!ahead->stop && !finished) {
            throw wtp::WtpSessionException("dripdrop interrupted before finish");
        }
    } catch (...) {
        ahead->failure = std::current_exception();
    }
    // Nothing the reading started outlives it: the frame wait ends with the stream, and the runs
    // still being checked are awaited (their verdicts no longer count).
    if (waiting) {
        stream->close();
        auto nextFrame = std::move(*waiting);
        try {
            (void)co_await std::move(nextFrame);
        } catch (...) {
        }
    }
    waiting.reset();
    stopTimer();
    while (!checking.empty()) {
        auto verdicting = std::move(checking.front().verdicts);
        checking.pop_front();
        try {
            (void)co_await std::move(verdicting);
        } catch (...) {
        }
    }
    ahead->finished = finished && !ahead->failure;
    ahead->ended = true;
    DripdropAhead::wake(ahead->consumerWaits);
}

}  // namespace

QCoro::Task<bool> runDripdrop(std::shared_ptr<wtp::WtpSession> session,
                              wtp::WtpGetManyRequest request, ListingContext context,
                              DripdropConsumer consumer) {
    session->ensureOpen();
    if (!session->serverOffersDripdrop()) throw wtp::WtpSessionException("dripdrop unavailable");
    if (request.metadata || request.payloadsWanted) {
        throw ArgumentError(QStringLiteral("dripdrop requires a plain GetMany listing"));
    }
    Clock& clock = *context.clock;
    auto& counters = session->counters();
    const int64_t started = clock.nowMicros();
    ++counters.requests;
    const bool overHttp = session->transport().kind() == wtp::WtpTransport::Kind::Http;
    std::shared_ptr<wtp::WtpFrameStream> stream;
    std::shared_ptr<wtp::HttpDripdrop> http;
    std::optional<uint64_t> id;
    if (overHttp) {
        // Over HTTP the answer streams in the body of one POST of its own.
        auto* transport = dynamic_cast<wtp::WtpHttpTransport*>(&session->transport());
        if (!transport) throw wtp::WtpSessionException("dripdrop unavailable");
        if (transport->isClosed()) throw wtp::WtpHttpTransportException("transport is closed");
        base::Bytes encoded = wtp::encodeDripdropRequest(request);
        encoded.erase(encoded.begin());
        id = session->nextRequestId();
        const base::Bytes frame =
            wtp::encodeWtpFrame(static_cast<uint8_t>(wtp::WtpTag::RequestGetMany), *id, encoded);
        counters.sentBytes += static_cast<int64_t>(frame.size());
        base::Bytes body = transport->header();
        body.insert(body.end(), frame.begin(), frame.end());
        http = wtp::HttpDripdrop::start(transport->url(), std::move(body), clock);
        stream = http->frames();
    } else {
        stream = co_await session->dripdrop(request);
    }
    // The frames are read and checked on their own while the consumer takes the entries in
    // order: the consumer sees every entry read before a failure, then the failure.
    auto ahead = std::make_shared<DripdropAhead>();
    auto reading = readDripdropFrames(session, stream, id, overHttp, context, ahead);
    std::exception_ptr failure;
    bool finished = false;
    try {
        while (true) {
            if (!ahead->entries.empty()) {
                DripdropAhead::Item item = std::move(ahead->entries.front());
                ahead->entries.pop_front();
                ahead->bytes -= item.bytes;
                DripdropAhead::wake(ahead->readerWaits);
                auto consuming = consumer(std::move(item.entry));
                if (!co_await std::move(consuming)) break;
                continue;
            }
            if (ahead->ended) {
                if (ahead->failure) std::rethrow_exception(ahead->failure);
                finished = ahead->finished;
                break;
            }
            auto waiting = DripdropAhead::waitOn(ahead->consumerWaits);
            co_await std::move(waiting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The reader holds the stream and the session: it ends before anything else goes on.
    ahead->stop = true;
    stream->close();
    DripdropAhead::wake(ahead->readerWaits);
    co_await std::move(reading);
    if (!ahead->entries.empty()) releaseOnWorker(std::move(ahead->entries));
    counters.requestMicroseconds += clock.nowMicros() - started;
    counters.mostListingBytesUnread =
        std::max(counters.mostListingBytesUnread, static_cast<int64_t>(stream->mostHeldBytes()));
    if (http) http->abort();
    if (failure) ++counters.failures;
    // Over WebSocket the server would go on streaming into a listing nobody reads: the session
    // ends with it. Over HTTP only the POST is dropped.
    if (!finished && !overHttp) co_await session->close();
    if (failure) std::rethrow_exception(failure);
    co_return finished;
}

ListingContext listingContextOf(bridge::NativeClient& native, Clock& clock) {
    ListingContext context{&clock, native.payloadDigests(), {}};
    // The library's batch check, once the client is ready (its hooks are set then).
    if (native.nativeHooks().nativeVerifyOneHook) {
        context.nativeSignatureCheck = [&native](base::Bytes messages,
                                                 std::vector<uint32_t> lengths,
                                                 base::Bytes signatures, base::Bytes publicKeys) {
            return native.nativeVerifyBatch(std::move(messages), std::move(lengths),
                                            std::move(signatures), std::move(publicKeys));
        };
    }
    return context;
}

std::string payloadKey(const willow::WillowEntry& entry) {
    std::string key = keys::base64UrlPaddedEncode(entry.subspaceId());
    for (const auto& component : entry.path().components()) {
        key.push_back('\0');
        key += component;
    }
    return key;
}

QCoro::Task<willow::RangeFingerprint> queryRangeFingerprint(
    std::shared_ptr<wtp::WtpSession> session, willow::Id32 namespaceId, willow::Range3d range,
    base::Bytes capability) {
    auto request = wtp::WtpGetManyRequest::create(namespaceId, std::move(capability));
    request.subspace = range.subspace;
    request.path = range.path;
    request.metadata = true;
    const wtp::WtpGetManyResponse answer = co_await session->getMany(std::move(request));
    if (answer.status != wtp::WtpResponseGetManyStatus::YayMetadata || !answer.metadata) {
        co_return willow::RangeFingerprint::empty();
    }
    co_return willow::RangeFingerprint{answer.metadata->fingerprint, answer.metadata->count};
}

namespace {

bool isFatalListingError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const drop::BabVerificationException&) {
        return true;
    } catch (const drop::UnsupportedOperationError&) {
        return false;
    } catch (const FormatError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Keeps what a listing received: entries, payloads to the callback or the map, within bounds.
struct ListingSink {
    RangeListing& listing;
    const PayloadCallback& onPayload;
    size_t entriesMax = kListingEntriesMax;
    size_t inlineBytes = 0;
    // The fingerprint of the entries kept, taken as each one comes: read again at the end, a
    // listing of hundreds of thousands of entries held the thread for several frames.
    willow::RangeFingerprint print;

    void addEntry(willow::WillowEntry entry) {
        if (listing.entries.size() >= entriesMax) {
            throw FormatError("listing exceeds " + std::to_string(entriesMax) + " entries");
        }
        print.add(entry);
        listing.entries.push_back(std::move(entry));
    }

    QCoro::Task<void> addPayload(const willow::WillowEntry& entry, base::Bytes bytes) {
        if (onPayload) {
            co_await onPayload(entry, std::move(bytes));
            co_return;
        }
        if (inlineBytes + bytes.size() > kListingInlineBytesMax) co_return;
        inlineBytes += bytes.size();
        listing.inlinePayloads[payloadKey(entry)] = std::move(bytes);
    }
};

}  // namespace

QCoro::Task<RangeListing> listEntriesInRange(std::shared_ptr<wtp::WtpSession> session,
                                             willow::Id32 namespaceId, willow::Range3d range,
                                             base::Bytes capability, uint64_t expectedCount,
                                             bool wantInlinePayloads, ListingContext context,
                                             ProgressCallback onProgress,
                                             PayloadCallback onPayload) {
    RangeListing listing;
    ListingSink sink{listing, onPayload, context.entriesMax, 0, {}};
    std::unordered_set<willow::EntryKey> seen;
    // Room for what the server said it holds (at most a whole listing): a large listing's list
    // and sets would otherwise grow by copying and rehashing all they hold, each time holding
    // the thread for longer than a frame.
    const auto expected =
        static_cast<size_t>(std::min<uint64_t>(expectedCount, context.entriesMax));
    seen.reserve(expected);
    listing.entries.reserve(expected);

    if (wantInlinePayloads && dripdropUsable(*session)) {
        int attempts = 0;
        bool completed = false;
        while (attempts < kDripdropAttempts && !completed) {
            ++attempts;
            auto request = wtp::WtpGetManyRequest::create(namespaceId, capability);
            request.subspace = range.subspace;
            request.path = range.path;
            request.skipCount = listing.entries.size();
            // A server may answer a later attempt from the start again (skip counts are a
            // hint): what an earlier attempt brought is passed over, while a repeat within one
            // answer is a fault. Until some attempt has brought entries, every key seen is this
            // attempt's, and the one set tells repeats.
            const bool firstEntries = seen.empty();
            std::unordered_set<willow::EntryKey> thisAttempt;
            if (!firstEntries) thisAttempt.reserve(expected - std::min(expected, seen.size()));
            DripdropConsumer consumer = [&](DripdropEntry item) -> QCoro::Task<bool> {
                const willow::WillowEntry& entry = item.entry;
                if (entry.namespaceId() != namespaceId ||
                    !willow::includes(range.subspace, entry.subspaceId()) ||
                    !willow::includes(range.path, entry.path())) {
                    throw FormatError("dripdrop entry outside requested range");
                }
                willow::EntryKey key(entry);
                if (firstEntries) {
                    if (!seen.insert(std::move(key)).second) {
                        throw FormatError("duplicate dripdrop entry");
                    }
                } else {
                    if (!thisAttempt.insert(key).second) {
                        throw FormatError("duplicate dripdrop entry");
                    }
                    if (!seen.insert(std::move(key)).second) co_return true;
                }
                sink.addEntry(entry);
                if (item.payload) {
                    if (item.sliceStart != 0 ||
                        item.payload->size() != static_cast<uint64_t>(entry.payloadLength())) {
                        throw FormatError("incomplete dripdrop inline payload");
                    }
                    co_await sink.addPayload(entry, std::move(*item.payload));
                }
                if (onProgress && listing.entries.size() % kListingProgressEvery == 0) {
                    co_await onProgress(listing.entries.size());
                }
                // Frames that arrived together are read in one go: a large listing gives the
                // event loop a turn now and then.
                if (listing.entries.size() % kListingYieldEvery == 0) co_await NextTurn{};
                co_return true;
            };
            std::exception_ptr failure;
            try {
                completed = co_await runDripdrop(session, request, context, consumer);
            } catch (...) {
                failure = std::current_exception();
            }
            releaseOnWorker(std::move(thisAttempt));
            if (failure) {
                if (isFatalListingError(failure)) std::rethrow_exception(failure);
                if (!session->isUsable()) break;
            }
        }
        if (onProgress) co_await onProgress(listing.entries.size());
        std::optional<willow::RangeFingerprint> remote;
        {
            std::exception_ptr failure;
            try {
                remote = co_await queryRangeFingerprint(session, namespaceId, range, capability);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && isFatalListingError(failure)) std::rethrow_exception(failure);
        }
        listing.incomplete = !(completed && listing.entries.size() >= expectedCount && remote &&
                               sink.print == *remote);
        listing.requests = attempts + 1;
        releaseOnWorker(std::move(seen));
        co_return listing;
    }

    int64_t pages = 0;
    while (true) {
        auto request = wtp::WtpGetManyRequest::create(namespaceId, capability);
        request.subspace = range.subspace;
        request.path = range.path;
        request.payloadsWanted = wantInlinePayloads;
        request.skipCount = listing.entries.size();
        const wtp::WtpGetManyResponse page = co_await session->getMany(std::move(request));
        ++pages;
        if (page.status != wtp::WtpResponseGetManyStatus::YayEntries || page.entries.empty()) {
            break;
        }
        // Payloads count only when their digest is the entry's; they are digested in one batch.
        std::vector<size_t> positions;
        std::vector<base::Bytes> candidates;
        if (page.payloads) {
            for (size_t i = 0; i < page.entries.size() && i < page.payloads->size(); ++i) {
                const auto& p = (*page.payloads)[i];
                if (p &&
                    p->size() == static_cast<uint64_t>(page.entries[i].entry().payloadLength())) {
                    positions.push_back(i);
                    candidates.push_back(*p);
                }
            }
        }
        std::vector<std::optional<base::Bytes>> verified(page.entries.size());
        if (!candidates.empty()) {
            const auto digests = co_await context.digests.blake3DigestBatch(candidates);
            for (size_t k = 0; k < positions.size() && k < digests.size(); ++k) {
                const size_t i = positions[k];
                if (digests[k] == page.entries[i].entry().payloadDigest().bytes()) {
                    verified[i] = std::move(candidates[k]);
                }
            }
        }
        size_t fresh = 0;
        for (size_t i = 0; i < page.entries.size(); ++i) {
            const auto& entry = page.entries[i];
            if (!seen.insert(willow::EntryKey(entry.entry())).second) continue;
            sink.addEntry(entry.entry());
            if (verified[i]) co_await sink.addPayload(entry.entry(), std::move(*verified[i]));
            ++fresh;
        }
        if (onProgress) co_await onProgress(listing.entries.size());
        if (fresh == 0 || listing.entries.size() >= expectedCount) break;
    }
    listing.incomplete = listing.entries.size() < expectedCount;
    listing.requests = pages;
    co_return listing;
}

std::pair<std::vector<willow::WillowEntry>, std::vector<willow::WillowEntry>> diffEntryLists(
    std::span<const willow::WillowEntry> local, const std::vector<willow::WillowEntry>& listed) {
    if (local.empty() || listed.empty()) {
        return {listed, std::vector<willow::WillowEntry>(local.begin(), local.end())};
    }
    std::unordered_set<willow::EntryVersionKey> localKeys;
    localKeys.reserve(local.size());
    std::vector<willow::WillowEntry> localUnique;
    localUnique.reserve(local.size());
    for (const auto& e : local) {
        if (localKeys.insert(willow::EntryVersionKey(e)).second) localUnique.push_back(e);
    }
    std::unordered_set<willow::EntryVersionKey> listedKeys;
    listedKeys.reserve(listed.size());
    std::vector<willow::WillowEntry> remoteOnly;
    for (const auto& e : listed) {
        willow::EntryVersionKey key(e);
        if (localKeys.count(key) == 0) remoteOnly.push_back(e);
        listedKeys.insert(std::move(key));
    }
    std::vector<willow::WillowEntry> localOnly;
    for (const auto& e : localUnique) {
        if (listedKeys.count(willow::EntryVersionKey(e)) == 0) localOnly.push_back(e);
    }
    return {std::move(remoteOnly), std::move(localOnly)};
}

std::pair<std::vector<willow::WillowEntry>, std::vector<willow::WillowEntry>> diffEntryLists(
    std::span<const willow::WillowEntry> local, std::vector<willow::WillowEntry>&& listed) {
    if (local.empty()) return {std::move(listed), std::vector<willow::WillowEntry>{}};
    const std::vector<willow::WillowEntry>& kept = listed;
    return diffEntryLists(local, kept);
}

}  // namespace tambrel::sync
