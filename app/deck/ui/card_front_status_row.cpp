/*
 * Builds the row once, in the constructor, from a status snapshot: a left pill, a stretch, then at
 * most one item on the right. There is no setter, so a changed status or a later `now` needs a new
 * row.
 */
#include "deck/ui/card_front_status_row.h"

#include <QtWidgets/QHBoxLayout>

#include "deck/ui/relative_age.h"
#include "deck/ui/status_pill.h"
#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

CardFrontStatusRow::CardFrontStatusRow(const CardFrontStatus& status, graph::Instant now,
                                       QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(22);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (status.frontingNow) {
        m_left = new StatusPill(tr("FRONTING"), PillColor::Live, this);
    } else if (!status.lastFronted) {
        m_left = new StatusPill(tr("Never"), PillColor::Muted, this);
    } else {
        // Dereferencing is sound here because the branch above took the empty case.
        m_left = new StatusPill(tr("Last ") + formatRelativeAge(*status.lastFronted, now),
                                PillColor::Muted, this);
    }
    row->addWidget(m_left);
    row->addStretch(1);
    // Staging hides the live marker: a fronting member staged for removal shows "FRONTING" and "−
    // FRONT", and `m_live` stays null.
    if (status.staged) {
        m_staged = status.stagedToFront
                       ? new StatusPill(tr("+ FRONT"), PillColor::StagedAdd, this)
                       : new StatusPill(tr("\u2212 FRONT"), PillColor::StagedRem, this);
        row->addWidget(m_staged);
    } else if (status.frontingNow) {
        // The card faces' live marker: a small dot in the live colour.
        m_live = new QWidget(this);
        m_live->setObjectName(QStringLiteral("liveMarker"));
        m_live->setFixedSize(8, 8);
        // The selector must match the object name set above; radius 4 is half of 8, giving a
        // circle.
        m_live->setStyleSheet(
            QStringLiteral("QWidget#liveMarker { background: %1; border-radius: 4px; }")
                .arg(widgets::cssColor(widgets::currentThemeLook().live)));
        row->addWidget(m_live);
    }
}

}  // namespace tambrel::deck::ui
