#include <boost/beast/http.hpp>
#include <cctype>
#include <string>

#include "fuzz_check.h"
#include "lan_server/upgrade_check.h"

// The WebSocket upgrade check, reached two ways. An input starting with a letter is a request
// header, read by Beast's request parser and turned into the check's facts as the server's
// connection does it (the first Connection, Upgrade and Sec-WebSocket-Version fields, any key).
// Any other input gives the facts directly: its first byte's bits say which fields are present
// and the HTTP version, then the method, Connection, Upgrade and version texts follow, each
// ended by a zero byte.
// Properties: a refusal is one of the documented statuses with its text, and the first failing
// rule in the documented order decides it (a model of the rules, read from their description);
// the Connection and Upgrade checks ignore ASCII case (flipping it changes nothing); an upgrade
// that passes has GET, a key and version "13".

using namespace tambrel;
using lan_server::UpgradeRequestFacts;
namespace http = boost::beast::http;

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string flipped(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
        }
    }
    return out;
}

// The documented order: method, Connection, Upgrade, key, version, then HTTP/1.1.
unsigned modelStatus(const UpgradeRequestFacts& r) {
    if (r.method != "GET") return 405;
    if (!r.connection || lowered(*r.connection).find("upgrade") == std::string::npos) return 400;
    if (!r.upgrade || lowered(*r.upgrade) != "websocket") return 400;
    if (!r.hasKey) return 400;
    if (!r.version || *r.version != "13") return 400;
    if (r.httpVersion < 11) return 426;
    return 0;
}

void check(const UpgradeRequestFacts& facts) {
    const auto refusal = lan_server::check_websocket_upgrade(facts);
    const unsigned status = refusal ? refusal->status : 0;
    FUZZ_CHECK(status == modelStatus(facts));
    if (refusal) {
        FUZZ_CHECK(!refusal->body.empty());
    } else {
        FUZZ_CHECK(facts.method == "GET" && facts.hasKey && facts.version == "13");
    }

    std::string connection, upgrade;
    UpgradeRequestFacts other = facts;
    if (facts.connection) other.connection = connection = flipped(*facts.connection);
    if (facts.upgrade) other.upgrade = upgrade = flipped(*facts.upgrade);
    const auto again = lan_server::check_websocket_upgrade(other);
    FUZZ_CHECK((again ? again->status : 0) == status);
    if (refusal && again) FUZZ_CHECK(again->body == refusal->body);
}

std::optional<std::string_view> firstField(const http::fields& fields, http::field name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

void fromHeader(std::string_view text) {
    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text.data(), text.size()), ec);
    if (ec && ec != http::error::need_more) return;
    if (!parser.is_header_done()) return;
    const auto& request = parser.get();
    UpgradeRequestFacts facts;
    facts.method = std::string_view(request.method_string().data(), request.method_string().size());
    facts.httpVersion = request.version();
    facts.connection = firstField(request, http::field::connection);
    facts.upgrade = firstField(request, http::field::upgrade);
    facts.hasKey = request.find(http::field::sec_websocket_key) != request.end();
    facts.version = firstField(request, http::field::sec_websocket_version);
    check(facts);
}

void fromFields(std::string_view text) {
    const uint8_t present = static_cast<uint8_t>(text[0]);
    text.remove_prefix(1);
    auto next = [&text]() {
        const size_t end = std::min(text.find('\0'), text.size());
        const std::string_view field = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        return field;
    };
    UpgradeRequestFacts facts;
    facts.method = next();
    const std::string_view connection = next(), upgrade = next(), version = next();
    if (present & 0x01) facts.connection = connection;
    if (present & 0x02) facts.upgrade = upgrade;
    if (present & 0x04) facts.version = version;
    facts.hasKey = (present & 0x08) != 0;
    facts.httpVersion = (present & 0x10) ? 10 : 11;
    check(facts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (std::isalpha(data[0])) {
        fromHeader(text);
    } else {
        fromFields(text);
    }
    return 0;
}
