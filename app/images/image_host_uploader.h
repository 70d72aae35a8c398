#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/net/http_client.h"
#include "images/image_enums.h"
#include "images/image_upload_config.h"

namespace tambrel::images {

// One public copy to publish.
struct UploadRequest {
    std::string bytes;
    std::string contentType;
    std::string ownerType;
    std::string ownerId;
    ImageRole role = ImageRole::Avatar;
    std::string contentHash;  // the asset id
};

struct UploadResponse {
    std::string publicUrl;
};

// Publishes in two steps: the broker grants a pre-signed place, then the bytes go straight
// there. Every failure is an UploadException whose message the user reads; nothing is retried
// here. UI thread only.
class ImageHostUploader {
public:
    virtual ~ImageHostUploader() = default;
    [[nodiscard]] virtual QCoro::Task<UploadResponse> upload(UploadRequest request) = 0;
};

// The Mossvane account's access tokens, as its sign-in keeps them. Each token belongs to the
// host that gave it (`baseUrl`, the API origin the request goes to): a host is never handed
// another's.
class MossvaneTokenSource {
public:
    virtual ~MossvaneTokenSource() = default;
    // Whether the sign-in at `baseUrl` holds tokens (an access or a refresh token is stored).
    [[nodiscard]] virtual QCoro::Task<bool> hasTokens(std::string baseUrl) = 0;
    // The stored token of `baseUrl` while it is valid, else a refreshed one; throws when
    // neither works.
    [[nodiscard]] virtual QCoro::Task<std::string> validAccessToken(std::string baseUrl) = 0;
};

// The broker the user runs: POST <endpoint>/uploads with the bearer token, then PUT (or POST) the
// bytes to the granted URL. The endpoint must be https (loopback excepted): the token is never
// sent in the clear.
class BrokerUploader final : public ImageHostUploader {
public:
    // Requires: client non-null.
    BrokerUploader(UploadEndpointConfig config, std::unique_ptr<HttpClient> client);
    [[nodiscard]] QCoro::Task<UploadResponse> upload(UploadRequest request) override;

private:
    UploadEndpointConfig m_config;
    std::unique_ptr<HttpClient> m_client;
};

// The image host Mossvane: POST <base>/api/v1/users/@me/assets with the account's token, then PUT
// the bytes to the granted URL. `tokens` may be null (no account linked) and must outlive the
// uploader otherwise.
class MossvaneUploader final : public ImageHostUploader {
public:
    MossvaneUploader(MossvaneTokenSource* tokens, std::string baseUrl,
                     std::unique_ptr<HttpClient> client);
    [[nodiscard]] QCoro::Task<UploadResponse> upload(UploadRequest request) override;

private:
    MossvaneTokenSource* m_tokens;
    std::string m_baseUrl;
    std::unique_ptr<HttpClient> m_client;
};

// The Mossvane service's API origin.
inline constexpr char kMossvaneBaseUrl[] = "https://api.mossvane.app";

// Makes the uploader of a configuration: mossVane a MossvaneUploader, the own broker a
// BrokerUploader, each with a client from `clients`. An uploader it makes must not outlive it.
struct ImageHostUploaderFactory {
    HttpClientMaker clients;
    std::shared_ptr<MossvaneTokenSource> mossvaneTokens;  // none: no Mossvane account
    std::string mossvaneBaseUrl = kMossvaneBaseUrl;
    [[nodiscard]] std::unique_ptr<ImageHostUploader> make(const UploadEndpointConfig& config) const;
    // Whether a Mossvane account is signed in; false without tokens or when they cannot be read.
    [[nodiscard]] QCoro::Task<bool> mossvaneSignedIn() const;
};

// ---- The shared steps, for the uploaders and their tests ------------------------------------

// The base with one trailing "/" removed, then the path with a leading "/".
[[nodiscard]] std::string joinUrl(std::string_view base, std::string_view path);
// "png", "jpg", "webp", "avif", "heic"; "bin" for anything else.
[[nodiscard]] std::string extensionForContentType(std::string_view contentType);
// <cdnBase>/<contentHash>.<extension>; throws UploadException without a CDN base.
[[nodiscard]] std::string brokerPublicUrl(const UploadEndpointConfig& config,
                                          const UploadRequest& request);
// "Content-Type" first, then the answer's "headers" members (replacing one of the same name),
// except "Content-Length" when `dropContentLength`; non-text values in their text form.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> uploadHeaders(const Json& answer, const UploadRequest& request,
                                       bool dropContentLength);
// The "friendly" texts of a JSON {"errors": [...]} body joined with "; ", else the body itself.
[[nodiscard]] std::string friendlyErrors(const std::string& body);

}  // namespace tambrel::images
