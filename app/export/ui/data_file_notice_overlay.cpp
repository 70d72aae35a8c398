/*
 * Keeps a column of cards in step with the persistence service's list of load failures. The
 * constructor and the list's listener both go through rebuild(), which throws the old cards away
 * and makes new ones, and place() then sizes and raises the overlay. A dismissal doesn't touch the
 * cards: it clears the failure in the list, and the notification leads back to rebuild().
 */
#include "export/ui/data_file_notice_overlay.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include "export/ui/storage_problem_notice.h"
#include "persistence/graph_persistence.h"

namespace tambrel::exporting::ui {
namespace {

constexpr int kMargin = 12;
constexpr int kMaxWidth = 640;

}  // namespace

DataFileNoticeOverlay::DataFileNoticeOverlay(
    std::shared_ptr<persistence::GraphPersistence> persistence, QWidget* parent)
    : QWidget(parent), m_persistence(std::move(persistence)) {
    setObjectName(QStringLiteral("dataFileNoticeOverlay"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    m_column->setSpacing(8);
    if (parent) parent->installEventFilter(this);
    if (m_persistence) {
        // The listener is held by the service, which is shared and may outlive the overlay, so it
        // goes through a guarded pointer.
        QPointer<DataFileNoticeOverlay> self(this);
        m_listener = m_persistence->loadFailures().addListener([self] {
            if (self) self->rebuild();
        });
    }
    rebuild();
}

DataFileNoticeOverlay::~DataFileNoticeOverlay() {
    if (m_persistence) m_persistence->loadFailures().removeListener(m_listener);
}

std::vector<StorageProblemNotice*> DataFileNoticeOverlay::cards() const {
    std::vector<StorageProblemNotice*> out;
    for (int i = 0; i < m_column->count(); ++i) {
        if (auto* card = qobject_cast<StorageProblemNotice*>(m_column->itemAt(i)->widget())) {
            out.push_back(card);
        }
    }
    return out;
}

void DataFileNoticeOverlay::rebuild() {
    // takeAt() returns null once the column is empty, which ends the loop. Old cards are hidden at
    // once because deleteLater() keeps them alive until the event loop runs; the layout item
    // doesn't own its widget and is deleted separately.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const std::vector<persistence::GraphLoadFailure> failures =
        m_persistence ? m_persistence->loadFailures().failures()
                      : std::vector<persistence::GraphLoadFailure>{};
    for (const persistence::GraphLoadFailure& failure : failures) {
        // A weak pointer, so that a card's callback doesn't keep the service alive.
        std::weak_ptr<persistence::GraphPersistence> weak = m_persistence;
        const std::string hex = failure.addressHex;
        // The clearing notifies this overlay, which deletes the card: never inside its click.
        auto dismiss = [weak, hex, self = QPointer<DataFileNoticeOverlay>(this)] {
            QTimer::singleShot(0, self, [weak, hex] {
                if (const auto persistence = weak.lock()) persistence->loadFailures().clear(hex);
            });
        };
        m_column->addWidget(new StorageProblemNotice(failure, std::move(dismiss), this));
    }
    // Must come before place(), which returns early while the overlay isn't visible.
    setVisible(!failures.empty());
    place();
}

void DataFileNoticeOverlay::place() {
    QWidget* over = parentWidget();
    if (over == nullptr || !isVisible()) return;
    // The widest overlay is 640 + 2 * 12 = 664: a parent of 1000 gives x = 168, a parent of 500 is
    // filled from x = 0.
    const int width = std::min(over->width(), kMaxWidth + 2 * kMargin);
    const int height = m_column->sizeHint().height();
    setGeometry((over->width() - width) / 2, 0, width,
                std::max(height, m_column->heightForWidth(width)));
    raise();
}

bool DataFileNoticeOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
         event->type() == QEvent::ChildAdded)) {
        QPointer<DataFileNoticeOverlay> self(this);
        // The filter sees the event before the parent handles it, so placing waits for the next
        // turn of the event loop.
        QTimer::singleShot(0, this, [self] {
            if (self) self->place();
        });
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tambrel::exporting::ui
