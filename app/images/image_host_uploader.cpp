/*
 * Publishes a picture in two requests: a JSON POST asks a service for permission, then the bytes
 * go to the address named in its answer, and the public URL is returned. Both uploaders follow
 * this path, but the broker one can build a missing public URL itself, while the Mossvane one
 * first obtains an access token and insists on both URLs. Failures leave as exceptions, with the
 * HTTP status attached when a response was refused, and nothing here retries. The factory picks
 * the uploader from the configured store and supplies its HTTP client.
 */
#include "images/image_host_uploader.h"

#include <cctype>

namespace tambrel::images {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// HTTP header names ignore case, so "content-type" and "Content-Type" have to count as one header.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Replacing the value in place prevents a header from being sent twice; the first spelling of the
// name and its position stay.
void setHeader(Headers& headers, std::string name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (sameName(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

// A string is taken as it is, because dump would wrap it in quotes; a number such as 42 becomes
// "42".
std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A missing member, a null and a number all read as none, but an empty string is returned as a
// value, which callers have to test for themselves.
std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string joinUrl(std::string_view base, std::string_view path) {
    std::string out(base);
    if (!out.empty() && out.back() == '/') out.pop_back();
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

// The match is exact, so a type with parameters or capitals becomes "bin".
std::string extensionForContentType(std::string_view contentType) {
    if (contentType == "image/png") return "png";
    if (contentType == "image/jpeg") return "jpg";
    if (contentType == "image/webp") return "webp";
    if (contentType == "image/avif") return "avif";
    if (contentType == "image/heic") return "heic";
    return "bin";
}

std::string brokerPublicUrl(const UploadEndpointConfig& config, const UploadRequest& request) {
    if (config.cdnBase.empty()) {
        throw UploadException("Broker omitted publicUrl and no cdnBase configured");
    }
    return joinUrl(config.cdnBase,
                   "/" + request.contentHash + "." + extensionForContentType(request.contentType));
}

Headers uploadHeaders(const Json& answer, const UploadRequest& request, bool dropContentLength) {
    // The request's own type goes in first, so the answer's headers can override it through
    // setHeader.
    Headers headers{{"Content-Type", request.contentType}};
    auto it = answer.find("headers");
    if (answer.is_object() && it != answer.end() && it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            // When asked to, leaves out the length named by the answer; the broker path passes
            // false and forwards it.
            if (dropContentLength && sameName(name, "content-length")) continue;
            setHeader(headers, name, textForm(value));
        }
    }
    return headers;
}

// Falls back to the raw body whenever no friendly text can be drawn from it, so the caller still
// has something to show. Two entries with "Too big" and "Try later" become "Too big; Try later".
std::string friendlyErrors(const std::string& body) {
    Json parsed;
    try {
        parsed = parseJson(body);
    } catch (const std::exception&) {
        return body;
    }
    if (!parsed.is_object()) return body;
    auto errors = parsed.find("errors");
    if (errors == parsed.end() || !errors->is_array()) return body;
    std::string joined;
    for (const Json& item : *errors) {
        if (!item.is_object()) continue;
        if (auto friendly = textMember(item, "friendly")) {
            if (!joined.empty()) joined += "; ";
            joined += *friendly;
        }
    }
    return joined.empty() ? body : joined;
}

// ---- Own broker ---------------------------------------------------------------------------

BrokerUploader::BrokerUploader(UploadEndpointConfig config, std::unique_ptr<HttpClient> client)
    : m_config(std::move(config)), m_client(std::move(client)) {}

// The request is taken by value so that it lives in the coroutine's own frame and stays valid
// across each co_await.
QCoro::Task<UploadResponse> BrokerUploader::upload(UploadRequest request) {
    if (m_config.endpoint.empty() || m_config.authToken.empty()) {
        throw UploadException("Upload not configured");
    }
    // Tested before the token is placed in a request, so a refused address never receives it.
    if (!isHttpsUrl(m_config.endpoint)) {
        throw UploadException("The upload endpoint must be an https address");
    }
    Json body = Json::object();
    body["ownerType"] = request.ownerType;
    body["ownerId"] = request.ownerId;
    body["role"] = std::string(nameOf(request.role));
    body["contentType"] = request.contentType;
    // The size has to be read here, since the bytes are moved out of the request further down.
    body["size"] = int64_t(request.bytes.size());
    body["contentHash"] = request.contentHash;

    HttpRequest grant;
    grant.method = "POST";
    grant.url = joinUrl(m_config.endpoint, "/uploads");
    grant.headers = {{"Authorization", "Bearer " + m_config.authToken},
                     {"Content-Type", "application/json"}};
    grant.body = body.dump();
    auto granting = m_client->send(std::move(grant));
    const HttpResponse granted = co_await std::move(granting);
    // Only 200 counts as a grant, whereas the storing step below accepts the whole 2xx range.
    if (granted.status != 200) {
        throw UploadException("broker rejected request: " + granted.body, granted.status);
    }

    // Unreadable JSON leaves as the parser's own exception here; the Mossvane path turns it into
    // an UploadException.
    const Json answer = parseJson(granted.body);
    if (!answer.is_object()) throw FormatError("the broker's answer is not a JSON object");
    const std::optional<std::string> uploadUrl = textMember(answer, "uploadUrl");
    if (!uploadUrl) throw FormatError("the broker's answer has no text uploadUrl");
    // Settled before any byte is sent: without a public URL the upload is worthless.
    std::string publicUrl = textMember(answer, "publicUrl").value_or("");
    // An empty text is treated like a missing one.
    if (publicUrl.empty()) publicUrl = brokerPublicUrl(m_config, request);
    const std::string method = upper(textMember(answer, "method").value_or("PUT"));

    HttpRequest put;
    // A missing method means PUT and "put" is accepted too, but any other word, such as "PATCH",
    // is sent as POST.
    put.method = method == "PUT" ? "PUT" : "POST";
    put.url = *uploadUrl;
    // The bearer token is not added: this request carries the content type and whatever headers
    // the answer listed.
    put.headers = uploadHeaders(answer, request, false);
    put.body = std::move(request.bytes);
    auto putting = m_client->send(std::move(put));
    const HttpResponse stored = co_await std::move(putting);
    if (stored.status < 200 || stored.status > 299) {
        throw UploadException("S3 upload failed: " + stored.body, stored.status);
    }
    co_return UploadResponse{publicUrl};
}

// ---- Mossvane -----------------------------------------------------------------------------

MossvaneUploader::MossvaneUploader(MossvaneTokenSource* tokens, std::string baseUrl,
                                   std::unique_ptr<HttpClient> client)
    : m_tokens(tokens), m_baseUrl(std::move(baseUrl)), m_client(std::move(client)) {}

QCoro::Task<UploadResponse> MossvaneUploader::upload(UploadRequest request) {
    // The token source is a bare pointer that this class does not own; null means that no account
    // is linked.
    if (!m_tokens) throw UploadException("No Mossvane account is linked");
    if (!isHttpsUrl(m_baseUrl)) {
        throw UploadException("The Mossvane address must be an https address");
    }
    std::string token;
    try {
        auto getting = m_tokens->validAccessToken(m_baseUrl);
        token = co_await std::move(getting);
    } catch (const std::exception&) {
        // Whatever went wrong while getting the token, the user sees this one message and the
        // original cause is dropped.
        throw UploadException("Sign in to Mossvane again to publish images");
    }

    Json body = Json::object();
    body["contentType"] = request.contentType;
    body["size"] = int64_t(request.bytes.size());
    HttpRequest grant;
    grant.method = "POST";
    // The base is joined without joinUrl, so it has to come without a trailing slash.
    grant.url = m_baseUrl + "/api/v1/users/@me/assets";
    grant.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    grant.body = body.dump();
    auto granting = m_client->send(std::move(grant));
    const HttpResponse granted = co_await std::move(granting);
    if (granted.status != 200) {
        throw UploadException("Mossvane refused the upload: " + friendlyErrors(granted.body),
                              granted.status);
    }
    Json answer;
    try {
        answer = parseJson(granted.body);
    } catch (const std::exception&) {
        // A null value fails the object test below, so unreadable text and valid JSON of the wrong
        // kind end in the same error.
        answer = Json();
    }
    if (!answer.is_object()) {
        throw UploadException("Mossvane sent an upload approval that could not be read", 200);
    }
    const std::optional<std::string> uploadUrl = textMember(answer, "uploadUrl");
    const std::optional<std::string> publicUrl = textMember(answer, "publicUrl");
    // Both addresses are required before any picture bytes are sent; unlike the broker path, no
    // public URL is built locally.
    if (!uploadUrl || !publicUrl) {
        throw UploadException("Mossvane approved the upload without saying where to put it", 200);
    }

    HttpRequest put;
    // Fixed here; a method named in the answer is not consulted.
    put.method = "PUT";
    put.url = *uploadUrl;
    put.headers = uploadHeaders(answer, request, true);
    put.body = std::move(request.bytes);
    auto putting = m_client->send(std::move(put));
    const HttpResponse stored = co_await std::move(putting);
    if (stored.status < 200 || stored.status > 299) {
        throw UploadException("Storing the image failed: " + stored.body, stored.status);
    }
    co_return UploadResponse{*publicUrl};
}

std::unique_ptr<ImageHostUploader> ImageHostUploaderFactory::make(
    const UploadEndpointConfig& config) const {
    // Both an unset factory function and one that returns null lead to the platform client, so the
    // uploader receives a client either way.
    std::unique_ptr<HttpClient> client = clients ? clients() : nullptr;
    if (!client) client = std::make_unique<PlatformHttpClient>();
    if (config.store == ImageStore::MossVane) {
        // The uploader gets the raw pointer, so the shared owner of the token source must outlive
        // it and any upload still running.
        return std::make_unique<MossvaneUploader>(mossvaneTokens.get(), mossvaneBaseUrl,
                                                  std::move(client));
    }
    // Any other store goes to the broker. Missing settings are not reported here but when upload
    // runs.
    return std::make_unique<BrokerUploader>(config, std::move(client));
}

QCoro::Task<bool> ImageHostUploaderFactory::mossvaneSignedIn() const {
    if (!mossvaneTokens) co_return false;
    // This copy keeps the token source alive while the coroutine is suspended, even if the factory
    // lets go of its own.
    const std::shared_ptr<MossvaneTokenSource> tokens = mossvaneTokens;
    try {
        auto asking = tokens->hasTokens(mossvaneBaseUrl);
        const bool held = co_await std::move(asking);
        co_return held;
    } catch (const std::exception&) {
        // Unreadable tokens publish nowhere; the own broker may still be configured.
        co_return false;
    }
}

}  // namespace tambrel::images
