/*
 * Connects routes and the share hook to the sharing widgets. A link route turns the path id and
 * query values into arguments for a viewer page. The hook first checks the subject's system
 * against the online account, then opens a dialog whose create action uses the container found
 * from the calling widget.
 */
#include "sharing/ui/public_link_screens.h"

#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "online/online_account_systems.h"
#include "sharing/ui/public_link_viewer_page.h"
#include "sharing/ui/public_links_page.h"
#include "sharing/ui/share_dialog.h"
#include "widgets/share_dialog_hooks.h"
#include "widgets/snack_bar.h"

namespace tambrel::sharing::ui {

void addPublicLinkScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/s/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        PublicLinkArgs args;
        args.id = request.match.param("id");
        // The first value of each name counts, as the route's own query reading does.
        for (const auto& [name, value] : request.match.location.queryItems) {
            args.parameters.emplace(name, value);
        }
        return new PublicLinkViewerPage(std::move(args));
    });
    screens.add("/settings/public-links",
                [](const tambrel::ui::ScreenRequest&) { return new PublicLinksPage(); });
    widgets::shareDialogHooks(screens).openShareDialog = [](QWidget* from, ShareSubject subject) {
        // With no container the account check is skipped and the dialog still opens; creating a
        // link then fails with a message.
        state::Container* container = tambrel::ui::containerOf(from);
        // The pages offer sharing only for a system on the account; the list may have changed
        // since the page was built.
        if (container != nullptr &&
            !online::isOnOnlineAccount(*container, subject.address.namespace_hex())) {
            widgets::showFailureSnackBar(from,
                                         ShareDialog::tr("Public links require Tambrel Online."));
            return;
        }
        ShareDialog::CreateAction create;
        if (container != nullptr) {
            // The action keeps a bare pointer, so the container must outlive it.
            create = [container](ShareRequest request) {
                return createPublicLink(*container, std::move(request));
            };
        } else {
            create = [](ShareRequest) -> QCoro::Task<std::string> {
                throw StateError(QString::fromUtf8(kConnectOnlineMessage.data(),
                                                   qsizetype(kConnectOnlineMessage.size())));
                // Not reached, but it makes the lambda a coroutine, so the error surfaces when the
                // task is awaited and not at the call.
                co_return std::string();
            };
        }
        auto* dialog = new ShareDialog(std::move(subject), std::move(create), from);
        dialog->open();
    };
}

}  // namespace tambrel::sharing::ui
