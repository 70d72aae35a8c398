#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <optional>
#include <vector>

#include "widgets/icons.h"
#include "widgets/look.h"

class QWidget;

namespace tambrel::members::ui {

// The small modal questions of the switcher and the grouping choice. Each opens over `parent`,
// deletes itself when closed and answers when it closes; closing without an answer (Escape, the
// window going) counts as cancelling.

// A dialog with one text field: the trimmed text for the confirm button (or Enter in the
// field), none for "Cancel" and for a text that is blank once trimmed.
struct TextPrompt {
    QString objectName;
    QString title;
    QString fieldLabel;
    QString initial;
    QString hint;
    QString confirmLabel;
};
[[nodiscard]] QCoro::Task<std::optional<QString>> askForText(QWidget* parent, TextPrompt prompt);

// A confirmation: true only for the confirm button.
struct Confirmation {
    QString objectName;
    QString title;
    QString text;
    QString cancelLabel;
    QString confirmLabel;
    widgets::ButtonRole confirmRole = widgets::ButtonRole::Filled;
};
[[nodiscard]] QCoro::Task<bool> askToConfirm(QWidget* parent, Confirmation confirmation);

// A popup menu at a global position: the value of the item chosen, none when dismissed. An
// item with an empty label is a divider.
struct MenuItem {
    QString label;
    QString value;
    std::optional<widgets::IconKind> icon;
};
[[nodiscard]] QCoro::Task<std::optional<QString>> chooseFromMenu(QWidget* parent, QPoint at,
                                                                 std::vector<MenuItem> items,
                                                                 QString objectName);

// The trimmed name, or none when it is blank: blank names create and rename nothing.
[[nodiscard]] std::optional<QString> nonBlankName(const QString& text);

}  // namespace tambrel::members::ui
