#include "table/ui/arrange_handle.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLabel>
#include <algorithm>

#include "table/table_workspace_state.h"
#include "table/ui/table_linear_views.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

namespace {

QString ahText(const char* text) { return QCoreApplication::translate("TableWorkspace", text); }

// What assistive technology sees of a handle: its own actions instead of a plain widget's.
// (A widget's accessible node is its action interface already.)
class ArrangeAccessible : public QAccessibleWidget {
public:
    explicit ArrangeAccessible(ArrangeHandle* handle)
        : QAccessibleWidget(handle, QAccessible::Grip), m_handle(handle) {}
    QStringList actionNames() const override { return m_handle->actionNames(); }
    void doAction(const QString& name) override { m_handle->runAction(name); }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    ArrangeHandle* m_handle;
};

// A split divider for assistive technology: its share as the value, a step wider or narrower
// while the pane may move that way (each described by the share it leads to), and "Reset split".
class DividerAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit DividerAccessible(StripDivider* divider)
        : QAccessibleWidget(divider, QAccessible::Slider), m_divider(divider) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return m_divider->shareText(0);
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        QStringList names;
        if (m_divider->mayGrow()) names << increaseAction();
        if (m_divider->mayShrink()) names << decreaseAction();
        names << resetName();
        return names;
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == increaseAction()) return m_divider->shareText(StripDivider::kKeyStep);
        if (name == decreaseAction()) return m_divider->shareText(-StripDivider::kKeyStep);
        return QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString& name) override {
        if (name == increaseAction()) {
            m_divider->step(+1);
        } else if (name == decreaseAction()) {
            m_divider->step(-1);
        } else if (name == resetName()) {
            m_divider->reset();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // The value as a share of the pair, in percent.
    QVariant currentValue() const override { return m_divider->shareText(0).chopped(1).toInt(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    static QString resetName() {
        return ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Reset split"));
    }

private:
    StripDivider* m_divider;
};

// The property that marks a widget assistive technology passes over.
constexpr const char* kHiddenFromAssistive = "tambrelHiddenFromAssistive";
// The properties of a scroll section's header area: that it is one, and that its section is
// the active one.
constexpr const char* kSectionTap = "tambrelSectionTap";
constexpr const char* kSectionActive = "tambrelSectionActive";

// The property that marks a button whose tooltip assistive technology does not read.
constexpr const char* kTooltipUnread = "tambrelTooltipUnread";

// A button read by its name alone: the platform would read its tooltip as its description.
class UnreadTooltipAccessible : public QAccessibleWidget {
public:
    explicit UnreadTooltipAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button), m_button(button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) return m_button->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            m_button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* m_button;
};

// The property that marks a title assistive technology reads as a heading.
constexpr const char* kHeading = "tambrelHeading";

// A title read as a heading: named by its own text unless it carries a name of its own.
class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QLabel* title)
        : QAccessibleWidget(title, QAccessible::Heading), m_title(title) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && m_title->accessibleName().isEmpty()) return m_title->text();
        return QAccessibleWidget::text(t);
    }

private:
    QLabel* m_title;
};

// A scroll section's header area: a button that focuses its section, selected while that
// section is the active one.
class SectionTapAccessible : public QAccessibleWidget {
public:
    explicit SectionTapAccessible(QAbstractButton* tap)
        : QAccessibleWidget(tap, QAccessible::Button), m_tap(tap) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = m_tap->property(kSectionActive).toBool();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            m_tap->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* m_tap;
};

// A widget that is there on screen but not for assistive technology: it reports itself
// invisible, which screen readers skip.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* tableFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (object->property(kHiddenFromAssistive).toBool()) {
        return new HiddenAccessible(static_cast<QWidget*>(object));
    }
    if (object->property(kTooltipUnread).toBool()) {
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            return new UnreadTooltipAccessible(button);
        }
    }
    if (object->property(kHeading).toBool()) {
        if (auto* title = qobject_cast<QLabel*>(object)) return new HeadingAccessible(title);
    }
    if (object->property(kSectionTap).toBool()) {
        if (auto* tap = qobject_cast<QAbstractButton*>(object))
            return new SectionTapAccessible(tap);
    }
    if (className == QLatin1String("tambrel::table::ui::ArrangeHandle")) {
        return new ArrangeAccessible(static_cast<ArrangeHandle*>(object));
    }
    if (className == QLatin1String("tambrel::table::ui::StripDivider")) {
        return new DividerAccessible(static_cast<StripDivider*>(object));
    }
    return nullptr;
}

}  // namespace

void ensureTableAccessibility() {
    // The factory list is the platform's, for the whole process; it holds each factory once,
    // however often it is offered.
    QAccessible::installFactory(tableFactory);
}

void hideFromAssistiveTechnology(QWidget* widget) {
    ensureTableAccessibility();
    widget->setProperty(kHiddenFromAssistive, true);
    // A widget's node is made, and kept, as soon as it is first asked for (its own constructor
    // may ask); the one made before the mark would still speak.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void keepTooltipFromAssistiveTechnology(QWidget* button) {
    ensureTableAccessibility();
    button->setProperty(kTooltipUnread, true);
    // A node made before the mark would still read the tooltip.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void markAsHeading(QWidget* title) {
    ensureTableAccessibility();
    title->setProperty(kHeading, true);
    // A node made before the mark would stay plain text.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(title)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void setSectionTapActive(QWidget* tap, bool active) {
    ensureTableAccessibility();
    const bool known = tap->property(kSectionTap).toBool();
    if (known && tap->property(kSectionActive).toBool() == active) return;
    tap->setProperty(kSectionTap, true);
    tap->setProperty(kSectionActive, active);
    if (!known) {
        // A node made before the mark (its name set, say) would stay a plain button.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(tap)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
        return;
    }
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(tap, changed);
    QAccessible::updateAccessibility(&event);
}

ArrangeHandle::ArrangeHandle(TableWorkspaceState& state, std::string containerId,
                             const QString& title, QWidget* parent)
    : QWidget(parent), m_state(&state), m_id(std::move(containerId)) {
    ensureTableAccessibility();
    setObjectName(QString::fromStdString("arrange:" + m_id));
    setAccessibleName(ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Arrange %1")).arg(title));
    setAccessibleDescription(
        ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Use actions to move or park this container")));
    setCursor(Qt::OpenHandCursor);
}

QStringList ArrangeHandle::actionNames() const {
    if (!m_state) return {};
    const std::vector<std::string> open = m_state->arrangement().openIds();
    const auto it = std::find(open.begin(), open.end(), m_id);
    const long long i = it == open.end() ? -1 : it - open.begin();
    const bool vertical = m_state->isScrollLayout();
    QStringList names;
    if (i > 0) {
        names << (vertical ? ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Move up"))
                           : ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Move left")));
    }
    if (i >= 0 && i < static_cast<long long>(open.size()) - 1) {
        names << (vertical ? ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Move down"))
                           : ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Move right")));
    }
    names << ahText(QT_TRANSLATE_NOOP("TableWorkspace", "Park"));
    return names;
}

bool ArrangeHandle::runAction(const QString& name) {
    if (!m_state || !actionNames().contains(name)) return false;
    QPointer<TableWorkspaceState> state = m_state;
    const std::string id = m_id;
    if (name == ahText("Move up") || name == ahText("Move left")) {
        state->moveAmongOpen(id, -1);
    } else if (name == ahText("Move down") || name == ahText("Move right")) {
        state->moveAmongOpen(id, +1);
    } else {
        state->actions().park(id);
    }
    return true;
}

void ArrangeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(widgets::toQColor(widgets::currentThemeLook().textTertiary));
    // The six-dot grip of a 16-pixel icon lying on its side: three columns of two dots, since
    // the container is carried along the row as much as down the page.
    const QPointF centre = QRectF(rect()).center();
    for (int col = -1; col <= 1; ++col) {
        for (int row = 0; row < 2; ++row) {
            p.drawEllipse(QPointF(centre.x() + col * 4.0, centre.y() - 2 + row * 4.0), 1.33, 1.33);
        }
    }
}

}  // namespace tambrel::table::ui
