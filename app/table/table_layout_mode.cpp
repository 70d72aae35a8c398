/*
 * Turns the layout mode, the viewport width and the canvas scale into texts and layout choices.
 * The text functions look up one shared table by the mode's enum value and translate on each call.
 * The two width functions share kMinStripWidth, so the canvas fallback and the paged strip apply
 * below the same width. No state is kept, so the calls need no order.
 */
#include "table/table_layout_mode.h"

#include <QtCore/QCoreApplication>

namespace tambrel::table {

namespace {

// Both pointers hold source strings: QT_TRANSLATE_NOOP only marks them for extraction, so they
// still have to pass through translated(), whose context must match the one given there.
struct ModeTexts {
    const char* label;
    const char* description;
};

// Indexed by the mode's position in kTableLayoutModes.
constexpr ModeTexts kModeTexts[] = {
    {QT_TRANSLATE_NOOP("TableLayoutMode", "Slide"),
     QT_TRANSLATE_NOOP("TableLayoutMode",
                       "One container at a time; swipe or use Alt + arrows to move along.")},
    {QT_TRANSLATE_NOOP("TableLayoutMode", "Side by side"),
     QT_TRANSLATE_NOOP("TableLayoutMode",
                       "Neighboring containers share the screen; drag the dividers to resize "
                       "them.")},
    {QT_TRANSLATE_NOOP("TableLayoutMode", "Scroll"),
     QT_TRANSLATE_NOOP("TableLayoutMode", "All containers on one long page, top to bottom.")},
};

QString translated(const char* text) {
    return QCoreApplication::translate("TableLayoutMode", text);
}

}  // namespace

QString layoutModeLabel(TableLayoutMode mode) {
    // The cast relies on the enum values counting from 0 in the order of the table's rows; a new
    // or moved mode needs its row changed too.
    return translated(kModeTexts[static_cast<size_t>(mode)].label);
}

QString layoutModeDescription(TableLayoutMode mode) {
    return translated(kModeTexts[static_cast<size_t>(mode)].description);
}

QString layoutModeSectionDescription(TableLayoutMode mode) {
    if (mode == TableLayoutMode::Strip) {
        return QCoreApplication::translate(
            "TableLayoutMode",
            "Neighboring containers share the screen; drag the dividers to resize them. Narrow "
            "windows slide instead.");
    }
    return layoutModeDescription(mode);
}

EffectiveLayout effectiveLayoutFor(TableLayoutMode mode, double viewportWidth) {
    switch (mode) {
        case TableLayoutMode::Strip:
            return viewportWidth >= kMinStripWidth ? EffectiveLayout::Strip
                                                   : EffectiveLayout::Canvas;
        case TableLayoutMode::Scroll:
            return EffectiveLayout::Scroll;
        case TableLayoutMode::Slide:
            break;
    }
    return EffectiveLayout::Canvas;
}

StripShares stripShares(StripMode mode) {
    switch (mode) {
        case StripMode::Paged:
            return {1, 1.0, 0.0};
        case StripMode::Pair:
            return {2, 0.6, 0.4};
        case StripMode::Trio:
            return {3, 0.44, 0.28};
    }
    return {1, 1.0, 0.0};
}

StripMode stripModeForWidth(double viewportWidth) {
    if (viewportWidth >= 1100) return StripMode::Trio;
    if (viewportWidth >= kMinStripWidth) return StripMode::Pair;
    return StripMode::Paged;
}

SurfaceLod surfaceLodForScale(double scale) {
    if (scale >= kFullDetailScale) return SurfaceLod::Full;
    if (scale < kProxyBelowScale) return SurfaceLod::Proxy;
    return SurfaceLod::Sketch;
}

}  // namespace tambrel::table
