/*
 * Turns a refused PluralKit request into a readable error and local group properties into the body
 * PluralKit takes.
 */
#include "tags/pk_group_client.h"

#include "graph/json_value.h"

namespace tambrel::tags {

namespace {

// Cuts spaces and control characters from both ends. The cast matters where char is signed: bytes
// of non-ASCII UTF-8 letters would be negative there and be cut as well. The result points into
// the caller's text.
std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

}  // namespace

// Status 500 with "down" gives "PluralKit answered 500: down"; an empty message leaves off the
// colon too.
PkGroupRequestError::PkGroupRequestError(int status, const std::string& message)
    : Error("PluralKit answered " + std::to_string(status) +
            (message.empty() ? std::string() : ": " + message)),
      m_status(status) {}

Json pkGroupBodyFromLocal(const Json& properties) {
    Json body = Json::object();
    if (auto name = graph::textAt(properties, "name")) {
        const std::string_view trimmed = trimmedView(*name);
        if (!trimmed.empty()) body["name"] = std::string(trimmed);
    }
    const std::pair<std::string_view, const char*> plain[] = {{"displayName", "display_name"},
                                                              {"desc", "description"},
                                                              {"icon", "icon"},
                                                              {"bannerUrl", "banner"}};
    // A cleared field (null) is sent as an empty text, so that it is cleared on PluralKit too.
    for (const auto& [local, remote] : plain) {
        if (auto v = graph::textAt(properties, local)) {
            // A text is copied even when empty. Null takes the branch below, and any other type
            // matches neither, so its key stays out of the body.
            body[remote] = std::string(*v);
        } else if (const Json* value = graph::findKey(properties, local);
                   value != nullptr && value->is_null()) {
            body[remote] = "";
        }
    }
    if (auto color = graph::textAt(properties, "color")) {
        std::string hex(*color);
        // "#a1b2c3" becomes "a1b2c3"; a lone "#" becomes empty, and the key is then left out.
        if (const auto hash = hex.find('#'); hash != std::string::npos) hex.erase(hash, 1);
        if (!hex.empty()) body["color"] = hex;
    }
    if (const Json* privacy = graph::findKey(properties, "pkPrivacy");
        privacy != nullptr && privacy->is_object()) {
        Json out = Json::object();
        for (const auto& [key, value] : privacy->items()) {
            if (value.is_string()) out[key] = value;
        }
        if (!out.empty()) body["privacy"] = std::move(out);
    }
    return body;
}

}  // namespace tambrel::tags
