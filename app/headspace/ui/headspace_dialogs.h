#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace tambrel::headspace::ui {

// One field of a fields dialog: its name (also its label) and initial text; with choices it is
// a drop-down.
struct DialogField {
    std::string name;
    std::string initial;
    std::vector<std::string> choices{};
};

// A modal dialog titled `title` with one input per field ("Text" takes up to four lines, the
// others one) and `extra` below them (taken over by the dialog), and the actions "Cancel" and
// "Save". Answers every field's final text, or none when cancelled or closed. The dialog is
// named "headspaceFieldsDialog"; its inputs "field:" + the field's name.
[[nodiscard]] QCoro::Task<std::optional<std::map<std::string, std::string>>> showFieldsDialog(
    QWidget* over, QString title, std::vector<DialogField> fields, QWidget* extra = nullptr);

// A simple dialog listing one option per entry (named "headspacePicker", each option a button
// "option:" + its index); answers the chosen index, or none when dismissed.
[[nodiscard]] QCoro::Task<std::optional<size_t>> showPicker(QWidget* over, QString title,
                                                            std::vector<QString> options);

}  // namespace tambrel::headspace::ui
