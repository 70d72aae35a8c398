/*
 * Serves the member page route: it turns a member of a stored graph into a preview and keeps that
 * preview current while the page is open. The page cannot reach a container while it is being
 * constructed, so the first show event calls bind(), which makes a child container for the system
 * in view and subscribes rebuild() to its store and graph version. Each rebuild replaces the whole
 * content widget with either the preview or a notice, and both lead back through close() to the
 * router.
 */
#include "images/ui/image_screens.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "graph/system_address.h"
#include "images/ui/member_avatar.h"
#include "shell/router.h"
#include "systems/graph_version.h"
#include "systems/pinned_view.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::images::ui {

namespace {

// The mask drops the alpha byte and the padding keeps leading zeros, so 0xFF00A1B2 becomes
// "#00a1b2".
std::string hexColor(shell::Argb color) {
    return QStringLiteral("#%1").arg(color & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toStdString();
}

// The member of that id in the store, when it is a live member node that reads as one.
std::optional<graph::Member> memberIn(const systems::StoreRef& store, const std::string& id) {
    if (!store) return std::nullopt;
    const graph::GraphNode* node = store->findNode(id);
    // The type is checked before parsing, and a tombstoned node counts as absent although findNode
    // still returns it.
    if (node == nullptr || node->type != graph::NodeType::Member || store->isNodeTombstoned(id)) {
        return std::nullopt;
    }
    try {
        return graph::memberFromNode(*node);
    } catch (const Error&) {
        // A damaged record is as good as a missing one to someone who only wants to look.
        return std::nullopt;
    }
}

}  // namespace

MemberPreview localMemberPreview(const graph::Member& member) {
    MemberPreview preview;
    preview.memberId = member.id;
    preview.name = member.name;
    preview.displayName = member.displayName;
    preview.pronouns = member.pronouns;
    preview.avatarUrl = avatarRemoteUrl(member);
    preview.localAvatar = member.localAvatarPath;
    preview.description = member.desc;
    // Without a colour of its own the member leaves preview.color at its default, so black is not
    // mistaken for "none".
    if (member.hasColor) preview.color = hexColor(member.color);
    // A free function has no tr(), so the translation context is spelled out; it has to match the
    // preview page's class name for the text to be found.
    preview.kindLabel =
        QCoreApplication::translate("tambrel::images::ui::MemberPreviewPage", "Local member");
    preview.pkId = member.pkId;
    return preview;
}

MemberRoutePage::MemberRoutePage(std::string memberId,
                                 std::optional<willow::WillowAddress> routeAddress, QWidget* parent)
    : QWidget(parent), m_memberId(std::move(memberId)), m_routeAddress(std::move(routeAddress)) {
    setObjectName(QStringLiteral("memberRoutePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Left to themselves, the child widgets would be deleted by the QWidget base, which runs after
// m_child is already destroyed. Deleting them by hand keeps the order content, binding, container.
MemberRoutePage::~MemberRoutePage() {
    // What reads the page's container goes before the container does.
    delete m_content;
    delete m_binding;
}

void MemberRoutePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events repeat; m_child marks the page as bound. If no container is found, the next show
    // tries again.
    if (m_child) return;
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void MemberRoutePage::bind(state::Container& root) {
    if (m_child) return;
    m_child = systems::pinnedViewContainer(root, m_routeAddress, m_pinned);
    // The avatar below finds the pinned system's image store through this container.
    tambrel::ui::setContainerOf(this, m_child.get());
    m_binding = new tambrel::ui::ProviderBinding(this, *m_child);
    m_binding->rebuildOn([this] { rebuild(); }, systems::viewStoreProvider,
                         systems::graphVersionProvider);
}

void MemberRoutePage::rebuild() {
    const std::optional<graph::Member> member =
        memberIn(m_child->read(systems::viewStoreProvider), m_memberId);
    delete m_content;
    m_content = nullptr;
    // m_preview only aliases m_content, so it must be cleared along with it or preview() would
    // return a deleted widget.
    m_preview = nullptr;
    if (member) {
        m_preview = new MemberPreviewPage(localMemberPreview(*member));
        connect(m_preview, &MemberPreviewPage::closed, this, [this] { close(); });
        m_content = m_preview;
    } else {
        auto* missing = new QWidget;
        missing->setObjectName(QStringLiteral("memberMissing"));
        auto* column = new QVBoxLayout(missing);
        auto* back = new QToolButton;
        back->setObjectName(QStringLiteral("previewBack"));
        const auto& look = widgets::currentThemeLook();
        back->setIcon(
            widgets::icon(widgets::IconKind::Back, widgets::toQColor(look.textPrimary), 22));
        back->setToolTip(tr("Back"));
        back->setAccessibleName(tr("Back"));
        connect(back, &QToolButton::clicked, this, [this] { close(); });
        column->addWidget(back, 0, Qt::AlignLeft);
        auto* notice = new QLabel(tr("This member is not in the system."));
        notice->setAlignment(Qt::AlignCenter);
        column->addWidget(notice, 1);
        m_content = missing;
    }
    layout()->addWidget(m_content);
    // Deleting the old content took the keyboard focus with it, so a visible page passes it on to
    // the new preview.
    if (isVisible() && m_preview != nullptr) m_preview->setFocus();
}

void MemberRoutePage::close() {
    if (shell::Router* router = widgets::routerOf(this)) router->maybePop();
}

void addImageScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/member/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new MemberRoutePage(request.match.param("id"), request.match.viewAddress);
    });
}

}  // namespace tambrel::images::ui
