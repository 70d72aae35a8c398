#pragma once

#include <QtCore/QString>

class QBoxLayout;
class QDialog;
class QPushButton;

namespace tambrel::widgets {

// The row under a picker's field: "Cancel" as a text button and "OK" filled and default, at the
// end of the row. Cancel rejects the dialog and OK accepts it. The buttons are named
// `<prefix>Cancel` and `<prefix>Ok` so that tests and the screen audit find them.
struct PickerButtons {
    QPushButton* cancel = nullptr;
    QPushButton* ok = nullptr;
};
PickerButtons addPickerButtons(QDialog& dialog, QBoxLayout& column, const QString& namePrefix);

}  // namespace tambrel::widgets
