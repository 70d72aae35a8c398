#include "widgets/snack_bar.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <vector>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {
constexpr int kMargin = 12;
constexpr const char* kKeepClearProperty = "tbKeepClearOfSnackBar";
// A modal window narrower than this (a question box) leaves the bottom of the window free: the
// bar stays where it is.
constexpr int kMinStageWidth = 320;

// Whether `window` was opened over `owner`'s window (its parent chain leads there).
bool opensOver(const QWidget* window, const QWidget* owner) {
    for (const QWidget* w = window->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->window() == owner) return true;
    }
    return false;
}
}  // namespace

void keepClearOfSnackBar(QWidget* widget) {
    if (widget != nullptr) widget->setProperty(kKeepClearProperty, true);
}

AppSnackBar::AppSnackBar(SnackBarDef definition, QWidget* parent)
    : QFrame(parent), m_def(std::move(definition)) {
    setObjectName(QStringLiteral("appSnackBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    m_text = new QLabel(m_def.text, this);
    m_text->setObjectName(QStringLiteral("snackBarText"));
    m_text->setWordWrap(true);
    setTextRole(m_text, TextColorRole::Primary);
    setTextStyle(m_text, shell::TextRole::BodyMedium);
    row->addWidget(m_text, 1);
    if (!m_def.actionLabel.isEmpty()) {
        auto* action = new QPushButton(m_def.actionLabel, this);
        action->setObjectName(QStringLiteral("snackBarAction"));
        setButtonRole(action, ButtonRole::Text);
        setTextStyle(action, shell::TextRole::LabelLarge);
        m_button = action;
        connect(action, &QPushButton::clicked, this, [this] {
            if (m_def.onAction) m_def.onAction();
            emit actionTaken();
        });
        row->addWidget(action);
        // A bar with an action stays until it is taken or the bar is dismissed: a swipe is no
        // way a person finds, so it can be closed here too.
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("snackBarClose"));
        close->setToolTip(tr("Dismiss"));
        close->setAccessibleName(tr("Dismiss"));
        close->setAutoRaise(true);
        close->setIconSize(QSize(18, 18));
        m_close = close;
        setButtonRole(close, ButtonRole::Icon);
        connect(close, &QToolButton::clicked, this, [this] { emit dismissed(); });
        row->addWidget(close);
    } else if (m_def.failure) {
        auto* dismiss = new QPushButton(tr("DISMISS"), this);
        dismiss->setObjectName(QStringLiteral("snackBarDismiss"));
        setButtonRole(dismiss, ButtonRole::Text);
        setTextStyle(dismiss, shell::TextRole::LabelLarge);
        m_button = dismiss;
        connect(dismiss, &QPushButton::clicked, this, [this] { emit dismissed(); });
        row->addWidget(dismiss);
    }
    applyLook();
    // A bar that outlives a change of look takes the new one, its surface with its text.
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, &AppSnackBar::applyLook);
    m_time.start();
}

void AppSnackBar::applyLook() {
    const shell::ThemeLook& look = currentThemeLook();
    setStyleSheet(
        QStringLiteral("QFrame#appSnackBar { background-color: %1; border-radius: 8px; "
                       "border: 1px solid %2; }")
            .arg(cssColor(m_def.background.value_or(look.surfaceHigh)), cssColor(look.border)));
    // The light look's accent falls just short of 4.5:1 on the raised surface; its deep accent
    // reads there.
    if (m_button != nullptr) {
        setTextRole(m_button, look.isDark() ? TextColorRole::Accent : TextColorRole::AccentDeep);
    }
    if (m_close != nullptr)
        m_close->setIcon(icon(IconKind::Close, toQColor(look.textSecondary), 18));
}

void AppSnackBar::mousePressEvent(QMouseEvent* event) {
    m_dragging = true;
    m_lastPos = event->position();
    m_lastMs = m_time.elapsed();
    m_velocity = 0;
    event->accept();
}

void AppSnackBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    const qint64 now = m_time.elapsed();
    const double dy = event->position().y() - m_lastPos.y();
    const qint64 dt = std::max<qint64>(1, now - m_lastMs);
    m_velocity = dy / static_cast<double>(dt);
    m_lastPos = event->position();
    m_lastMs = now;
    event->accept();
}

void AppSnackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    m_dragging = false;
    if (event->position().y() > m_lastPos.y()) {
        const qint64 dt = std::max<qint64>(1, m_time.elapsed() - m_lastMs);
        m_velocity = (event->position().y() - m_lastPos.y()) / static_cast<double>(dt);
    }
    event->accept();
    if (m_velocity > 0) emit swiped();
}

SnackBarHost::SnackBarHost(QWidget* over, Clock& clock)
    : QObject(over), m_over(over), m_clock(clock) {
    setObjectName(QStringLiteral("snackBarHost"));
    over->installEventFilter(this);
}

SnackBarHost::~SnackBarHost() { m_clock.cancelTimer(m_timer); }

void SnackBarHost::show(SnackBarDef definition) {
    hideCurrent(SnackBarClosed::Replaced);
    m_stage = stage();
    auto* bar = new AppSnackBar(std::move(definition), m_stage);
    m_current = bar;
    if (QWidget* fitting = fittingStage(); fitting != m_stage) {
        m_stage = fitting;
        bar->setParent(m_stage);
    }
    connect(bar, &AppSnackBar::actionTaken, this, [this] { hideCurrent(SnackBarClosed::Action); });
    connect(bar, &AppSnackBar::swiped, this, [this] { hideCurrent(SnackBarClosed::Swipe); });
    connect(bar, &AppSnackBar::dismissed, this, [this] { hideCurrent(SnackBarClosed::Dismissed); });
    // Sheets that open or close while the bar shows move it.
    qApp->installEventFilter(this);
    if (m_stage != m_over) m_stage->installEventFilter(this);
    place();
    bar->show();
    bar->raise();
    if (!bar->definition().persists()) {
        QPointer<AppSnackBar> guard(bar);
        m_timer = m_clock.startTimer(bar->definition().durationMs, [this, guard] {
            m_timer = 0;
            if (guard && guard == m_current) hideCurrent(SnackBarClosed::Timeout);
        });
    }
}

void SnackBarHost::hideCurrent(SnackBarClosed reason) {
    m_clock.cancelTimer(m_timer);
    m_timer = 0;
    if (!m_current) return;
    qApp->removeEventFilter(this);
    if (m_stage && m_stage != m_over) m_stage->removeEventFilter(this);
    m_stage = m_over;
    AppSnackBar* bar = m_current;
    m_current = nullptr;
    bar->hide();
    bar->deleteLater();
    emit closed(reason);
}

QWidget* SnackBarHost::stage() const {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible() && modal->width() >= kMinStageWidth &&
        opensOver(modal, m_over->window())) {
        return modal;
    }
    return m_over;
}

void SnackBarHost::restage() {
    if (!m_current) return;
    QWidget* next = fittingStage();
    if (next == m_stage) return;
    if (m_stage && m_stage != m_over) m_stage->removeEventFilter(this);
    m_stage = next;
    if (m_stage != m_over) m_stage->installEventFilter(this);
    m_current->setParent(m_stage);
    place();
    m_current->show();
    m_current->raise();
}

std::optional<int> SnackBarHost::clearTopOn(QWidget* over) const {
    const int width = std::min(over->width() - 2 * kMargin, 640);
    m_current->setFixedWidth(std::max(width, 120));
    m_current->adjustSize();
    const int x = (over->width() - m_current->width()) / 2;
    const int bottom = over->height() - m_current->height() - kMargin;
    // Over a sheet every control of the sheet stays reachable: the bar may stay there until it
    // is read, so it must not lie over what the sheet asks of the person.
    const bool onSheet = over != m_over;
    auto mustStayClear = [&](const QWidget* w) {
        if (w->dynamicPropertyNames().contains(kKeepClearProperty) &&
            w->property(kKeepClearProperty).toBool()) {
            return true;
        }
        if (!onSheet) return false;
        // What the sheet says and lists is read while the bar shows: its labels and lists stay
        // clear as its controls do.
        if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty();
        if (qobject_cast<const QAbstractItemView*>(w) != nullptr) return true;
        if (w->focusPolicy() == Qt::NoFocus || !w->isEnabled()) return false;
        const QObjectList& children = w->children();
        return std::none_of(children.begin(), children.end(),
                            [](const QObject* c) { return c->isWidgetType(); });
    };
    // What must stay clear, in `over`'s coordinates and in the order of its widget tree: one walk
    // down from `over` that passes over hidden branches, windows of their own and the bar itself
    // (a window holds many widgets, a deck thousands, most of them out of the question).
    std::vector<QRect> keepClear;
    const auto walk = [&](const auto& self, const QWidget* parent, QPoint origin) -> void {
        for (const QObject* child : parent->children()) {
            if (!child->isWidgetType()) continue;
            const auto* w = static_cast<const QWidget*>(child);
            if (w->isWindow() || w->isHidden() || w == m_current.data()) continue;
            const QPoint at = origin + w->pos();
            if (mustStayClear(w)) keepClear.emplace_back(at, w->size());
            self(self, w, at);
        }
    };
    walk(walk, over, QPoint(0, 0));
    // Floats above the controls that must stay reachable, highest first.
    int y = bottom;
    for (bool moved = true; moved;) {
        moved = false;
        const QRect bar(x, y, m_current->width(), m_current->height());
        for (const QRect& clear : keepClear) {
            if (!bar.intersects(clear)) continue;
            y = clear.top() - m_current->height() - kMargin / 2;
            moved = true;
            break;
        }
    }
    // A sheet with controls from top to bottom leaves no free place.
    if (y < 0 && onSheet) return std::nullopt;
    return std::max(0, y);
}

QWidget* SnackBarHost::fittingStage() const {
    QWidget* next = stage();
    // A sheet too small to hold the bar clear of its controls leaves the bar on the window
    // below it, where it shows again once the sheet is gone.
    if (next != m_over && m_current && !clearTopOn(next)) return m_over;
    return next;
}

void SnackBarHost::place() {
    if (!m_current) return;
    QWidget* over = m_stage ? m_stage.data() : m_over;
    const std::optional<int> y = clearTopOn(over);
    const int x = (over->width() - m_current->width()) / 2;
    // A sheet the bar shows over that shrank until it has no free place: its foot then.
    m_current->move(x, y.value_or(std::max(0, over->height() - m_current->height() - kMargin)));
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((watched == m_over || (m_stage && watched == m_stage.data())) &&
        (type == QEvent::Resize || type == QEvent::LayoutRequest)) {
        place();
    }
    // The event is looked at before the bar: this filter also sees the events of a bar that is
    // being destroyed, when it is no longer an AppSnackBar and may not be cast to one.
    if ((type == QEvent::Show || type == QEvent::Hide) && !m_current.isNull() &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
        watched != m_over->window()) {
        if (type == QEvent::Hide && m_stage && watched == m_stage.data()) {
            // The sheet the bar shows over is closing (and may be deleted next): the bar comes
            // back to the host's widget at once, and to a sheet still open once this one is gone.
            m_stage->removeEventFilter(this);
            m_stage = m_over;
            m_current->setParent(m_over);
            place();
            m_current->show();
            m_current->raise();
            QPointer<SnackBarHost> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self) self->restage();
                },
                Qt::QueuedConnection);
        } else if (type == QEvent::Show) {
            QPointer<SnackBarHost> self(this);
            // The modal stack knows the new window once its show has been handled.
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self) self->restage();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

SnackBarHost* SnackBarHost::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* host = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    // A sheet without a host of its own shows through the host of the window it opened over:
    // the first host of each window up the chain that shows over that window itself.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (!w->isWindow()) continue;
        for (SnackBarHost* host : w->findChildren<SnackBarHost*>()) {
            if (host->m_over->window() == w) return host;
        }
    }
    return nullptr;
}

void showAppSnackBar(const QWidget* context, const QString& text, const QString& actionLabel,
                     std::function<void()> onAction) {
    SnackBarHost* host = SnackBarHost::of(context);
    if (host == nullptr) return;
    SnackBarDef definition;
    definition.text = text;
    definition.actionLabel = actionLabel;
    definition.onAction = std::move(onAction);
    host->show(std::move(definition));
}

void showFailureSnackBar(const QWidget* context, const QString& text, const QString& actionLabel,
                         std::function<void()> onAction) {
    SnackBarHost* host = SnackBarHost::of(context);
    if (host == nullptr) return;
    SnackBarDef definition;
    definition.text = text;
    definition.actionLabel = actionLabel;
    definition.onAction = std::move(onAction);
    definition.failure = true;
    host->show(std::move(definition));
}

}  // namespace tambrel::widgets
