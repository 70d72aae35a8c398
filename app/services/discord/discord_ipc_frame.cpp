/*
 * Writes JSON payloads as length-prefixed frames and cuts a received byte stream back into
 * messages. Encoding is stateless, while the decoder keeps unfinished bytes between calls and
 * reads their header again when more arrive. For each frame it judges the claimed length first,
 * then waits for the whole body, then checks the opcode and the JSON.
 */
#include "services/discord/discord_ipc_frame.h"

namespace tambrel::services {

namespace {

// Shifting makes the byte order independent of the host: 1000 (0x3E8) is written as E8 03 00 00.
void putLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t getLe32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned char comes first because a byte of 0x80 or more may be negative as
        // char, and widening it would set all the higher bits.
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// Called only for values that are not objects, so an object has no branch here and would be
// reported as null.
std::string_view kindName(const Json& value) {
    if (value.is_array()) return "array";
    if (value.is_string()) return "string";
    if (value.is_number()) return "number";
    if (value.is_boolean()) return "boolean";
    return "null";
}

}  // namespace

std::string_view discordIpcOpName(DiscordIpcOp op) {
    switch (op) {
        case DiscordIpcOp::Handshake:
            return "handshake";
        case DiscordIpcOp::Frame:
            return "frame";
        case DiscordIpcOp::Close:
            return "close";
        case DiscordIpcOp::Ping:
            return "ping";
        case DiscordIpcOp::Pong:
            return "pong";
    }
    return "unknown";
}

std::string DiscordIpcMessage::toString() const {
    return "DiscordIpcMessage(" + std::string(discordIpcOpName(op)) + ", " + toJsonText(payload) +
           ")";
}

std::string encodeDiscordFrame(DiscordIpcOp op, const Json& payload) {
    const std::string body = toJsonText(payload);
    std::string out;
    out.reserve(kDiscordFrameHeaderSize + body.size());
    putLe32(out, static_cast<uint32_t>(op));
    // The length counts bytes, not characters, which matters for text outside ASCII.
    putLe32(out, static_cast<uint32_t>(body.size()));
    out += body;
    return out;
}

std::vector<DiscordIpcMessage> DiscordFrameDecoder::feed(std::string_view chunk) {
    m_buffer.append(chunk);
    // Taken after the append, which may move the buffer's storage. It must not be used once the
    // buffer is erased below.
    const std::string_view view(m_buffer);
    size_t offset = 0;
    std::vector<DiscordIpcMessage> messages;
    while (view.size() - offset >= kDiscordFrameHeaderSize) {
        const uint32_t opcode = getLe32(view, offset);
        const uint32_t length = getLe32(view, offset + 4);
        // The claim is judged before waiting for the body, so a peer cannot make us hold more.
        if (length > kMaxDiscordFramePayload) {
            throw DiscordIpcProtocolException("frame claims " + std::to_string(length) +
                                              " bytes, over the " +
                                              std::to_string(kMaxDiscordFramePayload) + " cap");
        }
        // Leaves header and partial body in the buffer. A frame claiming 10 bytes with 4 present
        // keeps 12 bytes waiting. Subtracting instead of adding to offset avoids overflow, since
        // the loop condition guarantees a full header.
        if (view.size() - offset - kDiscordFrameHeaderSize < length) break;
        if (opcode > static_cast<uint32_t>(DiscordIpcOp::Pong)) {
            throw DiscordIpcProtocolException("unknown opcode " + std::to_string(opcode));
        }
        const std::string_view body = view.substr(offset + kDiscordFrameHeaderSize, length);
        Json payload = Json::object();
        if (!body.empty()) {
            try {
                // The parser refuses malformed UTF-8 inside strings, and any non-ASCII byte
                // outside them is a syntax error: the body must be strict UTF-8.
                payload = parseJson(body);
            } catch (const std::exception& e) {
                throw DiscordIpcProtocolException(std::string("body was not valid JSON: ") +
                                                  e.what());
            }
            if (!payload.is_object()) {
                throw DiscordIpcProtocolException("body was " + std::string(kindName(payload)) +
                                                  ", expected a JSON object");
            }
        }
        messages.push_back({static_cast<DiscordIpcOp>(opcode), std::move(payload)});
        offset += kDiscordFrameHeaderSize + length;
    }
    // Consumed frames are removed in one step. A throw above skips this and also loses the
    // messages already decoded in the same call.
    if (offset > 0) m_buffer.erase(0, offset);
    return messages;
}

}  // namespace tambrel::services
