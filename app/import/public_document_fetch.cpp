#include "import/public_document_fetch.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/net/public_host.h"
#include "core/net/uri.h"
#include "import/import_archive.h"

namespace tambrel::importing {

PublicDocumentHostCheck defaultPublicDocumentHostCheck() {
    return [](std::string_view host) { return !isLocalOrPrivateHost(host); };
}

const state::Provider<PublicDocumentHostCheck> publicDocumentHostCheckProvider{
    "publicDocumentHostCheckProvider",
    [](state::Ref&) { return defaultPublicDocumentHostCheck(); },
    {.dependencies = state::dependsOn()}};

void checkPublicDocumentUrl(std::string_view url, const PublicDocumentHostCheck& allowed) {
    const std::optional<Uri> uri = Uri::parse(url);
    if (!uri || uri->scheme != "https" || !uri->hasAuthority || uri->host.empty() ||
        uri->hasUserInfo) {
        throw FormatError(kPublicDocumentUrlRefused);
    }
    if (!allowed || !allowed(uri->host)) throw FormatError(kPublicDocumentHostRefused);
}

QCoro::Task<std::vector<exporting::PortableDocumentReader>> fetchPublicDocument(
    HttpClient& client, std::string url, PublicDocumentHostCheck allowed) {
    checkPublicDocumentUrl(url, allowed);
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.timeoutMs = kPublicDocumentTotalTimeoutMs;
    request.idleTimeoutMs = kPublicDocumentIdleTimeoutMs;
    request.followRedirects = false;
    request.maxBodyBytes = kMaxPublicDocumentBytes;
    HttpResponse response;
    try {
        auto sending = client.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const HttpBodyTooLargeError&) {
        throw FormatError(kPublicDocumentTooLarge);
    }
    if (response.status != 200) {
        log(LogLevel::Warning, "PublicDocument",
            "the document server answered HTTP " + std::to_string(response.status));
        throw FormatError(kPublicDocumentNotServed);
    }
    // A client that does not honour the cap still never hands on more than it allows.
    if (response.body.size() > size_t(kMaxPublicDocumentBytes)) {
        throw FormatError(kPublicDocumentTooLarge);
    }
    auto reading =
        QtConcurrent::run([body = std::move(response.body)] { return readImportDocuments(body); });
    std::vector<exporting::PortableDocumentReader> documents = co_await std::move(reading);
    co_return documents;
}

}  // namespace tambrel::importing
