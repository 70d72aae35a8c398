#include "members/ui/system_profile_header.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "widgets/banner_avatar_header.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

PictureButton::PictureButton(QSize size, bool round, QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_round(round) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);  // the ring follows the pointer
    if (round) {
        setFixedSize(size);
    } else {
        setFixedHeight(size.height());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void PictureButton::setPicture(const QByteArray& bytes) {
    QPixmap picture;
    if (!bytes.isEmpty()) (void)picture.loadFromData(bytes);
    m_picture = picture;
    update();
}

void PictureButton::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    if (m_round) {
        shape.addEllipse(QRectF(rect()));
    } else {
        shape.addRoundedRect(QRectF(rect()), 12, 12);
    }
    p.setClipPath(shape);
    if (m_picture.isNull()) {
        p.fillRect(rect(), QColor::fromRgba(look.surfaceHigh));
        const int side = m_round ? 32 : 24;
        const QPixmap pencil =
            widgets::iconPixmap(widgets::IconKind::Edit, QColor::fromRgba(look.textSecondary), side,
                                devicePixelRatioF());
        p.drawPixmap(QRect(QPoint(0, 0), QSize(side, side))
                         .translated(rect().center() - QPoint(side / 2, side / 2)),
                     pencil);
    } else {
        // Cropped to fill, as a cover picture.
        const QSize scaled = m_picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                           scaled);
        p.drawPixmap(target, m_picture);
    }
    p.setClipping(false);
    if (hasFocus() || underMouse()) {
        p.setPen(QPen(QColor::fromRgba(look.accent), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    } else {
        p.setPen(QPen(QColor::fromRgba(look.border), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
}

SystemProfileHeader::SystemProfileHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("systemProfileHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_banner = new PictureButton(QSize(320, 96), false);
    m_banner->setObjectName(QStringLiteral("systemHeaderBanner"));
    m_banner->setAccessibleName(tr("Change system banner image"));
    m_banner->setToolTip(tr("Change system banner image"));
    m_avatar = new PictureButton(QSize(112, 112), true);
    m_avatar->setObjectName(QStringLiteral("systemHeaderAvatar"));
    m_avatar->setAccessibleName(tr("Change system profile image"));
    m_avatar->setToolTip(tr("Change system profile image"));
    connect(m_banner, &QAbstractButton::clicked, this, [this] { emit bannerPickRequested(); });
    connect(m_avatar, &QAbstractButton::clicked, this, [this] { emit avatarPickRequested(); });
    // The name and pronouns follow the fields as they are typed, so they stand outside the
    // shared header, which takes fixed texts.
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
}

void SystemProfileHeader::setPictures(const QByteArray& banner, const QByteArray& avatar) {
    m_banner->setPicture(banner);
    m_avatar->setPicture(avatar);
}

void SystemProfileHeader::setTexts(const QString& name, const QString& pronouns,
                                   shell::Argb nameColor) {
    m_name->setText(name);
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(widgets::cssColor(nameColor)));
    m_name->setVisible(!name.isEmpty());
    m_pronouns->setText(pronouns);
    m_pronouns->setVisible(!pronouns.isEmpty());
}

}  // namespace tambrel::members::ui
