/*
 * Shows the member's own picture link and those of its companion-bot alters, and lets one be
 * chosen for the profile. The host calls refresh() with the current links; it adds a block for
 * each signed-in instance with a known alter id, and a detached read then fills the editor's form
 * of that alter. The rows are drawn from that form and write their edits straight back into it,
 * after which formChanged() updates the count and tells the host. Adding or removing an override
 * rebuilds the instance's rows through a queued call, because the clicked button is among the
 * widgets being deleted.
 */
#include "members/ui/connected_avatars_section.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QRegularExpressionValidator>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "images/image_download.h"
#include "images/remote_image_cache.h"
#include "images/ui/remote_image_view.h"
#include "widgets/copy_text_button.h"
#include "widgets/editor_app_bar.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

namespace {

using fronts::TallowquillInstanceId;

// Keeps ASCII digits and drops the rest, so "12 34-5" gives "12345". Text without digits gives an
// empty string, which companionAlterId() takes as no id.
std::string digitsOf(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

// The parent may be null, as in buildInstance(); the label must then be put under a widget later,
// which expandableBlock() does for a subtitle.
QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(label, shell::TextRole::BodySmall);
    return label;
}

}  // namespace

// Null by default. Without a source the section builds no instance blocks and shows just the
// member's own row.
const state::Provider<std::shared_ptr<CompanionAvatarSource>> companionAvatarSourceProvider{
    "companionAvatarSourceProvider",
    [](state::Ref&) { return std::shared_ptr<CompanionAvatarSource>(); }};

QString companionLabel(TallowquillInstanceId instance) {
    return instance == TallowquillInstanceId::MossVane ? QStringLiteral("Mossvane")
                                                       : QStringLiteral("Tallowquill");
}

// Tries the guild's name, then the id, then a text for a new row. A guild with an empty name falls
// through, so id "123" becomes "Server 123"; an override just added has no id yet and gets the
// last text.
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

// Collects the candidates in order of precedence: the id in the editor's form, the member's id for
// this instance, its single id, and last the source's match. The first with a digit in it wins and
// is returned as digits alone: a form holding "abc" and a stored "#42" give "42". No usable
// candidate gives nullopt.
std::optional<std::string> companionAlterId(const CompanionAvatarSource* source,
                                            TallowquillInstanceId instance,
                                            const graph::Member& member,
                                            const TallowquillAlterForm* form) {
    const std::vector<std::string> candidates = [&] {
        std::vector<std::string> out;
        if (form != nullptr) out.push_back(form->alterId);
        if (const std::string* id = member.tqAlterIds.find(fronts::nameOf(instance))) {
            out.push_back(*id);
        }
        // The single id counts for MossVane alone; used for the other instance it would name an
        // alter of the wrong bot.
        if (instance == TallowquillInstanceId::MossVane && member.tqAlterId) {
            out.push_back(*member.tqAlterId);
        }
        if (source != nullptr) {
            if (auto matched = source->matchedAlter(instance, member)) out.push_back(*matched);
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
                                 QWidget* parent, std::shared_ptr<images::RemoteImageCache> cache,
                                 std::optional<LinkField> field)
    : QWidget(parent), m_cache(std::move(cache)), m_own(ownAvatar), m_link(link.trimmed()) {
    // A row given a LinkField gets an editable link line with the copy button at its end. A row
    // without one shows the link as selectable text and has its copy button among the actions.
    // Exactly one of m_field and m_linkText is made, which is why later code tests them for null.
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
    // The label and the actions: side by side on a wide row, the actions under the label on a
    // narrow one (see resizeEvent).
    m_body = new QGridLayout();
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setHorizontalSpacing(8);
    m_body->setVerticalSpacing(4);
    line->addLayout(m_body, 1);
    m_label = new QLabel(label, this);
    m_label->setWordWrap(true);
    widgets::setTextStyle(m_label, shell::TextRole::BodyMedium);
    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("avatarSourceActions"));
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    // The button is made only where an upload can be written back, so a handler of uploadRequested
    // may count on the host having an upload function.
    if (field && field->editable && field->canUpload) {
        auto* upload = new QToolButton(m_actions);
        upload->setObjectName(QStringLiteral("uploadAvatar"));
        upload->setAutoRaise(true);
        upload->setIcon(widgets::icon(widgets::IconKind::AddPhoto,
                                      widgets::toQColor(widgets::currentThemeLook().accent), 18));
        upload->setToolTip(tr("Upload an image for %1").arg(label));
        upload->setAccessibleName(upload->toolTip());
        connect(upload, &QToolButton::clicked, this, [this] { emit uploadRequested(); });
        actions->addWidget(upload);
        m_upload = upload;
    }
    // An empty holder with a layout. replaceCopyButton() swaps the button inside it, so the place
    // in the row stays the same.
    m_copySlot = new QWidget(this);
    new QHBoxLayout(m_copySlot);
    m_copySlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_use = new QPushButton(m_actions);
    m_use->setObjectName(QStringLiteral("useForProfile"));
    widgets::setButtonRole(m_use, widgets::ButtonRole::Outlined);
    if (!field) actions->addWidget(m_copySlot);
    actions->addWidget(m_use);
    placeBody(true);
    column->addLayout(line);
    if (field) {
        // The link as the form holds it, with its own copy button at its end.
        auto* fieldLine = new QHBoxLayout();
        fieldLine->setSpacing(4);
        m_field = new QLineEdit(m_link, this);
        m_field->setObjectName(QStringLiteral("avatarSourceLink"));
        m_field->setPlaceholderText(tr("%1 avatar URL").arg(label));
        m_field->setAccessibleName(m_field->placeholderText());
        m_field->setEnabled(field->editable);
        fieldLine->addWidget(m_field, 1);
        fieldLine->addWidget(m_copySlot);
        column->addLayout(fieldLine);
        // textEdited comes from typing and not from setText(), so a link set by code emits no
        // linkEdited and cannot loop back into the form.
        connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
            setLink(text);
            emit linkEdited(text);
        });
    } else {
        m_linkText = new QLabel(this);
        m_linkText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_linkText->setWordWrap(true);
        widgets::setTextRole(m_linkText, widgets::TextColorRole::Secondary);
        widgets::setTextStyle(m_linkText, shell::TextRole::BodySmall);
        column->addWidget(m_linkText);
    }
    // The own row asks for an empty link: no profile link means the member's own avatar is used,
    // the same reading setProfileLink() has of an empty one.
    connect(m_use, &QPushButton::clicked, this,
            [this] { emit useRequested(m_own ? QString() : m_link); });
    // Must come last: it fills the copy slot, the link text or field, the preview and the use
    // button, all of which have to exist by now.
    setLink(link);
}

QString AvatarSourceRow::label() const { return m_label->text(); }

bool AvatarSourceRow::isNarrow() const { return !m_wide; }

// Both widgets leave the grid before they are placed again, as their cells differ: the actions
// stand at row 0, column 1 when wide and at row 1, column 0 when narrow. removeWidget() only takes
// them out of the layout; they live on.
void AvatarSourceRow::placeBody(bool wide) {
    m_wide = wide;
    m_body->removeWidget(m_label);
    m_body->removeWidget(m_actions);
    m_body->addWidget(m_label, 0, 0);
    if (wide) {
        m_body->addWidget(m_actions, 0, 1, Qt::AlignVCenter);
        m_body->setColumnStretch(0, 1);
    } else {
        m_body->addWidget(m_actions, 1, 0, Qt::AlignLeft);
    }
}

// The grid is changed only when the width crosses kWideRowWidth, not at each resize step.
void AvatarSourceRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = width() >= kWideRowWidth;
    if (wide != m_wide) placeBody(wide);
}

// The label is repeated in the placeholder, the tooltips and the accessible names, so they are
// renewed together. The copy button is made anew because its tooltip can carry the label too.
void AvatarSourceRow::setLabel(const QString& label) {
    if (m_label->text() == label) return;
    m_label->setText(label);
    if (m_field != nullptr) {
        m_field->setPlaceholderText(tr("%1 avatar URL").arg(label));
        m_field->setAccessibleName(m_field->placeholderText());
    }
    if (m_upload != nullptr) {
        m_upload->setToolTip(tr("Upload an image for %1").arg(label));
        m_upload->setAccessibleName(m_upload->toolTip());
    }
    replaceCopyButton();
}

// Takes a link from typing, an upload or a refresh. It does not work out m_selected or whether the
// use button is enabled; setProfileLink() has to follow for that.
void AvatarSourceRow::setLink(const QString& link) {
    const QString next = link.trimmed();
    // The constructor has already stored the link in m_link, so on the first call nothing seems to
    // have moved. The empty copy slot marks that call and lets the first drawing through.
    const bool moved = next != m_link || m_copySlot->layout()->count() == 0;
    m_link = next;
    if (m_linkText != nullptr) m_linkText->setText(m_link);
    // Compared after trimming: while the user types "abc " the field already matches "abc" and is
    // left alone. Writing it back would swallow the space and move the cursor.
    if (m_field != nullptr && m_field->text().trimmed() != m_link) m_field->setText(m_link);
    // An unchanged link stops here, which keeps the picture from being loaded again.
    if (!moved) return;
    replaceCopyButton();
    showPreview();
    refresh();
}

// The old button is deleted at once, which also takes it out of the layout. A button is added even
// for an empty link, only disabled, so after the first call the slot is never left empty.
void AvatarSourceRow::replaceCopyButton() {
    // The copy button copies a fixed text: a new link gets a new one.
    qDeleteAll(m_copySlot->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    widgets::CopyTextButton::Options options;
    options.tooltip =
        m_field != nullptr ? tr("Copy avatar URL") : tr("Copy %1 avatar URL").arg(m_label->text());
    options.copiedText = tr("Copied");
    auto* copy = new widgets::CopyTextButton(m_link, options, m_copySlot);
    copy->setObjectName(QStringLiteral("copyAvatarUrl"));
    copy->setEnabled(!m_link.isEmpty());
    m_copySlot->layout()->addWidget(copy);
}
// Builds the preview anew for the current link. Without a link or without an image cache the box
// shows the placeholder icon.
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
    // The view lies over the box as its child and fills it. Decoding at 128 for a box of 64 leaves
    // enough pixels for a screen with a pixel ratio of 2.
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
    // A child added to a parent already on screen stays hidden until it is shown.
    view->show();
    m_picture = view;
}

// The own row is selected when the profile link is empty, another row when its link equals it. A
// row with an empty link is never selected by an empty profile link, since only the own row reads
// that as a match. During an upload both buttons are disabled, and a row without a link cannot be
// used at all.
void AvatarSourceRow::setProfileLink(const QString& profileLink, bool uploading) {
    const QString profile = profileLink.trimmed();
    m_selected = m_own ? profile.isEmpty() : !m_link.isEmpty() && m_link == profile;
    m_use->setEnabled(!uploading && !m_link.isEmpty());
    if (m_upload != nullptr) m_upload->setEnabled(!uploading);
    refresh();
}

// Draws m_selected as it stands; setProfileLink() is what decides it.
void AvatarSourceRow::refresh() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_use->setText(m_selected ? tr("Selected") : tr("Use for profile"));
    m_use->setIcon(widgets::icon(m_selected ? widgets::IconKind::Check : widgets::IconKind::Person,
                                 widgets::toQColor(m_selected ? look.accent : look.textSecondary),
                                 16));
}

// ---- ServerOverrideHeader

ServerOverrideHeader::ServerOverrideHeader(const CompanionAvatarSource* source,
                                           const std::string& serverId,
                                           std::shared_ptr<images::RemoteImageCache> cache,
                                           QWidget* parent)
    : QWidget(parent), m_source(source), m_cache(std::move(cache)) {
    setObjectName(QStringLiteral("serverOverrideHeaderRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    m_iconSlot = new QWidget(this);
    m_iconSlot->setFixedSize(28, 28);
    line->addWidget(m_iconSlot);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("serverOverrideHeader"));
    widgets::setTextStyle(m_title, shell::TextRole::BodyMedium);
    line->addWidget(m_title, 1);
    // Needs the title and the icon slot made above.
    setServerId(serverId);
}

// Runs for each edit of the server id, so the title can go from "Server 12" to the guild's name
// while the user types.
void ServerOverrideHeader::setServerId(const std::string& serverId) {
    m_title->setText(serverOverrideTitle(m_source, serverId));
    const std::optional<CompanionGuild> guild =
        m_source != nullptr ? m_source->guild(serverId) : std::nullopt;
    const std::string icon = guild && guild->iconUrl ? *guild->iconUrl : std::string();
    // With the same icon already shown, the view is kept rather than loaded again at each key
    // press.
    if (icon == m_iconUrl && (m_icon != nullptr) == !icon.empty()) return;
    m_iconUrl = icon;
    delete m_icon;
    m_icon = nullptr;
    m_iconSlot->setVisible(!icon.empty() && m_cache);
    if (icon.empty() || !m_cache) return;
    auto* view =
        new images::ui::RemoteImageView(m_cache, icon, images::browserImageHeaders(), m_iconSlot);
    view->setObjectName(QStringLiteral("serverIcon"));
    // Twice the shown 28, for screens with a pixel ratio of 2.
    view->setDecodeWidth(56);
    view->setGeometry(0, 0, 28, 28);
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    view->setErrorView([muted](QWidget* parent) -> QWidget* {
        auto* fallback = new QLabel(parent);
        fallback->setObjectName(QStringLiteral("serverIconFallback"));
        fallback->setAlignment(Qt::AlignCenter);
        fallback->setPixmap(widgets::iconPixmap(widgets::IconKind::ServerRack, muted, 20,
                                                fallback->devicePixelRatioF()));
        return fallback;
    });
    view->setMask(QRegion(0, 0, 28, 28, QRegion::Ellipse));
    view->show();
    m_icon = view;
}

// ---- ConnectedAvatarsSection

ConnectedAvatarsSection::ConnectedAvatarsSection(std::shared_ptr<CompanionAvatarSource> source,
                                                 graph::Member member, ConnectedAvatarsHost host,
                                                 QWidget* parent,
                                                 std::shared_ptr<images::RemoteImageCache> cache)
    : QWidget(parent),
      m_source(std::move(source)),
      m_cache(std::move(cache)),
      m_member(std::move(member)),
      m_host(std::move(host)) {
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
    // Made without a LinkField, so this link is read-only here; a new value arrives through
    // refresh(). It stays the first item of m_rows, and the instance blocks are inserted after it.
    m_own =
        new AvatarSourceRow(m_member.pkId && !m_member.pkId->empty() ? tr("PluralKit / profile URL")
                                                                     : tr("Profile URL"),
                            {}, true, this, m_cache);
    connect(m_own, &AvatarSourceRow::useRequested, this, [this](const QString& link) {
        if (m_host.onUse) m_host.onUse(link);
    });
    m_rows->addWidget(m_own);
    // Needs m_rows and m_own, and may already start the reads of the companion alters.
    refresh(m_member.avatarUrl.value_or(""), m_member.profileAvatarUrl.value_or(""), false);
}

// Tests isHidden() and not isVisible(): a row in a folded block is not hidden itself and still
// counts, while isVisible() would be false for it because of its parent.
std::vector<AvatarSourceRow*> ConnectedAvatarsSection::rows() const {
    std::vector<AvatarSourceRow*> out;
    for (AvatarSourceRow* row : findChildren<AvatarSourceRow*>()) {
        if (!row->isHidden()) out.push_back(row);
    }
    return out;
}

void ConnectedAvatarsSection::refresh(const std::string& avatarUrl,
                                      const std::string& profileAvatarUrl, bool uploading) {
    // Stored before anything else because rows made later, when a read ends, take both values from
    // here in addRow().
    m_profile = QString::fromStdString(profileAvatarUrl);
    m_uploading = uploading;
    addMissingInstances();
    const QString own = QString::fromStdString(avatarUrl).trimmed();
    // The link goes in before the loop below: setProfileLink() decides from the row's link whether
    // it can be used.
    if (own != m_own->link()) m_own->setLink(own);
    m_own->setVisible(!own.isEmpty());
    for (AvatarSourceRow* row : findChildren<AvatarSourceRow*>()) {
        row->setProfileLink(m_profile, m_uploading);
    }
    // Nothing to choose from: no block at all.
    setVisible(!own.isEmpty() || !m_blocks.empty());
}

namespace {

// The shown text of a header part: the label itself, or the first label inside it.
QString shownText(QWidget* part) {
    if (auto* label = qobject_cast<QLabel*>(part)) return label->text();
    auto* inner = part->findChild<QLabel*>();
    return inner != nullptr ? inner->text() : QString();
}

// Keeps a block header's accessible name (its title and subtitle joined by " · ") and its hint
// ("Collapse" or "Expand") in step with what it shows. The texts change after the block is
// built (a server's name arrives, a read ends), so they are read again whenever the header's
// layout is asked to follow a child's new text, and when it is shown or toggled.
class HeaderDescription final : public QObject {
public:
    HeaderDescription(QToolButton* header, QWidget* title, QLabel* subtitle)
        : QObject(header), m_header(header), m_title(title), m_subtitle(subtitle) {
        // Watching the header catches the layout requests that its child labels cause when their
        // text changes. The object is the header's child and goes away with it.
        header->installEventFilter(this);
        connect(header, &QToolButton::toggled, this, [this] { describe(); });
        describe();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_header &&
            (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
            describe();
        }
        // The base class returns false, so the header still handles the event itself.
        return QObject::eventFilter(watched, event);
    }

private:
    void describe() {
        QStringList parts;
        // Empty parts are skipped to avoid a stray separator. "Mossvane" with "2 server overrides"
        // gives "Mossvane · 2 server overrides"; without a subtitle the name is "Mossvane" alone.
        for (const QString& text : {shownText(m_title), shownText(m_subtitle)}) {
            if (!text.isEmpty()) parts << text;
        }
        m_header->setAccessibleName(parts.join(QStringLiteral(" · ")));
        // Names what the next click does. The checked state has already changed when toggled is
        // emitted, so this reads the new one.
        m_header->setAccessibleDescription(m_header->isChecked()
                                               ? ConnectedAvatarsSection::tr("Collapse")
                                               : ConnectedAvatarsSection::tr("Expand"));
    }

    QToolButton* m_header;
    QWidget* m_title;
    QLabel* m_subtitle;
};

// A block whose header opens and closes its children.
QWidget* expandableBlock(const QString& key, QWidget* title, QLabel* subtitle, QWidget* children,
                         bool open, QWidget* parent) {
    // Title, subtitle and children are put under the block below, so callers may make them without
    // a parent and need not delete them.
    auto* block = new QWidget(parent);
    block->setObjectName(key);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(2);
    auto* header = new QToolButton(block);
    header->setObjectName(QStringLiteral("blockHeader"));
    header->setAutoRaise(true);
    header->setCheckable(true);
    header->setChecked(open);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(4, 4, 4, 4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    title->setParent(header);
    subtitle->setParent(header);
    // The labels lie on top of the button. Without this they would take the clicks meant for it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    headerLine->addLayout(texts, 1);
    auto* chevron = new QLabel(header);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    const auto showChevron = [chevron, muted](bool expanded) {
        chevron->setPixmap(widgets::iconPixmap(
            expanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore, muted, 18,
            chevron->devicePixelRatioF()));
    };
    showChevron(open);
    headerLine->addWidget(chevron);
    // A tool button's size hint follows its own text and icon and not a layout placed inside it,
    // so the height of the two text lines has to be set by hand.
    header->setMinimumHeight(headerLine->sizeHint().height());
    column->addWidget(header);
    children->setParent(block);
    children->setVisible(open);
    column->addWidget(children);
    // The block is the context of the connection, which therefore ends together with the widgets
    // the handler uses.
    QObject::connect(header, &QToolButton::toggled, block, [children, showChevron](bool expanded) {
        children->setVisible(expanded);
        showChevron(expanded);
    });
    // Made after the texts and the checked state are in place, since it reads both at once. The
    // header owns it.
    new HeaderDescription(header, title, subtitle);
    return block;
}

}  // namespace

// Runs at each refresh. An instance that has its block is skipped, and one without an alter id
// leaves no entry in m_blocks, so it is tried again next time.
void ConnectedAvatarsSection::addMissingInstances() {
    // Custom fronts have no companion-bot alters.
    if (!m_source || m_member.kind == graph::MemberKind::CustomFront) return;
    for (const TallowquillInstanceId instance :
         {TallowquillInstanceId::MossVane, TallowquillInstanceId::Upstream}) {
        if (m_blocks.count(instance) > 0 || !m_source->signedIn(instance)) continue;
        // An alter id can come later: typed into the companion section, or found by the
        // instance's matcher once its alters are listed.
        const TallowquillAlterForm* form =
            m_host.existingForm ? m_host.existingForm(instance) : nullptr;
        if (const auto alterId = companionAlterId(m_source.get(), instance, m_member, form)) {
            buildInstance(instance, *alterId);
        }
    }
}

// The entry in m_blocks is made first, and from then on addMissingInstances() leaves the instance
// alone, even while its read is still running or has failed.
void ConnectedAvatarsSection::buildInstance(TallowquillInstanceId instance,
                                            const std::string& alterId) {
    InstanceBlock& entry = m_blocks[instance];
    entry.alterId = alterId;
    auto* title = new QLabel(companionLabel(instance));
    title->setObjectName(QStringLiteral("instanceTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    entry.subtitle = hint(tr("Loading avatars…"), nullptr);
    entry.subtitle->setObjectName(QStringLiteral("instanceSubtitle"));
    entry.children = new QWidget();
    entry.children->setObjectName(QStringLiteral("instanceChildren"));
    auto* inner = new QVBoxLayout(entry.children);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(0);
    entry.block = expandableBlock(
        QStringLiteral("avatar-source-") + QString::fromLatin1(fronts::nameOf(instance).data()),
        title, entry.subtitle, entry.children, true, this);
    // Mossvane's block comes before Tallowquill's whichever appeared first.
    int at = 1;
    // Index 0 is the own row. If Mossvane's block exists when Tallowquill's is added, the index
    // becomes 2; if Mossvane's comes second it goes in at 1 and pushes the other down.
    for (const auto& [other, block] : m_blocks) {
        if (other != instance && block.block != nullptr &&
            other == TallowquillInstanceId::MossVane) {
            ++at;
        }
    }
    m_rows->insertWidget(at, entry.block);
    // The read runs on its own, and the block shows its loading text meanwhile. The widgets it
    // writes to must therefore be in place before it starts.
    startDetached(readInstance(instance, alterId), "members", "companion avatars");
}

// Ends in one of three ways: a failure leaves a retry button, a missing alter leaves a count of
// zero and no rows, and a found one fills the form and draws it. The id is taken by value because
// the coroutine can outlive the caller's string.
QCoro::Task<void> ConnectedAvatarsSection::readInstance(TallowquillInstanceId instance,
                                                        std::string alterId) {
    QPointer<ConnectedAvatarsSection> self(this);
    // A retry reads again: the block says so until the answer comes.
    m_blocks[instance].subtitle->setText(tr("Loading avatars…"));
    std::optional<LoadedAlter> alter;
    bool failed = false;
    try {
        auto reading = m_source->readAlter(instance, alterId);
        alter = co_await std::move(reading);
    } catch (const std::exception& error) {
        log("members", std::string("companion avatars could not be read: ") + error.what());
        failed = true;
    }
    // The section may have been closed during the wait, so no member may be touched before this
    // test. The catch block above keeps to locals for the same reason.
    if (!self) co_return;
    InstanceBlock& entry = m_blocks[instance];
    auto* inner = qobject_cast<QVBoxLayout*>(entry.children->layout());
    const QString label = companionLabel(instance);
    if (failed) {
        entry.subtitle->setText(
            tr("%1 avatars couldn't be loaded; nothing was changed. Retry below.").arg(label));
        auto* retry = new QPushButton(tr("Retry loading %1 avatars").arg(label), entry.children);
        retry->setObjectName(QStringLiteral("retryCompanionAvatars"));
        retry->setIcon(widgets::icon(widgets::IconKind::Restart,
                                     widgets::toQColor(widgets::currentThemeLook().accent), 16));
        widgets::setButtonRole(retry, widgets::ButtonRole::Text);
        inner->addWidget(retry);
        connect(retry, &QPushButton::clicked, this, [this, instance, alterId, retry] {
            // Deleted later, not here: this runs inside the button's own clicked signal.
            retry->deleteLater();
            startDetached(readInstance(instance, alterId), "members", "companion avatars");
        });
        co_return;
    }
    if (!alter) {
        entry.subtitle->setText(tr("%n server overrides", nullptr, 0));
        co_return;
    }
    // The editor's form of the alter holds what the rows edit; it fills from the alter only the
    // first time, so edits made elsewhere in the editor stay.
    TallowquillAlterForm& form = m_host.formFor(instance, m_source->noteKey(instance));
    // A form not yet loaded gets the id that was read, which may have come from the source's match
    // and not from the form. A loaded form keeps the id it holds.
    if (!form.loaded) form.alterId = alterId;
    form.loadFrom(*alter);
    showForm(instance);
}

// The parent must already have a layout, as the row is added to it. The row gets the profile link
// and the uploading state at once, so it is right without waiting for the next refresh().
AvatarSourceRow* ConnectedAvatarsSection::addRow(const QString& label, const std::string& link,
                                                 QWidget* parent,
                                                 std::optional<AvatarSourceRow::LinkField> field) {
    auto* row =
        new AvatarSourceRow(label, QString::fromStdString(link), false, parent, m_cache, field);
    connect(row, &AvatarSourceRow::useRequested, this, [this](const QString& chosen) {
        if (m_host.onUse) m_host.onUse(chosen);
    });
    row->setProfileLink(m_profile, m_uploading);
    parent->layout()->addWidget(row);
    return row;
}

// The form must be written before this call: the count is read from it, and the host is told
// afterwards, when form and subtitle agree.
void ConnectedAvatarsSection::formChanged(TallowquillInstanceId instance) {
    const TallowquillAlterForm& form = m_host.formFor(instance, m_source->noteKey(instance));
    m_blocks[instance].subtitle->setText(
        tr("%n server overrides", nullptr, static_cast<int>(form.avatarRows.size())));
    if (m_host.onChanged) m_host.onChanged();
}

// Draws the block's rows from the form, from scratch. The old ones are deleted at once, so this
// must not be called directly from a signal of a widget inside the block; the add and remove
// buttons queue it instead.
void ConnectedAvatarsSection::showForm(TallowquillInstanceId instance) {
    InstanceBlock& entry = m_blocks[instance];
    qDeleteAll(entry.children->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    TallowquillAlterForm& form = m_host.formFor(instance, m_source->noteKey(instance));
    const bool editable = m_source->canWrite(instance);
    const QString label = companionLabel(instance);
    entry.subtitle->setText(
        tr("%n server overrides", nullptr, static_cast<int>(form.avatarRows.size())));
    QPointer<ConnectedAvatarsSection> self(this);
    // The link can be edited only where the source may write to the instance, and the upload
    // button also needs the host to offer uploads.
    AvatarSourceRow* defaultRow =
        addRow(label + tr(" default"), form.avatarUrl, entry.children,
               AvatarSourceRow::LinkField{editable, static_cast<bool>(m_host.upload)});
    connect(defaultRow, &AvatarSourceRow::linkEdited, this, [this, instance](const QString& link) {
        m_host.formFor(instance, m_source->noteKey(instance)).avatarUrl = toUtf8(link);
        formChanged(instance);
    });
    connect(
        defaultRow, &AvatarSourceRow::uploadRequested, this,
        [this, self, instance, defaultRow, label] {
            // An upload can end after the section or the row is gone, so both are held weakly. The
            // link belongs to the form, so it is written there even if the row no longer exists.
            QPointer<AvatarSourceRow> row(defaultRow);
            m_host.upload(label + tr(" default"), [self, instance, row](const std::string& url) {
                if (!self) return;
                self->m_host.formFor(instance, self->m_source->noteKey(instance)).avatarUrl = url;
                // Setting the link by code emits no linkEdited, which is why the form is written
                // separately.
                if (row) row->setLink(QString::fromStdString(url));
                self->formChanged(instance);
            });
        });
    for (size_t i = 0; i < form.avatarRows.size(); ++i) {
        addServerOverride(instance, i, entry.children);
    }
    if (editable) {
        auto* add = new QPushButton(tr("Add server avatar"), entry.children);
        add->setObjectName(QStringLiteral("addServerAvatar"));
        add->setIcon(widgets::icon(widgets::IconKind::Add,
                                   widgets::toQColor(widgets::currentThemeLook().accent), 16));
        widgets::setButtonRole(add, widgets::ButtonRole::Text);
        entry.children->layout()->addWidget(add);
        connect(add, &QPushButton::clicked, this, [this, instance] {
            // The new override starts with an empty id and link. The queued rebuild below is
            // dropped if the section is destroyed first.
            m_host.formFor(instance, m_source->noteKey(instance)).avatarRows.emplace_back();
            // Rebuilt after the click has returned: the button is one of the children.
            QMetaObject::invokeMethod(
                this,
                [this, instance] {
                    showForm(instance);
                    formChanged(instance);
                },
                Qt::QueuedConnection);
        });
    }
    entry.children->layout()->addWidget(
        hint(tr("Server overrides apply to every channel in that server."), entry.children));
    // The block is often on screen by now, and children added then need showing. Only direct
    // children are shown: the folded body of an override lies deeper and has to stay hidden.
    for (QWidget* child :
         entry.children->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->show();
    }
}

// Builds the folded block of one override. Its handlers know the override by index, so the indexes
// hold only until one is removed; showForm() then builds all blocks again with new ones.
void ConnectedAvatarsSection::addServerOverride(TallowquillInstanceId instance, size_t index,
                                                QWidget* parent) {
    const TallowquillAlterForm& form = m_host.formFor(instance, m_source->noteKey(instance));
    const ServerValueRow& server = form.avatarRows[index];
    const bool editable = m_source->canWrite(instance);
    const QString label = companionLabel(instance);
    // The header keeps a plain pointer to the source, which the section's shared pointer keeps
    // alive.
    auto* title = new ServerOverrideHeader(m_source.get(), server.serverId, m_cache);
    // At most two lines of the link: a long one is cut rather than widening the editor.
    auto* subtitle = new widgets::ElidedLabel(QString(), 2);
    subtitle->setObjectName(QStringLiteral("serverOverrideSubtitle"));
    widgets::setTextRole(subtitle, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(subtitle, shell::TextRole::BodySmall);
    const auto showSubtitle = [subtitle](const std::string& link) {
        subtitle->setText(link.empty() ? tr("Add an avatar URL") : QString::fromStdString(link));
    };
    showSubtitle(server.value);
    auto* children = new QWidget();
    auto* inner = new QVBoxLayout(children);
    inner->setContentsMargins(0, 4, 0, 4);
    inner->setSpacing(0);
    auto* serverId = new QLineEdit(QString::fromStdString(server.serverId), children);
    serverId->setObjectName(QStringLiteral("serverOverrideId"));
    serverId->setPlaceholderText(tr("Discord server ID"));
    serverId->setAccessibleName(serverId->placeholderText());
    serverId->setInputMethodHints(Qt::ImhDigitsOnly);
    // The input hint only suggests a keyboard; the validator is what refuses other characters. It
    // accepts empty text, which is how a new override starts.
    serverId->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), serverId));
    serverId->setEnabled(editable);
    inner->addWidget(serverId);
    inner->addSpacing(8);
    AvatarSourceRow* row =
        addRow(label + tr(" · server ") + QString::fromStdString(server.serverId), server.value,
               children, AvatarSourceRow::LinkField{editable, static_cast<bool>(m_host.upload)});
    connect(serverId, &QLineEdit::textEdited, this,
            [this, instance, index, title, row, label](const QString& text) {
                TallowquillAlterForm& f = m_host.formFor(instance, m_source->noteKey(instance));
                // The override may already be gone while its widgets wait for the queued rebuild.
                if (index >= f.avatarRows.size()) return;
                f.avatarRows[index].serverId = toUtf8(text);
                title->setServerId(f.avatarRows[index].serverId);
                row->setLabel(label + tr(" · server ") + text);
                formChanged(instance);
            });
    // The one way a link reaches the form, for typing and uploads alike, so form, subtitle and
    // count change together.
    const auto writeLink = [this, instance, index, showSubtitle](const std::string& link) {
        TallowquillAlterForm& f = m_host.formFor(instance, m_source->noteKey(instance));
        if (index >= f.avatarRows.size()) return;
        f.avatarRows[index].value = link;
        showSubtitle(link);
        formChanged(instance);
    };
    connect(row, &AvatarSourceRow::linkEdited, this,
            [writeLink](const QString& link) { writeLink(toUtf8(link)); });
    QPointer<ConnectedAvatarsSection> self(this);
    connect(row, &AvatarSourceRow::uploadRequested, this, [this, self, row, writeLink] {
        QPointer<AvatarSourceRow> target(row);
        m_host.upload(row->label(), [self, target, writeLink](const std::string& url) {
            // Unlike the default row, a missing row ends this: its index may by now stand for
            // another override, and the link would land on the wrong server.
            if (!self || !target) return;
            target->setLink(QString::fromStdString(url));
            writeLink(url);
        });
    });
    if (editable) {
        auto* remove = new QPushButton(tr("Remove override"), children);
        remove->setObjectName(QStringLiteral("removeServerOverride"));
        remove->setIcon(widgets::icon(widgets::IconKind::Delete,
                                      widgets::toQColor(widgets::currentThemeLook().danger), 16));
        widgets::setButtonRole(remove, widgets::ButtonRole::Text);
        inner->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this, instance, index] {
            TallowquillAlterForm& f = m_host.formFor(instance, m_source->noteKey(instance));
            if (index < f.avatarRows.size()) {
                // The later overrides move down: after removing index 1 of three, the old index 2
                // is 1. The blocks still hold the old numbers until the rebuild queued below.
                f.avatarRows.erase(f.avatarRows.begin() + static_cast<ptrdiff_t>(index));
            }
            QMetaObject::invokeMethod(
                this,
                [this, instance] {
                    showForm(instance);
                    formChanged(instance);
                },
                Qt::QueuedConnection);
        });
    }
    QString key = QStringLiteral("avatar-source-%1-server-%2")
                      .arg(QString::fromLatin1(fronts::nameOf(instance).data()))
                      .arg(index);
    // Overrides start folded, and since each rebuild makes them anew, adding or removing one folds
    // them all again. The number in the key is the current index, not the server id.
    parent->layout()->addWidget(expandableBlock(key, title, subtitle, children, false, parent));
}

}  // namespace tambrel::members::ui
