/*
 * Shows one picture with a button to choose and a button to remove it, and keeps the remove button
 * in step with two flags: whether a picture was decoded and whether edits are allowed. Clicks only
 * go out as signals; the preview changes when the owner calls setPicture.
 */
#include "members/ui/member_image_slot.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "widgets/look.h"

namespace tambrel::members::ui {

MemberImageSlot::MemberImageSlot(const QString& title, int height, double aspect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("memberImageSlot"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    auto* heading = new QLabel(title, this);
    widgets::setTextRole(heading, widgets::TextColorRole::Secondary);
    column->addWidget(heading);
    auto* row = new QHBoxLayout();
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("imageSlotPreview"));
    // Height 90 with aspect 16/9 gives a width of 160. The size is fixed here because setPicture
    // scales to it, before any layout has run.
    m_preview->setFixedSize(static_cast<int>(std::lround(height * aspect)), height);
    m_preview->setAlignment(Qt::AlignCenter);
    widgets::setSurfaceRole(m_preview, widgets::SurfaceRole::Card);
    row->addWidget(m_preview);
    auto* buttons = new QVBoxLayout();
    m_pick = new QPushButton(tr("Choose image…"), this);
    m_pick->setObjectName(QStringLiteral("imageSlotPick"));
    m_remove = new QPushButton(tr("Remove image"), this);
    m_remove->setObjectName(QStringLiteral("imageSlotRemove"));
    widgets::setButtonRole(m_remove, widgets::ButtonRole::Text);
    buttons->addWidget(m_pick);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    row->addStretch(1);
    column->addLayout(row);
    connect(m_pick, &QPushButton::clicked, this, &MemberImageSlot::pickRequested);
    connect(m_remove, &QPushButton::clicked, this, &MemberImageSlot::removeRequested);
    // Comes last because it uses the preview and the remove button.
    setPicture({});
}

void MemberImageSlot::setPicture(const QByteArray& bytes) {
    QPixmap picture;
    m_hasPicture = !bytes.isEmpty() && picture.loadFromData(bytes);
    if (m_hasPicture) {
        // Scaling fills both sides and the centred label crops the excess: a 400 x 400 picture in
        // a 160 x 90 preview becomes 160 x 160 and loses 35 pixels above and below.
        m_preview->setPixmap(picture.scaled(m_preview->size(), Qt::KeepAspectRatioByExpanding,
                                            Qt::SmoothTransformation));
    } else {
        m_preview->setPixmap({});
        m_preview->setText(tr("No image"));
    }
    // The same condition as in setEnabledForEdits, so the two may be called in either order.
    m_remove->setEnabled(m_enabled && m_hasPicture);
}

void MemberImageSlot::setEnabledForEdits(bool enabled) {
    m_enabled = enabled;
    m_pick->setEnabled(enabled);
    m_remove->setEnabled(enabled && m_hasPicture);
}

}  // namespace tambrel::members::ui
