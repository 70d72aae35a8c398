/*
 * Paints and lays out the head of the profile editor. Image bytes are decoded once, when set, and
 * both picture widgets then paint their pixmap through one routine that varies by clip shape,
 * pencil and highlight. Presses on the banner's corner button and on the avatar leave as signals;
 * the new bytes have to come back through setPictures(). The icon and the name's style sheet hold
 * fixed colours, so a change of look makes them again.
 */
#include "members/ui/system_profile_header.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "shell/theme_editor.h"
#include "widgets/banner_avatar_header.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

namespace {

constexpr int kBannerHeight = 96;
constexpr int kAvatarSide = 112;
// What body text needs against what it stands on; the headline would do with 3:1, but its
// anti-aliased edges read lighter than the colour itself.
constexpr double kNameContrast = 4.5;

// The result of loadFromData() can be dropped: on failure the pixmap stays null, which painting
// and hasPicture() read as no picture. Bad bytes therefore replace an earlier picture with the
// plain area.
QPixmap decoded(const QByteArray& bytes) {
    QPixmap picture;
    if (!bytes.isEmpty()) (void)picture.loadFromData(bytes);
    return picture;
}

// The picture cropped to fill `shape`, or the plain area with a pencil; then its outline.
void paintPicture(QWidget& on, const QPixmap& picture, const QPainterPath& shape, bool withPencil,
                  bool highlighted) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter p(&on);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The fill and the picture are both drawn as rectangles; this clip alone gives them the
    // rounded or circular form.
    p.setClipPath(shape);
    const QRect area = on.rect();
    if (picture.isNull()) {
        p.fillRect(area, QColor::fromRgba(look.surfaceHigh));
        if (withPencil) {
            constexpr int side = 32;
            // On the 112 px avatar the centre is (55, 55), so the 32 px pencil starts at (39, 39).
            p.drawPixmap(
                QRect(area.center() - QPoint(side / 2, side / 2), QSize(side, side)),
                widgets::iconPixmap(widgets::IconKind::Edit, QColor::fromRgba(look.textSecondary),
                                    side, on.devicePixelRatioF()));
        }
    } else {
        // Scales until both sides cover the area, then centres the result so the excess falls
        // outside. A 400x200 picture on a 112x112 area becomes 224x112 and is drawn from x = (112
        // - 224) / 2 = -56, losing 56 px on the left and on the right.
        const QSize scaled = picture.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        p.drawPixmap(QRect(QPoint((area.width() - scaled.width()) / 2,
                                  (area.height() - scaled.height()) / 2),
                           scaled),
                     picture);
    }
    // The pen straddles the path, so with the clip still on, the outer half of the outline would
    // be cut away.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(highlighted ? QPen(QColor::fromRgba(look.accent), 2)
                         : QPen(QColor::fromRgba(look.border), 1));
    p.drawPath(shape);
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {}

void PictureView::setPicture(const QByteArray& bytes) {
    m_picture = decoded(bytes);
    update();
}

// Places the corner by its present width, so give it its final size first: a 36 px button in a 300
// px view goes to x = 300 - 36 - 8 = 256. resizeEvent() repeats the sum when the view's width
// changes.
void PictureView::setCornerWidget(QWidget* corner) {
    m_corner = corner;
    corner->setParent(this);
    corner->move(width() - corner->width() - 8, 8);
}

void PictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_corner != nullptr) m_corner->move(width() - m_corner->width() - 8, 8);
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainterPath shape;
    // The half pixel inset keeps the 1 px outline inside the widget and on whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    paintPicture(*this, m_picture, shape, false, false);
}

PictureButton::PictureButton(int side, QWidget* parent) : QAbstractButton(parent), m_side(side) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Its focus shows in its own ring: the window's ring leaves it alone.
    widgets::drawsOwnFocusRing(this);
    setAttribute(Qt::WA_Hover);  // the ring follows the pointer
    setFixedSize(side, side);
}

void PictureButton::setPicture(const QByteArray& bytes) {
    m_picture = decoded(bytes);
    update();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainterPath shape;
    // The ring is 2 px wide when highlighted and reaches 1 px beyond the path, hence the inset of
    // 1.
    shape.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    paintPicture(*this, m_picture, shape, true, hasFocus() || underMouse());
}

SystemProfileHeader::SystemProfileHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("systemProfileHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_banner = new PictureView();
    m_banner->setObjectName(QStringLiteral("systemHeaderBannerPicture"));
    m_banner->setFixedHeight(kBannerHeight);
    m_banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The banner changes from a button in its corner: the avatar covers its lower left, so the
    // whole banner as a button would lie under the avatar's.
    m_bannerButton = new QToolButton(m_banner);
    m_bannerButton->setObjectName(QStringLiteral("systemHeaderBanner"));
    m_bannerButton->setAccessibleName(tr("Change system banner image"));
    m_bannerButton->setToolTip(tr("Change system banner image"));
    m_bannerButton->setCursor(Qt::PointingHandCursor);
    m_bannerButton->setFixedSize(36, 36);
    widgets::setButtonRole(m_bannerButton, widgets::ButtonRole::Icon);
    m_banner->setCornerWidget(m_bannerButton);
    m_avatar = new PictureButton(kAvatarSide);
    m_avatar->setObjectName(QStringLiteral("systemHeaderAvatar"));
    m_avatar->setAccessibleName(tr("Change system profile image"));
    m_avatar->setToolTip(tr("Change system profile image"));
    connect(m_bannerButton, &QToolButton::clicked, this, [this] { emit bannerPickRequested(); });
    connect(m_avatar, &QAbstractButton::clicked, this, [this] { emit avatarPickRequested(); });
    // The name and pronouns follow the fields as they are typed, so they stand below the shared
    // header, which takes fixed texts.
    column->addWidget(new widgets::BannerAvatarHeader(m_banner, m_avatar, {}, {}));
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("systemHeaderName"));
    m_name->setWordWrap(true);
    widgets::setTextStyle(m_name, shell::TextRole::HeadlineSmall);
    column->addWidget(m_name);
    m_pronouns = new QLabel(this);
    m_pronouns->setObjectName(QStringLiteral("systemHeaderPronouns"));
    widgets::setTextRole(m_pronouns, widgets::TextColorRole::Secondary);
    column->addWidget(m_pronouns);
    m_name->hide();
    m_pronouns->hide();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { restyle(); });
    // Reads the corner button and the name label, so it must come after both are made.
    restyle();
}

void SystemProfileHeader::setPictures(const QByteArray& banner, const QByteArray& avatar) {
    m_banner->setPicture(banner);
    m_avatar->setPicture(avatar);
}

// The wanted colour is stored first, since colorName() reads it here and again when the look
// changes. An empty text hides its label, so no blank line is left under the avatar.
void SystemProfileHeader::setTexts(const QString& name, const QString& pronouns,
                                   shell::Argb nameColor) {
    m_nameColor = nameColor;
    m_name->setText(name);
    colorName();
    m_name->setVisible(!name.isEmpty());
    m_pronouns->setText(pronouns);
    m_pronouns->setVisible(!pronouns.isEmpty());
}

void SystemProfileHeader::restyle() {
    m_bannerButton->setIcon(widgets::icon(
        widgets::IconKind::Edit, QColor::fromRgba(widgets::currentThemeLook().textPrimary), 20));
    colorName();
}

// A contrast of exactly 4.5 keeps the wanted colour, while 4.4 falls back to the primary text
// colour. The fallback leaves m_nameColor as it was, so a later look with enough contrast brings
// the wanted colour back.
void SystemProfileHeader::colorName() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const shell::Argb ink = shell::contrastRatio(m_nameColor, look.background) >= kNameContrast
                                ? m_nameColor
                                : look.textPrimary;
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(widgets::cssColor(ink)));
}

}  // namespace tambrel::members::ui
