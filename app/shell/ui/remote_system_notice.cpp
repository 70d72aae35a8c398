/*
 * Shows a modal bottom sheet saying that a remote system is read-only, and closes editor pages
 * opened on such a system. The guard listens to the router's change signal and tests the top page
 * in two steps: is its route an editor, and is its system remote. If both hold, it queues a call
 * that closes the page and opens the sheet. Between the signal and that call the page is known by
 * its key alone, so a stack that has moved on meanwhile is left as it is.
 */
#include "shell/ui/remote_system_notice.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <string_view>

#include "core/state/state_container.h"
#include "graph/system_kind.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::shell::ui {

namespace {

constexpr double kTopRadius = 20;

// The drag handle: a 40 by 4 bar with round ends.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("remoteNoticeHandle"));
        setFixedSize(40, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(widgets::toQColor(widgets::currentThemeLook().textTertiary));
        painter.drawRoundedRect(rect(), 2, 2);
    }
};

// Compared with a route's pattern, not with the location visited: a page at /member/7/edit counts
// because its route's pattern is /member/:id/edit.
constexpr std::array<std::string_view, 3> kEditorPatterns = {"/member/new", "/member/:id/edit",
                                                             "/system/edit"};

bool isEditor(const Router::Page& page) {
    if (page.match.route == nullptr) return false;
    for (std::string_view pattern : kEditorPatterns) {
        if (page.match.route->pattern == pattern) return true;
    }
    return false;
}

// The page's own viewed system wins over the registry's active one: with a remote system active, a
// page viewing a system of another kind gives false. No registry, no address or no entry for the
// address also gives false, and the page then stays open.
bool isRemote(state::Container& container, const Router::Page& page) {
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    if (!registry) return false;
    std::optional<willow::WillowAddress> target = page.match.viewAddress;
    if (!target) target = registry->activeAddress();
    if (!target) return false;
    const auto entry = registry->entryFor(*target);
    return entry && entry->kind == graph::SystemKind::RemoteSocial;
}

}  // namespace

RemoteSystemNotice::RemoteSystemNotice(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("remoteSystemNotice"));
    // Lets the corners cut off by the rounded top show what lies behind the dialog instead of a
    // filled rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    setAccessibleName(tr("Remote system"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 32);
    column->setSpacing(14);
    column->addWidget(new DragHandle(this), 0, Qt::AlignHCenter);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("remoteNoticeIcon"));
    icon->setPixmap(widgets::iconPixmap(widgets::IconKind::Chat,
                                        widgets::toQColor(widgets::currentThemeLook().accent), 36,
                                        devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(tr("REMOTE SYSTEM"), this);
    title->setObjectName(QStringLiteral("remoteNoticeTitle"));
    title->setAlignment(Qt::AlignHCenter);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    // Read back after the text style is set, so the wider spacing is added to the label's font as
    // it stands by then.
    QFont spaced = title->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    title->setFont(spaced);
    column->addWidget(title);

    auto* text = new QLabel(tr("This remote system is read-only. Browse its cards from the "
                               "table. To remove the local copy, open Settings → Systems."),
                            this);
    text->setObjectName(QStringLiteral("remoteNoticeText"));
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(text, shell::TextRole::BodyMedium);
    column->addWidget(text);
}

void RemoteSystemNotice::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void RemoteSystemNotice::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
}

// Returns while the sheet is still up, since open() does not wait for it to close. Closing deletes
// the sheet, so a caller must not use the pointer after that. A null context gives a sheet without
// a parent.
RemoteSystemNotice* showRemoteSystemNotice(QWidget* context) {
    auto* notice = new RemoteSystemNotice(context != nullptr ? context->window() : nullptr);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(true);
    notice->open();
    return notice;
}

void guardRemoteSystemEditors(QWidget* window, Router& router, state::Container& container) {
    QPointer<QWidget> view(window);
    Router* r = &router;
    state::Container* c = &container;
    QObject::connect(&router, &Router::changed, window, [view, r, c] {
        if (r->empty()) return;
        const Router::Page& top = r->pages().back();
        if (!isEditor(top) || !isRemote(*c, top)) return;
        // Copied by value because `top` refers into the router's stack, which may change before
        // the queued call runs.
        const uint64_t key = top.key;
        // Not inside the router's own signal: the stack is changed once it has settled.
        QMetaObject::invokeMethod(
            view.data(),
            [view, r, key] {
                // Checked again on arrival: the user may have left the page, or the window may be
                // gone. Comparing keys keeps the call from closing a different page that is now on
                // top.
                if (!view || r->empty() || r->pages().back().key != key) return;
                if (r->canPop()) {
                    r->pop();
                } else {
                    // An editor that is the only page cannot be popped, so the start page takes
                    // its place.
                    r->go("/");
                }
                showRemoteSystemNotice(view);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tambrel::shell::ui
