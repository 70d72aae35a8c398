#pragma once

// The frames the local Discord client speaks on its IPC socket, and the failures of that
// conversation. A frame is an 8-byte header, opcode then payload length (both unsigned 32-bit
// little-endian), then the payload: one JSON object in UTF-8 (a length of 0 stands for {}).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::services {

// The opcode on the wire.
enum class DiscordIpcOp : uint32_t {
    Handshake = 0,  // sent once per connection: {"v": 1, "client_id": "<application id>"}
    Frame = 1,      // commands sent; replies and dispatches received
    Close = 2,      // received: Discord closes the connection ("code", "message")
    Ping = 3,       // received: answered with Pong and the same payload
    Pong = 4,       // sent as the answer to Ping; ignored when received
};
// "handshake", "frame", "close", "ping", "pong".
[[nodiscard]] std::string_view discordIpcOpName(DiscordIpcOp op);

// The largest payload a frame may claim; a longer one is refused before it is read.
inline constexpr uint32_t kMaxDiscordFramePayload = 1048576;
inline constexpr size_t kDiscordFrameHeaderSize = 8;

// One decoded frame.
struct DiscordIpcMessage {
    DiscordIpcOp op = DiscordIpcOp::Frame;
    Json payload = Json::object();
    // "DiscordIpcMessage(<op name>, <payload JSON>)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const DiscordIpcMessage&) const = default;
};

// No Discord client could be reached, or the socket failed.
// Text form "DiscordIpcUnavailable: <message>".
class DiscordIpcUnavailable : public Error {
    TAMBREL_ERROR_CLASS(DiscordIpcUnavailable)
public:
    explicit DiscordIpcUnavailable(const std::string& message)
        : Error("DiscordIpcUnavailable: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// Bytes on the socket that break the frame format.
// Text form "DiscordIpcProtocolException: <message>".
class DiscordIpcProtocolException : public Error {
    TAMBREL_ERROR_CLASS(DiscordIpcProtocolException)
public:
    explicit DiscordIpcProtocolException(const std::string& message)
        : Error("DiscordIpcProtocolException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// Discord refused a command or closed the connection, a wait timed out, the connection ended or
// the client is closed. Text form "DiscordRpcException: <message>" and, with a code,
// " (code <code>)".
class DiscordRpcException : public Error {
    TAMBREL_ERROR_CLASS(DiscordRpcException)
public:
    explicit DiscordRpcException(const std::string& message,
                                 std::optional<int64_t> code = std::nullopt)
        : Error("DiscordRpcException: " + message +
                (code ? " (code " + std::to_string(*code) + ")" : std::string())),
          m_message(message),
          m_code(code) {}
    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] std::optional<int64_t> code() const { return m_code; }

private:
    std::string m_message;
    std::optional<int64_t> m_code;
};

// The frame bytes of `payload` (a JSON object) under `op`.
[[nodiscard]] std::string encodeDiscordFrame(DiscordIpcOp op, const Json& payload);

// Cuts a byte stream into frames. It keeps only the bytes not yet consumed as whole frames, so
// it holds at most one partial frame (header checked first: never more than the cap plus a
// header plus one chunk). After a throw the stream is unusable: the caller closes it.
class DiscordFrameDecoder {
public:
    // The whole frames now available, in arrival order (possibly none). Throws
    // DiscordIpcProtocolException for a length over the cap, an unknown opcode, a payload that
    // is not UTF-8 JSON, or JSON that is not an object.
    [[nodiscard]] std::vector<DiscordIpcMessage> feed(std::string_view chunk);
    [[nodiscard]] size_t buffered() const { return m_buffer.size(); }

private:
    std::string m_buffer;
};

}  // namespace tambrel::services
