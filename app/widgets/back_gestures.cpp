#include "widgets/back_gestures.h"

#include <QtCore/QPointer>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "widgets/navigation.h"

namespace tambrel::widgets {

namespace {

// The mouse's back button anywhere over the page: the press reaches the widget under the
// pointer first, which may take every press, so it is caught on its way there.
class MouseBackFilter : public QObject {
public:
    explicit MouseBackFilter(QWidget* page) : QObject(page), m_page(page) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !m_page || !m_page->isVisible()) {
            return false;
        }
        if (static_cast<QMouseEvent*>(event)->button() != Qt::BackButton) return false;
        auto* target = qobject_cast<QWidget*>(watched);
        if (target == nullptr || (target != m_page && !m_page->isAncestorOf(target))) {
            return false;
        }
        navigateBackOrHome(m_page);
        return true;
    }

private:
    QPointer<QWidget> m_page;
};

}  // namespace

void installBackGestures(QWidget* page) {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left),
          QKeySequence(Qt::Key_Backspace)}) {
        auto* shortcut = new QShortcut(keys, page);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, page,
                         [page] { navigateBackOrHome(page); });
    }
    new MouseBackFilter(page);
}

}  // namespace tambrel::widgets
