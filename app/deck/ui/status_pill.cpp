/*
 * Styles a label as a pill through a style sheet built from the current look. The constructor
 * fixes the font and calls applyLook() for the first colours; each look change then runs it again.
 * The PillColor is set once and only selects which look colours are used.
 */
#include "deck/ui/status_pill.h"

#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

QString toText(PillColor color) {
    switch (color) {
        case PillColor::Live:
            return QStringLiteral("_PillColor.live");
        case PillColor::Muted:
            return QStringLiteral("_PillColor.muted");
        case PillColor::StagedAdd:
            return QStringLiteral("_PillColor.stagedAdd");
        case PillColor::StagedRem:
            return QStringLiteral("_PillColor.stagedRem");
    }
    // Reached only by a value outside the enum, which gives an empty string.
    return {};
}

StatusPill::StatusPill(const QString& text, PillColor color, QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    // The style sheet in applyLook() selects by this name, so the two must change together.
    setObjectName(QStringLiteral("statusPill"));
    QFont font = this->font();
    font.setPixelSize(9);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setFont(font);
    applyLook();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            &StatusPill::applyLook);
}

void StatusPill::applyLook() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // These starting values are the Muted colours, which is why that case only breaks.
    shell::Argb text = look.textTertiary;
    shell::Argb fill = shell::withAlpha(look.surfaceHigh, 180);
    switch (m_color) {
        case PillColor::Live:
            text = look.live;
            fill = shell::withAlpha(look.live, 40);
            break;
        case PillColor::Muted:
            break;
        case PillColor::StagedAdd:
            // Staged pills have fixed text colours, dark on the accent and white on danger, so
            // only their fill follows the look.
            text = 0xFF0A0E1A;
            fill = look.accent;
            break;
        case PillColor::StagedRem:
            text = 0xFFFFFFFF;
            fill = look.danger;
            break;
    }
    setStyleSheet(QStringLiteral("QLabel#statusPill { color: %1; background: %2; border-radius: "
                                 "4px; padding: 1px 5px; }")
                      .arg(widgets::cssColor(text), widgets::cssColor(fill)));
}

}  // namespace tambrel::deck::ui
