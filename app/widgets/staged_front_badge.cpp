/*
 * Builds a small text badge whose wording is set once at construction, while its fill and glow are
 * computed again from the current look on every lookChanged signal.
 */
#include "widgets/staged_front_badge.h"

#include <QtWidgets/QGraphicsDropShadowEffect>

#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::widgets {

StagedFrontBadge::StagedFrontBadge(bool stagedToFront, QWidget* parent)
    : QLabel(stagedToFront ? tr("+ FRONT") : tr("\u2212 FRONT"), parent), m_toFront(stagedToFront) {
    setObjectName(QStringLiteral("stagedFrontBadge"));
    QFont font = this->font();
    font.setPixelSize(8);
    font.setWeight(QFont::ExtraBold);
    setFont(font);
    applyLook();
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, &StagedFrontBadge::applyLook);
}

void StagedFrontBadge::applyLook() {
    const shell::ThemeLook& look = currentThemeLook();
    const shell::Argb fill = m_toFront ? look.accent : look.danger;
    // The selector names the object set in the constructor, so the rule reaches this label only.
    setStyleSheet(QStringLiteral("QLabel#stagedFrontBadge { color: #0A0E1A; background: %1; "
                                 "border-radius: 4px; padding: 1px 4px; }")
                      .arg(cssColor(fill)));
    // setGraphicsEffect deletes the effect installed before it, so a new glow for each look change
    // does not pile up.
    auto* glow = new QGraphicsDropShadowEffect(this);
    glow->setBlurRadius(6);
    glow->setOffset(0, 0);
    glow->setColor(toQColor(shell::withAlpha(fill, 128)));
    setGraphicsEffect(glow);
}

}  // namespace tambrel::widgets
