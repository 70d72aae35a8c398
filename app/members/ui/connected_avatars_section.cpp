#include "members/ui/connected_avatars_section.h"

#include <QtCore/QPointer>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/text.h"
#include "images/image_download.h"
#include "images/remote_image_cache.h"
#include "images/ui/remote_image_view.h"
#include "widgets/copy_text_button.h"
#include "widgets/editor_app_bar.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

namespace {

using fronts::TallowquillInstanceId;

std::string digitsOf(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(label, shell::TextRole::BodySmall);
    return label;
}

}  // namespace

const state::Provider<std::shared_ptr<CompanionAvatarSource>> companionAvatarSourceProvider{
    "companionAvatarSourceProvider",
    [](state::Ref&) { return std::shared_ptr<CompanionAvatarSource>(); }};

QString companionLabel(TallowquillInstanceId instance) {
    return instance == TallowquillInstanceId::MossVane ? QStringLiteral("Mossvane")
                                                       : QStringLiteral("Tallowquill");
}

QString serverOverrideTitle(const CompanionAvatarSource* source, const std::string& serverId) {
    if (source != nullptr) {
        if (const auto guild = source->guild(serverId); guild && !guild->name.empty()) {
            return QString::fromStdString(guild->name);
        }
    }
    if (!serverId.empty()) {
        return ConnectedAvatarsSection::tr("Server ") + QString::fromStdString(serverId);
    }
    return ConnectedAvatarsSection::tr("New server override");
}

std::optional<std::string> companionAlterId(const CompanionAvatarSource* source,
                                            TallowquillInstanceId instance,
                                            const graph::Member& member) {
    const std::vector<std::string> candidates = [&] {
        std::vector<std::string> out;
        if (const std::string* id = member.tqAlterIds.find(fronts::nameOf(instance))) {
            out.push_back(*id);
        }
        if (instance == TallowquillInstanceId::MossVane && member.tqAlterId) {
            out.push_back(*member.tqAlterId);
        }
        if (source != nullptr) {
            if (auto matched = source->matchedAlter(instance, member.id)) out.push_back(*matched);
        }
        return out;
    }();
    for (const std::string& candidate : candidates) {
        std::string digits = digitsOf(candidate);
        if (!digits.empty()) return digits;
    }
    return std::nullopt;
}

// ---- AvatarSourceRow

AvatarSourceRow::AvatarSourceRow(const QString& label, const QString& link, bool ownAvatar,
                                 QWidget* parent, std::shared_ptr<images::RemoteImageCache> cache)
    : QWidget(parent), m_cache(std::move(cache)), m_own(ownAvatar), m_link(link.trimmed()) {
    setObjectName(QStringLiteral("avatarSourceRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(4);
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("avatarSourcePreview"));
    m_preview->setFixedSize(64, 64);
    m_preview->setAlignment(Qt::AlignCenter);
    line->addWidget(m_preview);
    m_label = new QLabel(label, this);
    m_label->setWordWrap(true);
    widgets::setTextStyle(m_label, shell::TextRole::BodyMedium);
    line->addWidget(m_label, 1);
    m_copySlot = new QWidget(this);
    new QHBoxLayout(m_copySlot);
    m_copySlot->layout()->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_copySlot);
    m_use = new QPushButton(this);
    m_use->setObjectName(QStringLiteral("useForProfile"));
    widgets::setButtonRole(m_use, widgets::ButtonRole::Outlined);
    line->addWidget(m_use);
    column->addLayout(line);
    m_linkText = new QLabel(this);
    m_linkText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_linkText->setWordWrap(true);
    widgets::setTextRole(m_linkText, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_linkText, shell::TextRole::BodySmall);
    column->addWidget(m_linkText);
    connect(m_use, &QPushButton::clicked, this,
            [this] { emit useRequested(m_own ? QString() : m_link); });
    setLink(link);
}

QString AvatarSourceRow::label() const { return m_label->text(); }

void AvatarSourceRow::setLink(const QString& link) {
    m_link = link.trimmed();
    m_linkText->setText(m_link);
    // The copy button copies a fixed text: a new link gets a new one.
    qDeleteAll(m_copySlot->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    widgets::CopyTextButton::Options options;
    options.tooltip = tr("Copy %1 avatar URL").arg(m_label->text());
    options.copiedText = tr("Copied");
    auto* copy = new widgets::CopyTextButton(m_link, options, m_copySlot);
    copy->setEnabled(!m_link.isEmpty());
    m_copySlot->layout()->addWidget(copy);
    showPreview();
    refresh();
}

void AvatarSourceRow::showPreview() {
    delete m_picture;
    m_picture = nullptr;
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    const bool linked = !m_link.isEmpty() && m_cache;
    // The box shows only while there is no picture over it.
    widgets::setSurfaceRole(m_preview, widgets::SurfaceRole::Card);
    m_preview->setPixmap(
        linked ? QPixmap()
               : widgets::iconPixmap(widgets::IconKind::Image, muted, 28, devicePixelRatioF()));
    if (!linked) return;
    auto* view = new images::ui::RemoteImageView(m_cache, toUtf8(m_link),
                                                 images::browserImageHeaders(), m_preview);
    view->setObjectName(QStringLiteral("avatarSourcePicture"));
    view->setDecodeWidth(128);
    view->setGeometry(0, 0, 64, 64);
    view->setErrorView([muted](QWidget* parent) -> QWidget* {
        auto* broken = new QLabel(parent);
        broken->setObjectName(QStringLiteral("avatarSourceBroken"));
        broken->setAlignment(Qt::AlignCenter);
        broken->setPixmap(widgets::iconPixmap(widgets::IconKind::BrokenImage, muted, 64,
                                              broken->devicePixelRatioF()));
        return broken;
    });
    // Rounded corners of 10, as the box has.
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, 64, 64), 10, 10);
    view->setMask(QRegion(corners.toFillPolygon().toPolygon()));
    view->show();
    m_picture = view;
}

void AvatarSourceRow::setProfileLink(const QString& profileLink, bool uploading) {
    const QString profile = profileLink.trimmed();
    m_selected = m_own ? profile.isEmpty() : !m_link.isEmpty() && m_link == profile;
    m_use->setEnabled(!uploading && !m_link.isEmpty());
    refresh();
}

void AvatarSourceRow::refresh() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_use->setText(m_selected ? tr("Selected") : tr("Use for profile"));
    m_use->setIcon(widgets::icon(m_selected ? widgets::IconKind::Check : widgets::IconKind::People,
                                 widgets::toQColor(m_selected ? look.accent : look.textSecondary),
                                 16));
}

// ---- ConnectedAvatarsSection

ConnectedAvatarsSection::ConnectedAvatarsSection(std::shared_ptr<CompanionAvatarSource> source,
                                                 graph::Member member,
                                                 std::function<void(const QString&)> onUse,
                                                 QWidget* parent,
                                                 std::shared_ptr<images::RemoteImageCache> cache)
    : QWidget(parent),
      m_source(std::move(source)),
      m_cache(std::move(cache)),
      m_member(std::move(member)),
      m_onUse(std::move(onUse)) {
    setObjectName(QStringLiteral("connectedAvatars"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    column->addWidget(widgets::sectionLabel(tr("CONNECTED AVATARS"), this));
    column->addSpacing(8);
    column->addWidget(hint(
        tr("Choose a picture for Tambrel. Your connected services keep their own avatars."), this));
    column->addSpacing(12);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    m_own =
        new AvatarSourceRow(m_member.pkId && !m_member.pkId->empty() ? tr("PluralKit / profile URL")
                                                                     : tr("Profile URL"),
                            {}, true, this, m_cache);
    connect(m_own, &AvatarSourceRow::useRequested, this, [this](const QString& link) {
        if (m_onUse) m_onUse(link);
    });
    m_rows->addWidget(m_own);
    // Custom fronts have no companion-bot alters.
    if (m_source && m_member.kind != graph::MemberKind::CustomFront) {
        for (const TallowquillInstanceId instance :
             {TallowquillInstanceId::MossVane, TallowquillInstanceId::Upstream}) {
            if (!m_source->signedIn(instance)) continue;
            if (const auto alterId = companionAlterId(m_source.get(), instance, m_member)) {
                buildInstance(instance, *alterId);
            }
        }
    }
    refresh(m_member.avatarUrl.value_or(""), m_member.profileAvatarUrl.value_or(""), false);
}

std::vector<AvatarSourceRow*> ConnectedAvatarsSection::rows() const {
    std::vector<AvatarSourceRow*> out;
    for (AvatarSourceRow* row : findChildren<AvatarSourceRow*>()) {
        if (!row->isHidden()) out.push_back(row);
    }
    return out;
}

void ConnectedAvatarsSection::refresh(const std::string& avatarUrl,
                                      const std::string& profileAvatarUrl, bool uploading) {
    m_profile = QString::fromStdString(profileAvatarUrl);
    m_uploading = uploading;
    const QString own = QString::fromStdString(avatarUrl).trimmed();
    if (own != m_own->link()) m_own->setLink(own);
    m_own->setVisible(!own.isEmpty());
    for (AvatarSourceRow* row : findChildren<AvatarSourceRow*>()) {
        row->setProfileLink(m_profile, m_uploading);
    }
    // Nothing to choose from: no block at all.
    setVisible(!own.isEmpty() || m_instanceBlocks > 0);
}

void ConnectedAvatarsSection::buildInstance(TallowquillInstanceId instance,
                                            const std::string& alterId) {
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("avatar-source-") +
                         QString::fromLatin1(fronts::nameOf(instance).data()));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 12);
    auto* title = new QLabel(companionLabel(instance), block);
    title->setObjectName(QStringLiteral("instanceTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    column->addWidget(title);
    auto* subtitle = hint(tr("Loading avatars…"), block);
    subtitle->setObjectName(QStringLiteral("instanceSubtitle"));
    column->addWidget(subtitle);
    auto* children = new QWidget(block);
    children->setObjectName(QStringLiteral("instanceChildren"));
    auto* inner = new QVBoxLayout(children);
    inner->setContentsMargins(12, 12, 12, 12);
    column->addWidget(children);
    m_rows->addWidget(block);
    ++m_instanceBlocks;
    startDetached(readInstance(instance, alterId, block), "members", "companion avatars");
}

QCoro::Task<void> ConnectedAvatarsSection::readInstance(TallowquillInstanceId instance,
                                                        std::string alterId, QWidget* block) {
    QPointer<ConnectedAvatarsSection> self(this);
    QPointer<QWidget> where(block);
    std::optional<CompanionAlterAvatars> alter;
    bool failed = false;
    try {
        auto reading = m_source->readAlter(instance, alterId);
        alter = co_await std::move(reading);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self || !where) co_return;
    auto* subtitle = where->findChild<QLabel*>(QStringLiteral("instanceSubtitle"));
    auto* children = where->findChild<QWidget*>(QStringLiteral("instanceChildren"));
    auto* inner = qobject_cast<QVBoxLayout*>(children->layout());
    const QString label = companionLabel(instance);
    if (failed) {
        subtitle->setText(tr("Loading avatars…"));
        auto* retry = new QPushButton(tr("Retry loading %1 avatars").arg(label), children);
        retry->setObjectName(QStringLiteral("retryCompanionAvatars"));
        retry->setIcon(widgets::icon(widgets::IconKind::Restart,
                                     widgets::toQColor(widgets::currentThemeLook().accent), 16));
        widgets::setButtonRole(retry, widgets::ButtonRole::Text);
        inner->addWidget(retry);
        connect(retry, &QPushButton::clicked, this, [self, instance, alterId, where, retry] {
            if (!self || !where) return;
            retry->deleteLater();
            startDetached(self->readInstance(instance, alterId, where), "members",
                          "companion avatars");
        });
        co_return;
    }
    if (!alter) {
        subtitle->setText(tr("%n server overrides", nullptr, 0));
        co_return;
    }
    subtitle->setText(
        tr("%n server overrides", nullptr, static_cast<int>(alter->serverOverrides.size())));
    const auto addRow = [this, inner, children](const QString& rowLabel, const std::string& link) {
        auto* row =
            new AvatarSourceRow(rowLabel, QString::fromStdString(link), false, children, m_cache);
        connect(row, &AvatarSourceRow::useRequested, this, [this](const QString& chosen) {
            if (m_onUse) m_onUse(chosen);
        });
        row->setProfileLink(m_profile, m_uploading);
        inner->addWidget(row);
    };
    addRow(label + tr(" default"), alter->defaultAvatarUrl);
    for (const CompanionAlterAvatars::ServerOverride& server : alter->serverOverrides) {
        auto* header = new QLabel(serverOverrideTitle(m_source.get(), server.serverId), children);
        header->setObjectName(QStringLiteral("serverOverrideHeader"));
        widgets::setTextStyle(header, shell::TextRole::BodyMedium);
        inner->addWidget(header);
        inner->addWidget(hint(server.avatarUrl.empty() ? tr("Add an avatar URL")
                                                       : QString::fromStdString(server.avatarUrl),
                              children));
        addRow(label + tr(" · server ") + QString::fromStdString(server.serverId),
               server.avatarUrl);
    }
    inner->addWidget(hint(tr("Server overrides apply to every channel in that server."), children));
}

}  // namespace tambrel::members::ui
