#include "widgets/snack_bar.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "widgets/look.h"

namespace tambrel::widgets {

namespace {
constexpr int kMargin = 12;
constexpr const char* kKeepClearProperty = "tbKeepClearOfSnackBar";
}  // namespace

void keepClearOfSnackBar(QWidget* widget) {
    if (widget != nullptr) widget->setProperty(kKeepClearProperty, true);
}

AppSnackBar::AppSnackBar(SnackBarDef definition, QWidget* parent)
    : QFrame(parent), m_def(std::move(definition)) {
    setObjectName(QStringLiteral("appSnackBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    const shell::ThemeLook& look = currentThemeLook();
    setStyleSheet(
        QStringLiteral("QFrame#appSnackBar { background-color: %1; border-radius: 8px; "
                       "border: 1px solid %2; }")
            .arg(cssColor(m_def.background.value_or(look.surfaceHigh)), cssColor(look.border)));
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
        setTextRole(action, TextColorRole::Accent);
        setTextStyle(action, shell::TextRole::LabelLarge);
        connect(action, &QPushButton::clicked, this, [this] {
            if (m_def.onAction) m_def.onAction();
            emit actionTaken();
        });
        row->addWidget(action);
    }
    m_time.start();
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
    auto* bar = new AppSnackBar(std::move(definition), m_over);
    m_current = bar;
    connect(bar, &AppSnackBar::actionTaken, this, [this] { hideCurrent(SnackBarClosed::Action); });
    connect(bar, &AppSnackBar::swiped, this, [this] { hideCurrent(SnackBarClosed::Swipe); });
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
    AppSnackBar* bar = m_current;
    m_current = nullptr;
    bar->hide();
    bar->deleteLater();
    emit closed(reason);
}

void SnackBarHost::place() {
    if (!m_current) return;
    const int width = std::min(m_over->width() - 2 * kMargin, 640);
    m_current->setFixedWidth(std::max(width, 120));
    m_current->adjustSize();
    const int x = (m_over->width() - m_current->width()) / 2;
    int y = m_over->height() - m_current->height() - kMargin;
    // Floats above the controls that must stay reachable, highest first.
    for (bool moved = true; moved;) {
        moved = false;
        const QRect bar(x, y, m_current->width(), m_current->height());
        for (const QWidget* w : m_over->findChildren<QWidget*>()) {
            if (w == m_current.data() || !w->property(kKeepClearProperty).toBool() ||
                !w->isVisibleTo(m_over)) {
                continue;
            }
            const QRect clear(w->mapTo(m_over, QPoint(0, 0)), w->size());
            if (!bar.intersects(clear)) continue;
            y = clear.top() - m_current->height() - kMargin / 2;
            moved = true;
            break;
        }
    }
    m_current->move(x, std::max(0, y));
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_over &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

SnackBarHost* SnackBarHost::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* host = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            return host;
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

}  // namespace tambrel::widgets
