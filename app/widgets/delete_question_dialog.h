#pragma once

// The question before a delete: a small dialog over `over` with a title, a sentence and two
// buttons, answering true only for the delete button (false for cancel, Escape or the dialog
// going away). It does not block: the answer comes from the event loop.

#include <QtCore/QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace tambrel::widgets {

struct DeleteQuestion {
    QString objectName;  // the dialog's, for tests and the audit
    QString title;
    QString text;
    QString cancelText;
    QString deleteText;
};

[[nodiscard]] QCoro::Task<bool> askBeforeDelete(QWidget* over, DeleteQuestion question);

}  // namespace tambrel::widgets
