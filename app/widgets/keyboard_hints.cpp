/*
 * Shows which key triggers a button under the chosen keyboard navigation style, and handles the
 * open key itself. A KeyboardHintBadge follows the style setting from its first show on and
 * shrinks to nothing when the style is off. The buttons that carry a badge watch its resize events
 * through an event filter and lay themselves out again. OpenKeyListener follows the same setting
 * separately and filters the application's key presses while the focus is on its screen.
 */
#include "widgets/keyboard_hints.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QTextEdit>
#include <algorithm>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "widgets/icon_action_button.h"
#include "widgets/look.h"

namespace tambrel::widgets {

// Returns no label when the style is off, which callers treat as "show nothing". The labels are
// text for display; the open key is matched separately in OpenKeyListener::handleKey(), so a
// change to that key has to be made in both places.
std::optional<QString> keyboardHintLabel(KeyboardNavStyle style, KeyboardHintAction action) {
    if (style == KeyboardNavStyle::Off) return std::nullopt;
    const bool vim = style == KeyboardNavStyle::Vim;
    switch (action) {
        case KeyboardHintAction::open:
            return vim ? QStringLiteral("o") : QStringLiteral("Ctrl-m");
        case KeyboardHintAction::cancel:
            return vim ? QStringLiteral("Esc") : QStringLiteral("Ctrl-g");
        case KeyboardHintAction::discard:
            return vim ? QStringLiteral("d") : QStringLiteral("Ctrl-d");
        case KeyboardHintAction::save:
            return vim ? QStringLiteral("s") : QStringLiteral("Ctrl-s");
    }
    return std::nullopt;
}

// Read-only editors do not count, so single-letter keys still work while one has the focus. Spin
// boxes and editable combo boxes are tested themselves because their inner line edit passes the
// focus on to them.
bool isTextInputFocused() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
    if (qobject_cast<QAbstractSpinBox*>(focus)) return true;
    if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->isEditable();
    return false;
}

// ---- Badge --------------------------------------------------------------------------------

KeyboardHintBadge::KeyboardHintBadge(KeyboardHintAction action, QWidget* parent)
    : QLabel(parent), m_action(action) {
    // The style sheet selectors here and in groundBadge() match this name; under another name the
    // badge loses its border and padding.
    setObjectName(QStringLiteral("keyboardHintBadge"));
    setFont(codeFont());
    setTextRole(this, TextColorRole::Tertiary);
    setAlignment(Qt::AlignCenter);
    // Pointer events go to the button under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The key is a visual aid: the button's own name says what it does.
    setAccessibleName(QString());
    setAccessibleDescription(QString());
    setStyleSheet(
        QStringLiteral("QLabel#keyboardHintBadge { border: 1px solid palette(mid);"
                       " border-radius: 4px; padding: 0px 4px; }"));
    // Starts with no key and size zero, until showEvent() has found the setting.
    setStyle(KeyboardNavStyle::Off);
}

void KeyboardHintBadge::setStyle(KeyboardNavStyle style) {
    m_style = style;
    const std::optional<QString> label = keyboardHintLabel(style, m_action);
    setText(label.value_or(QString()));
    // Off: an empty box of size zero (still shown, so it keeps following the setting).
    if (!label) {
        setFixedSize(0, 0);
    } else {
        // Undoes the fixed size of zero, which set both the minimum and the maximum; otherwise
        // adjustSize() could not make the badge grow again.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        adjustSize();
    }
}

void KeyboardHintBadge::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // Binds once, however often the badge is shown. If no container was found, the next show tries
    // again.
    if (m_binding != nullptr) return;
    if (state::Container* container = tambrel::ui::containerOf(this)) {
        m_binding = new tambrel::ui::ProviderBinding(this, *container);
        try {
            m_binding->watch(keyboardNavStyleProvider,
                             [this](const KeyboardNavStyle& style) { setStyle(style); });
        } catch (const std::exception&) {
            // No preferences in this container: no navigation style, no key to show.
        }
    }
}

KeyboardHintBadge* addKeyboardHint(QBoxLayout* row, KeyboardHintAction action, QWidget* rowWidget) {
    auto* badge = new KeyboardHintBadge(action, rowWidget);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    return badge;
}

namespace {

// Over a button's own fill the cap needs a ground of its own to stay readable.
void groundBadge(KeyboardHintBadge* badge) {
    // Replaces the sheet from the badge's constructor as a whole, so the border and padding have
    // to be repeated here.
    badge->setStyleSheet(
        QStringLiteral("QLabel#keyboardHintBadge { border: 1px solid palette(mid);"
                       " border-radius: 4px; padding: 0px 4px; background: palette(window); }"));
}

constexpr int kCapGap = 6;

}  // namespace

// ---- Push button with a key -----------------------------------------------------------------

KeyHintPushButton::KeyHintPushButton(KeyboardHintAction action, QWidget* parent)
    : QPushButton(parent), m_badge(new KeyboardHintBadge(action, this)) {
    // The badge changes size when the style changes; the filter is how the button learns of it.
    groundBadge(m_badge);
    m_badge->installEventFilter(this);
}

// The extra width the badge takes, gap included: a badge 24 px wide needs 30, an empty one 0. The
// size hints, place() and paintEvent() all use this value, which keeps the label and the badge in
// step.
int KeyHintPushButton::room() const {
    return m_badge->size().isEmpty() ? 0 : m_badge->width() + kCapGap;
}

QSize KeyHintPushButton::sizeHint() const {
    return QPushButton::sizeHint() + QSize(room(), 0);
}

QSize KeyHintPushButton::minimumSizeHint() const {
    return QPushButton::minimumSizeHint() + QSize(room(), 0);
}

bool KeyHintPushButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_badge && event->type() == QEvent::Resize) {
        // The layout must ask for the new size hint, the badge must move, and the label must be
        // repainted because its rectangle depends on room().
        updateGeometry();
        place();
        update();
    }
    return QPushButton::eventFilter(watched, event);
}

void KeyHintPushButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    place();
}

void KeyHintPushButton::place() {
    // The label and the cap stand together in the middle of the button, the cap after the label.
    const int label = fontMetrics().horizontalAdvance(text());
    // With a width of 120, a label of 40 and a badge of 24, room() is 30 and `left` is 25, so the
    // badge starts at 71. paintEvent() centres the label in the first 90 px, which puts it at 25
    // to 65, 6 px before the badge.
    const int left = (width() - label - room()) / 2;
    m_badge->move(left + label + kCapGap, (height() - m_badge->height()) / 2);
}

void KeyHintPushButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The bevel is drawn over the full width first, and only then is the rectangle narrowed for
    // the label.
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    // The label is centred in what the cap leaves, so the two are centred as one.
    option.rect.setWidth(option.rect.width() - room());
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

// ---- Hinted edit button ---------------------------------------------------------------------

HintedEditButton::HintedEditButton(const QString& tooltip, std::function<void()> onOpen,
                                   Style style, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("hintedEditButton"));
    auto* button = new IconActionButton(
        tooltip, IconKind::Edit, std::move(onOpen),
        style == Style::OnPicture ? std::optional<shell::Argb>(0xFFFFFFFF) : std::nullopt, this);
    // Over a picture the button uses fixed colours, white on translucent black, instead of those
    // of the look.
    if (style == Style::OnPicture) {
        button->setIconSize(QSize(18, 18));
        button->setStyleSheet(QStringLiteral(
            "QToolButton { background: rgba(0,0,0,138); border: none; border-radius: 18px; }"
            " QToolButton:focus { border: 2px solid #ffffff; }"));
    }
    m_button = button;
    m_badge = new KeyboardHintBadge(KeyboardHintAction::open, this);
    groundBadge(m_badge);
    m_badge->installEventFilter(this);
    // place() uses both m_button and m_badge, so they must be set before this call.
    place();
}

bool HintedEditButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_badge && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void HintedEditButton::place() {
    // The badge's centre sits 4 px inside the button's lower right corner.
    constexpr int kCorner = kButtonSize - 4;
    const QSize badge = m_badge->size();
    m_button->move(0, 0);
    // Without a key the widget is exactly as large as the button.
    if (badge.isEmpty()) {
        setFixedSize(kButtonSize, kButtonSize);
        return;
    }
    const QPoint at(kCorner - badge.width() / 2, kCorner - badge.height() / 2);
    m_badge->move(at);
    m_badge->raise();
    // Grows the widget so that the overhanging badge is not clipped. A badge of 24 by 16 reaches 8
    // px past the button's right edge and 4 px below it, since its centre lies 4 px inside the
    // corner.
    setFixedSize(std::max(kButtonSize, at.x() + badge.width()),
                 std::max(kButtonSize, at.y() + badge.height()));
}

// ---- Open key -------------------------------------------------------------------------------

OpenKeyListener::OpenKeyListener(std::function<void()> onOpen, QWidget* screen)
    : QWidget(screen), m_onOpen(std::move(onOpen)), m_screen(screen) {
    setObjectName(QStringLiteral("openKeyListener"));
    // Draws nothing, yet can hold the keyboard focus for a screen that has no focused widget of
    // its own. `screen` must not be null, as it is used unchecked later.
    setFixedSize(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString());
    // Sees a press before the keyboard layer does (the later filter runs first), as a key
    // handler nearer the focus would.
    qApp->installEventFilter(this);
}

OpenKeyListener::~OpenKeyListener() {
    // qApp is null once the application object is gone.
    if (qApp) qApp->removeEventFilter(this);
}

void OpenKeyListener::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            m_binding = new tambrel::ui::ProviderBinding(this, *container);
            try {
                m_binding->watch(keyboardNavStyleProvider,
                                 [this](const KeyboardNavStyle& style) { m_style = style; });
            } catch (const std::exception&) {
                // No preferences in this container: the style stays off.
            }
        }
    }
    // Takes the focus on the first show only, and not from a widget that already has it inside the
    // screen. eventFilter() ignores presses while the focus is elsewhere.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || !m_screen->isAncestorOf(focus)) setFocus(Qt::OtherFocusReason);
    }
}

bool OpenKeyListener::handleKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    // A key typed into an editable field belongs to that field, so this check comes before any key
    // is compared.
    if (isTextInputFocused()) return false;
    const Qt::KeyboardModifiers held = event.modifiers();
    bool qualifies = false;
    switch (m_style) {
        case KeyboardNavStyle::Off:
            return false;
        case KeyboardNavStyle::Vim:
            // Shift is not ruled out, so both "o" and "O" open.
            qualifies = event.key() == Qt::Key_O && !held.testFlag(Qt::ControlModifier) &&
                        !held.testFlag(Qt::AltModifier) && !held.testFlag(Qt::MetaModifier);
            break;
        case KeyboardNavStyle::Emacs:
            qualifies = event.key() == Qt::Key_M && held.testFlag(Qt::ControlModifier);
            break;
    }
    // Without a callback the press is not consumed and goes on to its receiver.
    if (!qualifies || !m_onOpen) return false;
    m_onOpen();
    return true;
}

bool OpenKeyListener::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    // The filter is installed on the application, so it sees the same press for several receivers,
    // such as the window and the parents of a widget that ignored it. Comparing with the focus
    // widget picks one of them, so m_onOpen runs once.
    QWidget* focus = QApplication::focusWidget();
    // Once per press, and only while the focus is on this screen.
    if (watched != focus || focus == nullptr || !m_screen->isVisible() ||
        (focus != m_screen && !m_screen->isAncestorOf(focus))) {
        return false;
    }
    // A true result stops the press here, so the focused widget does not receive it.
    return handleKey(*static_cast<QKeyEvent*>(event));
}

}  // namespace tambrel::widgets
