/*
 * Keeps a content widget and a stack of overlay widgets filling one area, and tells the layer
 * where the mouse is. Adding, replacing and resizing all end in layoutChildren(), which restores
 * sizes and stacking. An event filter on the application feeds the layer, so it learns the
 * position whichever child gets the mouse. ContentFrame stands apart: it paints a background
 * behind its content once it is wide enough.
 */
#include "widgets/drop_zone_layer_host.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "widgets/drop_zone_layer.h"
#include "widgets/look.h"

namespace tambrel::widgets {

DropZoneLayerHost::DropZoneLayerHost(QWidget* parent)
    : QWidget(parent), m_layer(new DropZoneLayer(this)) {
    qApp->installEventFilter(this);
}

// Removed here because the layer, a child, is deleted later, in ~QWidget: the filter must not run
// once the layer is gone.
DropZoneLayerHost::~DropZoneLayerHost() { qApp->removeEventFilter(this); }

void DropZoneLayerHost::setContent(QWidget* content) {
    if (m_content == content) return;
    delete m_content.data();
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        m_content->lower();
        // setParent() hides the widget, so it has to be shown again.
        m_content->show();
    }
    layoutChildren();
}

void DropZoneLayerHost::addOverlayPiece(QWidget* piece) {
    piece->setParent(this);
    m_pieces.emplace_back(piece);
    piece->show();
    layoutChildren();
}

void DropZoneLayerHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void DropZoneLayerHost::layoutChildren() {
    if (m_content) m_content->setGeometry(rect());
    // Raising in the order added leaves the last piece on top; a destroyed piece stays in the list
    // as null and is skipped.
    for (const auto& piece : m_pieces) {
        if (!piece) continue;
        piece->setGeometry(rect());
        piece->raise();
    }
}

bool DropZoneLayerHost::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove) &&
        watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // The filter sees events of the whole application, so widgets outside this host are sorted
        // out here.
        if (widget == this || isAncestorOf(widget)) {
            m_layer->updatePointer(static_cast<QMouseEvent*>(event)->globalPosition());
        }
    }
    return false;
}

ContentFrame::ContentFrame(QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
    if (m_content != nullptr) m_content->setParent(this);
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, qOverload<>(&QWidget::update));
}

void ContentFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_content != nullptr) m_content->setGeometry(rect());
}

void ContentFrame::paintEvent(QPaintEvent*) {
    if (!isFramed()) return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(currentThemeLook().background));
}

}  // namespace tambrel::widgets
