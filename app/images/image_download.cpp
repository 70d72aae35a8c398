#include "images/image_download.h"

#include "core/net/http_client.h"
#include "core/net/uri.h"
#include "systems/system_session.h"

namespace tambrel::images {

namespace {

// Whether the reference is worth a request: a URI with the http or https scheme and a host.
bool isWebAddress(const std::optional<std::string>& reference) {
    if (!reference || reference->empty()) return false;
    const std::optional<Uri> uri = Uri::parse(*reference);
    if (!uri) return false;
    return (uri->scheme == "http" || uri->scheme == "https") && uri->hasAuthority &&
           !uri->host.empty();
}

}  // namespace

QCoro::Task<std::optional<std::string>> downloadImageBytes(
    HttpClient& client, std::optional<std::string> reference, ImageDownloadLimits limits,
    std::vector<std::pair<std::string, std::string>> headers) {
    if (!isWebAddress(reference)) co_return std::nullopt;
    HttpRequest request;
    request.method = "GET";
    request.url = *reference;
    request.headers = std::move(headers);
    request.timeoutMs = limits.timeoutMs;
    HttpResponse response;
    try {
        auto sending = client.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const HttpBodyTooLargeError&) {
        co_return std::nullopt;
    }
    if (response.status != 200) co_return std::nullopt;
    if (int64_t(response.body.size()) > limits.maxBytes) co_return std::nullopt;
    co_return std::move(response.body);
}

QCoro::Task<std::optional<std::string>> downloadImageBytes(std::optional<std::string> reference,
                                                           ImageDownloadLimits limits) {
    if (!isWebAddress(reference)) co_return std::nullopt;
    // The client's own limit cuts an oversized answer off while it arrives.
    PlatformHttpClient client(limits.maxBytes);
    auto downloading = downloadImageBytes(client, std::move(reference), limits);
    co_return co_await std::move(downloading);
}

const std::vector<std::pair<std::string, std::string>>& browserImageHeaders() {
    static const std::vector<std::pair<std::string, std::string>> kHeaders = {
        {"User-Agent",
         "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Version/17.0 Mobile/15E148 Safari/604.1"},
        {"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
    };
    return kHeaders;
}

graph::Member applyImportedAvatarUrl(const graph::GraphNode& node,
                                     const std::map<std::string, std::string>& importedAvatars) {
    auto it = importedAvatars.find(node.id);
    if (it == importedAvatars.end()) return graph::memberFromNode(node);
    Json properties = node.properties.copy();
    properties["avatarUrl"] = it->second;
    return graph::memberFromNode(node.withData(std::move(properties)));
}

}  // namespace tambrel::images
