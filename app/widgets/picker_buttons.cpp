/*
 * Builds a dialog's closing row and wires each button straight to the dialog's result, so a caller
 * needs no click handlers to close it. The dialog is the parent of both buttons and deletes them,
 * so the returned pointers must not outlive it.
 */
#include "widgets/picker_buttons.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include "widgets/look.h"

namespace tambrel::widgets {

PickerButtons addPickerButtons(QDialog& dialog, QBoxLayout& column, const QString& namePrefix) {
    auto* row = new QHBoxLayout;
    // The stretch goes in first and takes the spare width, which pushes both buttons to the end.
    row->addStretch(1);
    PickerButtons buttons;
    buttons.cancel =
        new QPushButton(QCoreApplication::translate("PickerButtons", "Cancel"), &dialog);
    buttons.cancel->setObjectName(namePrefix + QStringLiteral("Cancel"));
    setButtonRole(buttons.cancel, ButtonRole::Text);
    row->addWidget(buttons.cancel);
    buttons.ok = new QPushButton(QCoreApplication::translate("PickerButtons", "OK"), &dialog);
    buttons.ok->setObjectName(namePrefix + QStringLiteral("Ok"));
    buttons.ok->setDefault(true);
    setButtonRole(buttons.ok, ButtonRole::Filled);
    row->addWidget(buttons.ok);
    column.addLayout(row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(buttons.ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    return buttons;
}

}  // namespace tambrel::widgets
