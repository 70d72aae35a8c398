#include "widgets/full_screen_timeline_page.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QVBoxLayout>

#include "shell/router.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

FullScreenTimelinePage::FullScreenTimelinePage(QWidget* timeline, QWidget* parent)
    : QWidget(parent), m_body(timeline) {
    setObjectName(QStringLiteral("fullScreenTimelinePage"));
    setAttribute(Qt::WA_StyledBackground);
    setSurfaceRole(this, SurfaceRole::Background);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    // A desktop window has no notches or system bars: the safe area is the whole page.
    layout->setContentsMargins(0, 0, 0, 0);
    // A key the timeline leaves unhandled comes up to the page.
    if (m_body != nullptr) layout->addWidget(m_body);
}

bool FullScreenTimelinePage::handleKey(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) return false;
    if (m_closer) {
        m_closer();
    } else if (shell::Router* router = routerOf(this)) {
        router->maybePop();
    }
    event->accept();
    return true;
}

void FullScreenTimelinePage::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event)) QWidget::keyPressEvent(event);
}

}  // namespace tambrel::widgets
