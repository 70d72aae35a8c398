/*
 * Puts its fixed text on the clipboard and acknowledges it until a timer runs out. press() and the
 * timer only change the mark and then call refresh(), which derives icon, text, tooltip and
 * accessible name from the mark, the options and the current look. A look change takes the same
 * path, so it keeps a running acknowledgement.
 */
#include "widgets/copy_text_button.h"

#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "widgets/copy_json_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

CopyTextButton::CopyTextButton(QString text, Options options, QWidget* parent)
    : CopyTextButton(std::move(text), std::move(options), systemClock(), parent) {}

CopyTextButton::CopyTextButton(QString text, Options options, Clock& clock, QWidget* parent)
    : QToolButton(parent), m_text(std::move(text)), m_options(std::move(options)), m_clock(clock) {
    setObjectName(QStringLiteral("copyTextButton"));
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(m_options.iconSize, m_options.iconSize));
    if (m_options.label) {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setButtonRole(this, m_options.filled ? ButtonRole::Filled : ButtonRole::Text);
    } else {
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        setButtonRole(this, ButtonRole::Icon);
    }
    connect(this, &QToolButton::clicked, this, [this] { press(); });
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] { refresh(); });
    refresh();
}

CopyTextButton::~CopyTextButton() {
    // Expires the weak pointer that the reset checks before it uses `this`.
    m_alive.reset();
    m_clock.cancelTimer(m_reset);
}

void CopyTextButton::press() {
    QGuiApplication::clipboard()->setText(m_text);
    m_copied = true;
    // At most one reset is pending: presses at 0 and 1000 ms clear the mark at 2600, not at 1600.
    // The id is 0 when none is waiting.
    m_clock.cancelTimer(m_reset);
    std::weak_ptr<bool> alive = m_alive;
    m_reset = m_clock.startTimer(kCopiedMs, [this, alive] {
        if (alive.expired()) return;
        m_reset = 0;
        m_copied = false;
        refresh();
    });
    refresh();
}

void CopyTextButton::refresh() {
    const auto& look = currentThemeLook();
    // A filled button keeps the background colour in both states, since its icon sits on the fill;
    // `filled` has no effect without a label.
    const QColor color = toQColor(m_options.label && m_options.filled ? look.background
                                  : m_copied                          ? look.live
                                                                      : look.textSecondary);
    const qreal dpr = devicePixelRatioF();
    setIcon(QIcon(m_copied ? checkMarkPixmap(color, m_options.iconSize, dpr)
                           : iconPixmap(IconKind::Copy, color, m_options.iconSize, dpr)));
    if (m_options.label) {
        setText(m_copied ? m_options.copiedText : *m_options.label);
        setToolTip({});
        // Read back from the button, so the text has to be set first; the icon form does the same
        // with its tooltip.
        setAccessibleName(text());
    } else {
        setText({});
        setToolTip(m_copied ? m_options.copiedText : m_options.tooltip);
        setAccessibleName(toolTip());
    }
    // A live region while acknowledged: the new name is announced.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace tambrel::widgets
