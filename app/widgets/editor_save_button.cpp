/*
 * Runs the editor's save coroutine from an icon button and shows its progress. Taps, long presses,
 * keys and saveAndStay() all go through start() into runSave(), where m_busy keeps a second save
 * from starting while one is pending. refresh() turns m_shown, m_busy and m_reason into
 * visibility, tooltip, cursor and spinner, so it must follow a change to any of them. paintEvent()
 * reads the same state together with the current look.
 */
#include "widgets/editor_save_button.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QToolTip>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "shell/friendly_error.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::widgets {

EditorSaveButton::EditorSaveButton(SaveAction onSave, QWidget* parent)
    : QWidget(parent), m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("editorSaveButton"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    // m_longPressed is set before the save starts, so the release that ends this press does not
    // count as a tap and ask for a closing save as well.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressed) return;
        m_longPressed = true;
        start(false);
    });
    m_spin.setInterval(50);
    // 30 degrees every 50 ms makes a full turn in 12 steps, or 600 ms; the modulo takes 330 back
    // to 0.
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 30) % 360;
        update();
    });
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, qOverload<>(&QWidget::update));
    refresh();
}

QSize EditorSaveButton::sizeHint() const { return QSize(48, 44); }

void EditorSaveButton::setShown(bool visible) {
    m_shown = visible;
    refresh();
}

void EditorSaveButton::setUnavailableReason(const QString& reason) {
    m_reason = reason;
    refresh();
}

void EditorSaveButton::refresh() {
    // A running save keeps the button visible even if setShown(false) arrives meanwhile; the
    // refresh() at the end of runSave() then hides it.
    setVisible(m_shown || m_busy);
    if (unavailable() && !m_busy) {
        setToolTip(m_reason);
        setAccessibleName(tr("Save unavailable. %1").arg(m_reason));
        setCursor(Qt::ArrowCursor);
    } else {
        setToolTip(tr(kTooltip));
        setAccessibleName(tr("Save"));
        setCursor(m_busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    if (m_busy) {
        m_spin.start();
    } else {
        m_spin.stop();
    }
    update();
}

void EditorSaveButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    // 44 × 44 box with 4 pixels of space on its right.
    const QRect box(0, (height() - 44) / 2, 44, 44);
    if (m_busy) {
        const QRectF arc = QRectF(box.center().x() - 9, box.center().y() - 9, 18, 18);
        p.setPen(QPen(toQColor(look.accent), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise when positive. The
        // negated start turns the arc clockwise: at m_spinAngle 30 it starts at -480 and spans
        // 4320, three quarters of a circle.
        p.drawArc(arc, -m_spinAngle * 16, 270 * 16);
        return;
    }
    const QColor color = toQColor(unavailable() ? look.textTertiary : look.accent);
    p.drawPixmap(box.center().x() - 11, box.center().y() - 11,
                 iconPixmap(IconKind::Save, color, 22, devicePixelRatioF()));
}

void EditorSaveButton::mousePressEvent(QMouseEvent* event) {
    // A save that has started runs to its end: while it does, the button answers nothing, not
    // even with a reason given meanwhile.
    if (event->button() != Qt::LeftButton || m_busy) return;
    if (unavailable()) {
        // The reason stays readable for 6 seconds after a tap.
        QToolTip::showText(mapToGlobal(rect().bottomLeft()), m_reason, this, rect(), 6000);
        return;
    }
    m_pressed = true;
    m_longPressed = false;
    m_longPress.start();
}

void EditorSaveButton::mouseReleaseEvent(QMouseEvent* event) {
    // m_pressed is set only by an accepted press, so releasing after a press refused as busy or
    // unavailable does nothing. Letting go outside the button drops the tap.
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    m_longPress.stop();
    if (!m_longPressed && rect().contains(event->position().toPoint())) start(true);
}

// Key repeats while a save is pending end at the busy check in runSave(). When saving is
// unavailable the key goes to the base class, which leaves it for the parent.
void EditorSaveButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        !unavailable()) {
        start(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void EditorSaveButton::saveAndStay() {
    // A hidden button means there is nothing to save, so this comes before the reason and stays
    // silent.
    if (m_busy || !m_shown) return;
    if (unavailable()) {
        showFailureSnackBar(this, m_reason);
        return;
    }
    start(false);
}

void EditorSaveButton::start(bool closeAfter) {
    startDetached(runSave(closeAfter), "editor", "save");
}

QCoro::Task<void> EditorSaveButton::runSave(bool closeAfter) {
    if (m_busy || !m_onSave) co_return;
    m_busy = true;
    refresh();
    // The editor may be destroyed while the save is awaited. After the co_await, members may be
    // touched only once self is known to be non-null.
    QPointer<EditorSaveButton> self(this);
    bool saved = false;
    std::exception_ptr error;
    try {
        // The call is inside the try too, so an action that throws before it returns a task is
        // handled like one that fails later.
        QCoro::Task<bool> saving = m_onSave();
        saved = co_await std::move(saving);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        log("EditorSaveButton", "Editor save failed: " + describeException(error));
        if (self) {
            showFailureSnackBar(
                self, QString::fromStdString(shell::friendlyErrorSentence(error, "save this")));
        }
        saved = false;
    }
    if (!self) co_return;
    // Cleared before saveFinished is emitted, so listeners see busy() as false and may start
    // another save.
    m_busy = false;
    refresh();
    emit saveFinished(saved);
    if (saved && closeAfter) {
        if (m_close) {
            m_close();
        } else {
            popOrGoHome(this);
        }
    }
}

}  // namespace tambrel::widgets
