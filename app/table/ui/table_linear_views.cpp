#include "table/ui/table_linear_views.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "fronts/ui/chip_flow_layout.h"
#include "shell/theme_editor.h"
#include "table/table_motion.h"
#include "table/ui/arrange_handle.h"
#include "table/ui/container_drag.h"
#include "table/ui/hover_step_target.h"
#include "table/ui/tour_anchor.h"
#include "widgets/container_painters.h"
#include "widgets/drag_auto_scroll_region.h"
#include "widgets/elided_text.h"
#include "widgets/home_list_body.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

namespace {

// The views here are rebuilt from inside their own buttons' and menus' signals (a choice changes
// the table, which rebuilds): a widget that may be the sender goes after the signal, never in it.
void retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

QString lvText(const char* text) { return QCoreApplication::translate("TableWorkspace", text); }

constexpr int kHeaderHeight = 28;
constexpr int kHeaderIcon = 14;
constexpr int kMenuIcon = 16;
constexpr int kSectionGap = 24;
constexpr int kPageEndGap = 120;

// A tool button that opens a menu made when it is pressed, so it shows the table as it is then.
QToolButton* menuButton(const QString& tip, std::function<QMenu*(QWidget*)> make, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::TabFocus);
    QObject::connect(button, &QToolButton::clicked, button, [button, make] {
        if (!make) return;
        QMenu* menu = make(button);
        if (!menu) return;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
    return button;
}

// The focused title is drawn in the container's colour, moved towards the text colour as far
// as it takes to stay readable on the header.
QColor readableAccent(const QColor& accent, const QColor& background, const QColor& text) {
    constexpr double kReadable = 4.6;
    const shell::Argb bg = widgets::fromQColor(background);
    for (int step = 0; step <= 10; ++step) {
        const double t = step / 10.0;
        const QColor c = QColor::fromRgbF(
            static_cast<float>(accent.redF() + (text.redF() - accent.redF()) * t),
            static_cast<float>(accent.greenF() + (text.greenF() - accent.greenF()) * t),
            static_cast<float>(accent.blueF() + (text.blueF() - accent.blueF()) * t));
        if (shell::contrastRatio(widgets::fromQColor(c), bg) >= kReadable) return c;
    }
    return text;
}

// A header that is not the focused one steps back: its words in the secondary text colour.
void colourTitle(QLabel* title, const QWidget* header, const QColor& accent, bool focused) {
    QPalette pal = header->palette();
    if (!focused) {
        pal.setColor(QPalette::WindowText,
                     widgets::toQColor(widgets::currentThemeLook().textSecondary));
    } else if (accent.isValid()) {
        pal.setColor(QPalette::WindowText, readableAccent(accent, pal.color(QPalette::Window),
                                                          pal.color(QPalette::WindowText)));
    }
    title->setPalette(pal);
}

// A header draws its mark in its title's ink; a scroll section's menu takes that ink too while the
// section is the active one (the container's accent), and the plain ink otherwise.
void colourSection(QWidget* header, const QIcon& mark, bool focused) {
    auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
    if (!title) return;
    const QColor ink = title->palette().color(QPalette::WindowText);
    if (auto* icon = header->findChild<QLabel*>(QStringLiteral("sectionIcon"))) {
        icon->setPixmap(widgets::tintedPixmap(mark, ink, kHeaderIcon, icon->devicePixelRatioF()));
    }
    if (auto* menu = header->findChild<QToolButton*>(QStringLiteral("sectionMenu"))) {
        QPalette pal = header->palette();
        if (focused && ink != header->palette().color(QPalette::WindowText)) {
            pal.setColor(QPalette::ButtonText, ink);
        }
        menu->setPalette(pal);
        const QColor menuInk = pal.color(QPalette::ButtonText);
        menu->setIcon(QIcon(
            widgets::tintedPixmap(widgets::icon(widgets::IconKind::MoreHoriz, menuInk, kMenuIcon),
                                  menuInk, kMenuIcon, menu->devicePixelRatioF())));
    }
}

// The lines of a container header (its rules and its bottom edge) are the look's border, drawn
// twice as thick when the look asks for high contrast.
int headerLineWidth() { return widgets::currentThemeLook().highContrast ? 2 : 1; }

QColor headerLineColour() { return widgets::toQColor(widgets::currentThemeLook().border); }

// A rule that fills the room left between the header's words and its controls.
class HeaderRule : public QFrame {
public:
    explicit HeaderRule(QWidget* parent) : QFrame(parent) {
        setFrameShape(QFrame::NoFrame);
        setFixedHeight(headerLineWidth());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setEnabled(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), headerLineColour());
    }
};

// Every container header of the table: a tint of the container's colour while it holds the
// focus, and one line along its bottom edge that parts it from the content below.
class ContainerHeaderFrame : public QFrame {
public:
    ContainerHeaderFrame(QColor accent, bool focused, QWidget* parent)
        : QFrame(parent), m_accent(std::move(accent)), m_focused(focused) {
        setFrameShape(QFrame::NoFrame);
        setAutoFillBackground(true);
        setProperty("containerHeaderFocused", focused);
        // The words' inks are worked out from the look: a new look works them out again.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
            if (m_recolour) m_recolour(m_focused);
        });
    }
    [[nodiscard]] bool focused() const { return m_focused; }
    // Gives the title, mark and menu their inks for a focus state.
    void setRecolour(std::function<void(bool focused)> recolour) {
        m_recolour = std::move(recolour);
    }
    // The title, whose width the header caps, and the control between the two halves of the row
    // (none when the container has no grip).
    void setTitle(QWidget* title, QWidget* middle) {
        m_title = title;
        m_middle = middle;
        capTitle();
    }
    void setFocused(bool focused) {
        if (m_focused == focused) return;
        m_focused = focused;
        setProperty("containerHeaderFocused", focused);
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        capTitle();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_focused) {
            QColor tint = m_accent.isValid()
                              ? m_accent
                              : widgets::toQColor(widgets::currentThemeLook().accent);
            tint.setAlphaF(0.08F);
            p.fillRect(rect(), tint);
        }
        const int line = headerLineWidth();
        p.fillRect(QRect(0, height() - line, width(), line), headerLineColour());
    }

private:
    // The words take the left half of the room the insets and the middle control leave; a long
    // title takes at most 70 % of what that half keeps after the mark and the gaps beside it, so
    // the rule after it always shows. A very narrow header keeps its mark and no title.
    void capTitle() {
        if (!m_title) return;
        const int middle = m_middle ? m_middle->sizeHint().width() : 0;
        const int half = (width() - 16 - 8 - middle) / 2;
        const int beside = kHeaderIcon + 6 + 8;
        m_title->setMaximumWidth(std::max(0, static_cast<int>(0.7 * (half - beside))));
    }

    QColor m_accent;
    bool m_focused;
    QPointer<QWidget> m_title;
    QPointer<QWidget> m_middle;
    std::function<void(bool focused)> m_recolour;
};

// The inks of a header's words, again whenever the look changes.
void colourHeader(ContainerHeaderFrame* header, const LinearContainer& c, bool focused) {
    auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
    if (!title) return;
    header->setRecolour([header, accent = c.accent, icon = c.icon](bool now) {
        auto* words = header->findChild<QLabel*>(QStringLiteral("title"));
        if (!words) return;
        colourTitle(words, header, accent, now);
        colourSection(header, icon, now);
    });
    colourTitle(title, header, c.accent, focused);
    colourSection(header, c.icon, focused);
}

void styleTitle(QLabel* title, bool focused, bool section) {
    QFont font = title->font();
    font.setPixelSize(12);
    font.setWeight(focused ? QFont::DemiBold : QFont::Normal);
    if (section) font.setCapitalization(QFont::AllUppercase);
    title->setFont(font);
}

// A pane's header, or (`section`) a scroll section's, whose title stands in capitals. Both read
// mark, title, rule, grip and menu.
QWidget* makeHeader(const LinearContainer& c, bool focused, QWidget* parent, bool section = false) {
    auto* header = new ContainerHeaderFrame(c.accent, focused, parent);
    header->setObjectName(QString::fromStdString("header:" + c.id));
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(0);
    // A scroll section's words, from its mark to the end of its rule, lie on the button that
    // focuses the section (the grip and the menu after it stay controls of their own); a pane's
    // lie on the header itself.
    QWidget* wordsHost = header;
    QHBoxLayout* words = row;
    if (section) {
        auto* tap = new QToolButton(header);
        tap->setObjectName(QStringLiteral("focus"));
        tap->setAutoRaise(true);
        tap->setFocusPolicy(Qt::NoFocus);
        tap->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        words = new QHBoxLayout(tap);
        words->setContentsMargins(0, 0, 0, 0);
        words->setSpacing(0);
        wordsHost = tap;
        row->addWidget(tap, 1);
    }
    // The words take no press of their own: a press on them is the button's.
    const auto placeWord = [&](QWidget* word, int stretch = 0,
                               Qt::Alignment alignment = Qt::Alignment()) {
        if (section) word->setAttribute(Qt::WA_TransparentForMouseEvents);
        words->addWidget(word, stretch, alignment);
    };
    auto* icon = new QLabel(wordsHost);
    icon->setObjectName(QStringLiteral("sectionIcon"));
    icon->setPixmap(widgets::tintedPixmap(c.icon, header->palette().color(QPalette::WindowText),
                                          kHeaderIcon, icon->devicePixelRatioF()));
    placeWord(icon);
    words->addSpacing(6);
    // One line, cut with an ellipsis where the header caps it.
    auto* title = new widgets::ElidedLabel(c.title, 1, wordsHost);
    title->setObjectName(QStringLiteral("title"));
    styleTitle(title, focused, section);
    placeWord(title);
    if (!c.subtitle.isEmpty()) {
        words->addSpacing(6);
        auto* sub = new QLabel(c.subtitle, wordsHost);
        sub->setEnabled(false);
        placeWord(sub);
    }
    words->addSpacing(8);
    // A rule from the words to the controls.
    auto* rule = new HeaderRule(wordsHost);
    rule->setObjectName(section ? QStringLiteral("sectionRule") : QStringLiteral("headerRule"));
    placeWord(rule, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    // The grip after the words, beside the menu: the two controls of the container together.
    QWidget* grip = nullptr;
    if (c.arrange) {
        grip = c.arrange(header);
        if (grip) row->addWidget(grip);
    }
    header->setTitle(title, grip);
    if (c.menu) {
        QToolButton* more =
            menuButton(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Actions for %1")).arg(c.title),
                       c.menu, header);
        more->setObjectName(QStringLiteral("sectionMenu"));
        more->setIconSize(QSize(kMenuIcon, kMenuIcon));
        more->setAutoRaise(true);
        more->setFixedSize(kHeaderHeight, kHeaderHeight);
        row->addWidget(more);
    }
    colourHeader(header, c, focused);
    return header;
}

// A header made for `c` shows the focus in place: the tint, the title's weight and its accent.
// Its grip and menu stay, so a drag that started on the grip goes on.
void restyleHeader(QWidget* header, const LinearContainer& c, bool focused) {
    auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
    if (!title) return;
    if (auto* frame = dynamic_cast<ContainerHeaderFrame*>(header)) frame->setFocused(focused);
    styleTitle(title, focused,
               header->findChild<QFrame*>(QStringLiteral("sectionRule")) != nullptr);
    if (auto* frame = dynamic_cast<ContainerHeaderFrame*>(header)) {
        colourHeader(frame, c, focused);
    } else {
        colourTitle(title, header, c.accent, focused);
        colourSection(header, c.icon, focused);
    }
    if (auto* tap = header->findChild<QToolButton*>(QStringLiteral("focus"))) {
        setSectionTapActive(tap, focused);
    }
}

}  // namespace

// ---- StripDivider -------------------------------------------------------------------------------

StripDivider::StripDivider(QString leftTitle, QString rightTitle, QWidget* parent)
    : QWidget(parent), m_left(std::move(leftTitle)), m_right(std::move(rightTitle)) {
    ensureTableAccessibility();
    setCursor(Qt::SplitHCursor);
    // A press gives it the keyboard, and it takes its turn in focus traversal.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(
        lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Resize %1 and %2")).arg(m_left, m_right));
}

void StripDivider::setShare(double leftPixels, double pairPixels, double minPixels, int) {
    m_leftPixels = leftPixels;
    m_pairPixels = pairPixels;
    m_minPixels = minPixels;
    setAccessibleDescription(shareText(0));
    update();
}

bool StripDivider::mayGrow() const { return m_leftPixels < m_pairPixels - m_minPixels - 0.01; }

bool StripDivider::mayShrink() const { return m_leftPixels > m_minPixels + 0.01; }

QString StripDivider::shareText(double change) const {
    if (m_pairPixels <= 0) return QStringLiteral("50%");
    const double low = m_minPixels;
    const double high = std::max(low, m_pairPixels - m_minPixels);
    const double left = std::clamp(m_leftPixels + change, low, high);
    // Halves round away from zero.
    return QStringLiteral("%1%").arg(std::lround(left * 100 / m_pairPixels));
}

bool StripDivider::step(int direction) {
    if (direction < 0 ? !mayShrink() : !mayGrow()) return false;
    if (onDrag) onDrag(direction < 0 ? -kKeyStep : kKeyStep);
    return true;
}

void StripDivider::reset() {
    if (onReset) onReset();
}

bool StripDivider::isHighlighted() const {
    const bool dragging =
        m_dragGeneration && currentGeneration && currentGeneration() == *m_dragGeneration;
    return dragging || underMouse() || hasFocus();
}

void StripDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    m_pressed = true;
    m_lastX = event->globalPosition().x();
}

void StripDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return;
    const double x = event->globalPosition().x();
    if (!m_dragGeneration) {
        if (x == m_lastX) return;
        // The drag starts: it moves the panes only while they stay the ones it started on.
        m_dragGeneration = currentGeneration ? currentGeneration() : 0;
        if (onDrag) onDrag(0);
    }
    const double delta = x - m_lastX;
    m_lastX = x;
    // The panes changed under the drag: the rest of it moves nothing.
    if (currentGeneration && currentGeneration() != *m_dragGeneration) return;
    if (onDrag && delta != 0) onDrag(delta);
    update();
}

void StripDivider::mouseReleaseEvent(QMouseEvent*) {
    m_pressed = false;
    m_dragGeneration.reset();
    update();
}

void StripDivider::mouseDoubleClickEvent(QMouseEvent*) {
    m_pressed = false;
    m_dragGeneration.reset();
    reset();
}

void StripDivider::keyPressEvent(QKeyEvent* event) {
    const bool left = event->key() == Qt::Key_Left;
    const bool right = event->key() == Qt::Key_Right;
    // The keypad's arrows carry the keypad flag on Linux: only the chord keys count.
    constexpr Qt::KeyboardModifiers kChordKeys =
        Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((!left && !right) || (event->modifiers() & kChordKeys)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Only while the left pane can still move that way; held keys repeat.
    step(left ? -1 : +1);
}

void StripDivider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void StripDivider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void StripDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool lit = isHighlighted();
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor line = lit ? accent : palette().color(QPalette::Mid);
    if (lit) {
        QColor tint = accent;
        tint.setAlpha(40);
        p.fillRect(rect(), tint);
    }
    const double thickness = lit ? 2 : 1;
    p.fillRect(QRectF(width() / 2.0 - thickness / 2, 0, thickness, height()), line);
    // The grip: a short rounded bar across the line's middle.
    p.setPen(Qt::NoPen);
    p.setBrush(line);
    p.drawRoundedRect(QRectF(width() / 2.0 - 3, height() / 2.0 - 14, 6, 28), 3, 3);
    if (hasFocus()) {
        p.setPen(QPen(accent, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// ---- TableStripView -----------------------------------------------------------------------------

// A pane is a drop zone across its whole frame: a container dropped on its left or right part
// goes before or after it, one dropped on its middle swaps with it.
class TableStripView::PaneFrame : public ContainerDropZone {
public:
    explicit PaneFrame(QWidget* parent)
        : ContainerDropZone({}, ContainerDropAxis::Horizontal, {}, nullptr, parent),
          m_body(new QFrame) {
        m_body->setFrameShape(QFrame::StyledPanel);
        m_column = new QVBoxLayout(m_body);
        m_column->setContentsMargins(1, 1, 1, 1);
        m_column->setSpacing(0);
        setContent(m_body);
    }
    void set(const LinearContainer& c, bool focused) {
        setObjectName(QString::fromStdString("pane:" + c.id));
        // For assistive technology the frame is one container named by its title.
        setAccessibleName(c.title);
        setTarget({c.tableKey, c.id}, c.actions);
        // The same container as shown: only the focus look follows.
        const bool same = m_header && m_shownTitle == c.title && m_shownSubtitle == c.subtitle &&
                          m_shownIcon == c.icon.cacheKey();
        if (same) {
            restyleHeader(m_header, c, focused);
        } else {
            retire(m_header);
            m_header = makeHeader(c, focused, m_body);
            m_column->insertWidget(0, m_header);
            m_shownTitle = c.title;
            m_shownSubtitle = c.subtitle;
            m_shownIcon = c.icon.cacheKey();
        }
        if (!m_content && c.content) {
            m_content = c.content();
            if (m_content) {
                m_content->setProperty("tableTopInset", 0);
                m_column->addWidget(m_content, 1);
                m_content->show();
            }
        }
    }
    void release(QWidget* holder) {
        if (!m_content) return;
        m_column->removeWidget(m_content);
        m_content->hide();
        m_content->setParent(holder);
        m_content = nullptr;
    }
    void setOpacity(double opacity) {
        if (opacity >= 1.0) {
            if (m_effect) setGraphicsEffect(nullptr);
            m_effect = nullptr;
            return;
        }
        if (!m_effect) {
            m_effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(m_effect);
        }
        m_effect->setOpacity(opacity);
    }

private:
    QFrame* m_body;
    QVBoxLayout* m_column;
    QWidget* m_header = nullptr;
    QString m_shownTitle;
    QString m_shownSubtitle;
    qint64 m_shownIcon = 0;
    QPointer<QWidget> m_content;
    QGraphicsOpacityEffect* m_effect = nullptr;
};

TableStripView::TableStripView(Clock& clock, QWidget* holder, QWidget* parent)
    : QWidget(parent), m_model(clock), m_empty(new QLabel(this)), m_holder(holder) {
    setObjectName(QStringLiteral("tableStrip"));
    m_empty->setText(lvText(
        QT_TRANSLATE_NOOP("TableWorkspace", "Nothing is open. Open a parked container below.")));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_model.setOnChanged([this] { place(); });
    // Working inside a pane (a click, a tab into its fields) gives that pane the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !isAncestorOf(now)) return;
        for (const auto& [id, frame] : m_frames) {
            if (frame->isAncestorOf(now)) {
                if (m_focus) m_focus(id);
                return;
            }
        }
    });
    m_model.setHasContainer([this](const std::string& id) { return m_containers.contains(id); });
    qApp->installEventFilter(this);
}

TableStripView::~TableStripView() {
    if (qApp) qApp->removeEventFilter(this);
    m_model.setOnChanged(nullptr);
}

void TableStripView::setPanes(std::vector<StripPane> panes,
                              std::vector<LinearContainer> containers) {
    m_containers.clear();
    for (auto& c : containers) m_containers.emplace(c.id, std::move(c));
    std::set<std::string> focusedIds;
    for (const auto& p : panes) {
        if (p.focused) focusedIds.insert(p.id);
    }
    for (const auto& [id, c] : m_containers) {
        auto it = m_frames.find(id);
        PaneFrame* frame = it != m_frames.end() ? it->second : nullptr;
        if (!frame) {
            frame = new PaneFrame(this);
            m_frames.emplace(id, frame);
        }
        frame->set(c, focusedIds.contains(id));
    }
    // Frames of containers no longer open go; their content waits in the holder.
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (m_containers.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->release(m_holder);
        retire(it->second);
        it = m_frames.erase(it);
    }
    m_model.setPanes(std::move(panes), width());
    syncDividers();
    place();
}

void TableStripView::releaseContents(QWidget* holder) {
    for (auto& [id, frame] : m_frames) frame->release(holder);
}

QWidget* TableStripView::pane(const std::string& id) const {
    auto it = m_frames.find(id);
    return it == m_frames.end() || !it->second->isVisible() ? nullptr : it->second;
}

void TableStripView::syncDividers() {
    for (StripDivider* d : m_dividers) retire(d);
    m_dividers.clear();
    const auto& panes = m_model.panes();
    for (size_t i = 0; i + 1 < panes.size(); ++i) {
        const auto left = m_containers.find(panes[i].id);
        const auto right = m_containers.find(panes[i + 1].id);
        if (left == m_containers.end() || right == m_containers.end()) continue;
        auto* d = new StripDivider(left->second.title, right->second.title, this);
        const std::string l = panes[i].id;
        const std::string r = panes[i + 1].id;
        d->setObjectName(QString::fromStdString("divider:" + l + "|" + r));
        d->onDrag = [this, l, r](double delta) { m_model.onDividerDrag(l, r, delta, width()); };
        d->onReset = [this] { m_model.resetSplit(width()); };
        d->currentGeneration = [this] { return m_model.dividerGeneration(); };
        d->show();
        m_dividers.push_back(d);
    }
}

void TableStripView::place() {
    const double w = width();
    const std::map<std::string, PaneStripSlot> placed = m_model.currentSlots(w);
    const std::vector<std::string> order = m_model.drawOrder();
    std::set<std::string> drawn;
    for (const auto& id : order) {
        auto frame = m_frames.find(id);
        auto slot = placed.find(id);
        if (frame == m_frames.end() || slot == placed.end()) continue;
        const PaneStripSlot& s = slot->second;
        const bool current = std::any_of(m_model.panes().begin(), m_model.panes().end(),
                                         [&id](const StripPane& p) { return p.id == id; });
        frame->second->setGeometry(static_cast<int>(std::lround(s.start * w)), 0,
                                   static_cast<int>(std::lround(s.width * w)), height());
        frame->second->setOpacity(s.visibility);
        frame->second->setAttribute(Qt::WA_TransparentForMouseEvents, !current);
        frame->second->show();
        frame->second->raise();
        drawn.insert(id);
    }
    for (auto& [id, frame] : m_frames) {
        if (!drawn.contains(id)) frame->hide();
    }
    m_empty->setVisible(drawn.empty());
    m_empty->setGeometry(rect().adjusted(16, 16, -16, -16));
    const auto& panes = m_model.panes();
    size_t d = 0;
    for (size_t i = 0; i + 1 < panes.size() && d < m_dividers.size(); ++i) {
        if (!m_containers.contains(panes[i].id) || !m_containers.contains(panes[i + 1].id)) {
            continue;
        }
        const auto a = placed.find(panes[i].id);
        const auto b = placed.find(panes[i + 1].id);
        if (a == placed.end() || b == placed.end()) continue;
        const double seam = (a->second.start + a->second.width) * w;
        const double pair = (a->second.width + b->second.width) * w;
        StripDivider* divider = m_dividers[d++];
        divider->setGeometry(static_cast<int>(std::lround(seam)) - StripDivider::kWidth / 2, 0,
                             StripDivider::kWidth, height());
        divider->setShare(a->second.width * w, pair, std::min(kMinPaneWidth, pair / 2),
                          m_model.dividerGeneration());
        divider->raise();
    }
}

// Any press inside a pane focuses it, and still reaches what it was meant for (the grip, a
// card, a field): the strip looks at presses on their way without taking them.
bool TableStripView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !m_focus) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isAncestorOf(widget)) return false;
    std::optional<std::string> pressed;
    for (const auto& [id, frame] : m_frames) {
        if (frame != widget && !frame->isAncestorOf(widget)) continue;
        // A pane on its way out takes no input.
        if (!frame->testAttribute(Qt::WA_TransparentForMouseEvents)) pressed = id;
        break;
    }
    if (pressed) m_focus(*pressed);
    return false;
}

void TableStripView::resizeEvent(QResizeEvent*) { place(); }

void TableStripView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    widgets::LookBackdropPainter::fromLook(widgets::currentThemeLook()).paint(p, QSizeF(size()));
}

// ---- ContainerBar -------------------------------------------------------------------------------

namespace {

// What assistive technology sees of the tabs: the strip is a tab bar and each tab a tab that can
// be pressed, selected while its container has the focus.
class ContainerTabAccessible final : public QAccessibleWidget {
public:
    explicit ContainerTabAccessible(ContainerTab* tab)
        : QAccessibleWidget(tab, QAccessible::PageTab), m_tab(tab) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = m_tab->isChecked();
        s.checkable = false;
        s.checked = false;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            m_tab->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    ContainerTab* m_tab;
};

QAccessibleInterface* containerTabsAccessibleFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QLatin1String strip("containerBar:tabs");
    if (className == QLatin1String("QWidget") && widget->objectName() == strip) {
        return new QAccessibleWidget(widget, QAccessible::PageTabList);
    }
    if (className == QLatin1String(ContainerTab::staticMetaObject.className())) {
        return new ContainerTabAccessible(static_cast<ContainerTab*>(widget));
    }
    return nullptr;
}

}  // namespace

// The open containers' tabs side by side, each an equal share of the width, over the pill that
// marks those on screen; a drag along them selects the tab under the pointer.
class ContainerBar::TabStrip : public QWidget {
public:
    explicit TabStrip(ContainerBar* bar) : QWidget(bar), m_bar(bar) {}
    [[nodiscard]] double tabWidth() const {
        return m_bar->m_openIds.empty() ? 0.0
                                        : width() / static_cast<double>(m_bar->m_openIds.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto pill = m_bar->pill();
        if (!pill) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(48);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const double w = tabWidth();
        p.drawRoundedRect(QRectF(pill->first * w + 2, 2, pill->second * w - 4, height() - 4), 8, 8);
    }

private:
    ContainerBar* m_bar;
};

ContainerBar::ContainerBar(Clock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_pillTween(clock) {
    setObjectName(QStringLiteral("containerBar"));
    new QHBoxLayout(this);
    // The bar runs along the window's bottom edge, where the sync status button keeps the
    // corner (44 wide, 16 from the edges): its last control stops 8 short of that button.
    constexpr int kSyncCornerRoom = 44 + 16 + 8;
    layout()->setContentsMargins(6, 2, kSyncCornerRoom, 2);
    // The focused tab's colour is worked out from the look: a new look works it out again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { restyleTabs(); });
    // The platform's factory list holds each factory once, however often it is offered.
    QAccessible::installFactory(containerTabsAccessibleFactory);
}

void ContainerBar::setContents(const std::vector<LinearContainer>& open,
                               const std::vector<LinearContainer>& parked,
                               const std::optional<std::string>& focused,
                               const std::set<std::string>& onScreen, LinearCallbacks callbacks) {
    std::vector<std::string> openIds;
    for (const auto& c : open) openIds.push_back(c.id);
    std::vector<std::string> parkedIds;
    for (const auto& c : parked) parkedIds.push_back(c.id);
    m_focused = focused;
    m_onScreen = onScreen;
    m_focus = callbacks.focus;
    m_focusedMenu = callbacks.focusedMenu;

    // Where the pill is heading: the first open container on screen and how many are.
    std::optional<std::pair<double, double>> to;
    for (size_t i = 0; i < open.size(); ++i) {
        if (!onScreen.contains(open[i].id)) continue;
        if (!to) to = std::pair<double, double>(static_cast<double>(i), 0.0);
        to->second += 1;
    }
    if (to != m_pillTo) {
        const std::optional<std::pair<double, double>> now = pill();
        m_pillFrom = now ? *now : to.value_or(std::pair<double, double>{0, 0});
        m_pillTo = to;
        QPointer<ContainerBar> self(this);
        // Appearing, it stands in place at once; moving, it springs.
        m_pillTween.start(m_reduceMotion || !now ? 0 : kPillMs, [self](double t) {
            if (!self) return;
            self->m_pillProgress = t;
            if (self->m_strip) self->m_strip->update();
        });
    }

    // The same containers: the tabs stay (a scrub in progress keeps its tab) and only their look
    // follows the focus and what is on screen.
    if (m_strip && openIds == m_openIds && parkedIds == m_parkedIds) {
        restyleTabs();
        if (m_actions) m_actions->setVisible(focused.has_value() && m_focusedMenu != nullptr);
        m_strip->update();
        return;
    }
    m_openIds = openIds;
    m_parkedIds = parkedIds;
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    m_tabs.clear();
    m_parkedBox = nullptr;
    auto* tabs = new TabStrip(this);
    tabs->setObjectName(QStringLiteral("containerBar:tabs"));
    m_strip = tabs;
    tabs->setAccessibleName(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Containers")));
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    QPointer<ContainerBar> self(this);
    for (const auto& c : open) {
        auto* tab = new ContainerTab;
        tab->setObjectName(QString::fromStdString("tab:" + c.id));
        tab->setText(c.title);
        tab->setAccessibleName(c.title);
        tab->setIcon(c.icon);
        tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab->setCheckable(true);
        tab->setFocusPolicy(Qt::TabFocus);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tab->setAutoRaise(true);
        tab->installEventFilter(this);
        styleTab(tab, focused == c.id, onScreen.contains(c.id));
        const std::string id = c.id;
        const auto focusTab = [self, id] {
            if (self && self->m_focus) self->m_focus(id);
        };
        QObject::connect(tab, &QToolButton::clicked, tab, focusTab);
        // A card held over a tab brings its container forward, so the card can land there.
        auto* hover = new HoverStepTarget(m_clock, tab, focusTab);
        hover->setAccepts([](const widgets::Carried& carried) {
            return carried.kind == widgets::CarryKind::Card;
        });
        tabRow->addWidget(hover, 1);
        m_tabs[c.id] = tab;
    }
    row->addWidget(tabs, 1);
    // Without an open container the tabs take no room.
    tabs->setVisible(!open.empty());
    if (open.empty()) row->addStretch(1);
    if (!parked.empty()) {
        auto* separator = new QFrame;
        separator->setFrameShape(QFrame::VLine);
        row->addWidget(separator);
        // The parked icons in a box of 30 an icon, at most a quarter of the bar, that scrolls
        // sideways when they do not fit.
        auto* box = new QScrollArea;
        box->setObjectName(QStringLiteral("containerBar:parked"));
        box->setFrameShape(QFrame::NoFrame);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->viewport()->setAutoFillBackground(false);
        auto* icons = new QWidget;
        auto* iconRow = new QHBoxLayout(icons);
        iconRow->setContentsMargins(0, 0, 0, 0);
        iconRow->setSpacing(0);
        box->setWidget(icons);
        box->setWidgetResizable(true);
        row->addWidget(box);
        m_parkedBox = box;
        for (const auto& c : parked) {
            auto* button = new QToolButton;
            button->setFixedSize(kParkedIconWidth, kParkedIconWidth);
            button->setObjectName(QString::fromStdString("parked:" + c.id));
            button->setIcon(c.icon);
            if (c.icon.isNull()) button->setText(c.title.left(1));
            button->setToolTip(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Open %1")).arg(c.title));
            button->setAccessibleName(
                lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Open parked %1")).arg(c.title));
            keepTooltipFromAssistiveTechnology(button);
            button->setFocusPolicy(Qt::TabFocus);
            const std::string id = c.id;
            const auto openParked = callbacks.open;
            QObject::connect(button, &QToolButton::clicked, button, [openParked, id] {
                if (openParked) openParked(id);
            });
            iconRow->addWidget(button);
        }
        sizeParkedBox();
    }
    auto* overview = new QToolButton;
    overview->setObjectName(QStringLiteral("containerBar:overview"));
    overview->setToolTip(
        lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Table overview (Cmd/Ctrl + 0)")));
    overview->setAccessibleName(overview->toolTip());
    overview->setIcon(
        widgets::lookIcon(widgets::IconKind::GridView, &shell::ThemeLook::textPrimary, 18));
    overview->setEnabled(!open.empty() || !parked.empty());
    overview->setFocusPolicy(Qt::TabFocus);
    QObject::connect(overview, &QToolButton::clicked, overview, [cb = callbacks.overview] {
        if (cb) cb();
    });
    setTourAnchor(overview, QStringLiteral("overview"));
    row->addWidget(overview);
    QToolButton* add = menuButton(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Add container")),
                                  callbacks.sourceMenu, this);
    add->setObjectName(QStringLiteral("containerBar:add"));
    add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::textPrimary, 18));
    setTourAnchor(add, QStringLiteral("add"));
    row->addWidget(add);
    m_actions = menuButton(
        lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Current container actions")),
        [self](QWidget* parent) -> QMenu* {
            return self && self->m_focusedMenu ? self->m_focusedMenu(parent) : nullptr;
        },
        this);
    m_actions->setObjectName(QStringLiteral("containerBar:actions"));
    m_actions->setIcon(
        widgets::lookIcon(widgets::IconKind::MoreHoriz, &shell::ThemeLook::textPrimary, 18));
    m_actions->setVisible(focused.has_value() && m_focusedMenu != nullptr);
    row->addWidget(m_actions);
}

void ContainerBar::sizeParkedBox() {
    if (!m_parkedBox) return;
    const int wanted = kParkedIconWidth * static_cast<int>(m_parkedIds.size());
    m_parkedBox->setFixedWidth(std::min(wanted, width() / 4));
    const int bar = m_parkedBox->horizontalScrollBar()->sizeHint().height();
    m_parkedBox->setFixedHeight(kParkedIconWidth + bar);
}

void ContainerBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeParkedBox();
}

void ContainerBar::styleTab(QToolButton* tab, bool focused, bool onScreen) const {
    tab->setChecked(focused);
    QFont font = tab->font();
    font.setBold(focused);
    tab->setFont(font);
    // The focused tab in the accent colour (as far towards the text colour as it takes to stay
    // readable), one on screen in the normal colour, the rest dimmed.
    if (focused) {
        const QPalette pal = palette();
        const QColor accent = pal.color(QPalette::Highlight);
        // What the label stands on: the pill (the accent at 48 of 255) and the checked tab's own
        // tint (the accent at 24 %) over the bar.
        const auto over = [&accent](const QColor& under, double alpha) {
            return QColor::fromRgbF(
                static_cast<float>(under.redF() + (accent.redF() - under.redF()) * alpha),
                static_cast<float>(under.greenF() + (accent.greenF() - under.greenF()) * alpha),
                static_cast<float>(under.blueF() + (accent.blueF() - under.blueF()) * alpha));
        };
        const QColor ground = over(over(pal.color(QPalette::Window), 48.0 / 255.0), 0.24);
        const QColor ink = readableAccent(accent, ground, pal.color(QPalette::WindowText));
        tab->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    } else {
        tab->setStyleSheet(onScreen ? QString() : QStringLiteral("color: palette(mid);"));
    }
}

void ContainerBar::restyleTabs() {
    for (const auto& [id, tab] : m_tabs) styleTab(tab, id == m_focused, m_onScreen.contains(id));
}

std::optional<std::pair<double, double>> ContainerBar::pill() const {
    if (!m_pillTo) return std::nullopt;
    const double e = springCurve(m_pillProgress);
    return std::pair<double, double>(
        m_pillFrom.first + (m_pillTo->first - m_pillFrom.first) * e,
        m_pillFrom.second + (m_pillTo->second - m_pillFrom.second) * e);
}

bool ContainerBar::eventFilter(QObject* watched, QEvent* event) {
    // Scrubbing: a drag that started on a tab selects whichever tab is under the pointer.
    if (event->type() != QEvent::MouseMove || !m_strip || m_openIds.empty()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* tabWidget = qobject_cast<QWidget*>(watched);
    if (!tabWidget || !(mouse->buttons() & Qt::LeftButton)) return false;
    const double x = tabWidget->mapTo(m_strip, mouse->position().toPoint()).x();
    const double w = m_strip->tabWidth();
    if (w <= 0) return false;
    const int last = static_cast<int>(m_openIds.size()) - 1;
    const int index = std::clamp(static_cast<int>(std::floor(x / w)), 0, last);
    const std::string id = m_openIds[static_cast<size_t>(index)];
    if (id != m_focused && m_focus) {
        m_focused = id;
        // After this event: the focus rebuilds the bar, and with it the tab being dragged.
        QPointer<ContainerBar> self(this);
        QTimer::singleShot(0, this, [self, id] {
            if (self && self->m_focus) self->m_focus(id);
        });
    }
    return false;
}

QToolButton* ContainerBar::tab(const std::string& id) const {
    auto it = m_tabs.find(id);
    return it == m_tabs.end() ? nullptr : it->second;
}

// ---- TableScrollView ----------------------------------------------------------------------------

TableScrollView::TableScrollView(Clock& clock, std::function<void()> refresh, QWidget* parent)
    : QWidget(parent),
      m_clock(clock),
      m_tween(clock),
      m_area(nullptr),
      m_page(new QWidget),
      m_column(new QVBoxLayout(m_page)) {
    setObjectName(QStringLiteral("tableScroll"));
    // The page glides with the wheel; with a refresh action, pulling past its top (even when it
    // is too short to scroll) runs it.
    m_area = new widgets::HomeListBody({m_page}, std::move(refresh), this);
    m_area->setObjectName(QStringLiteral("tableScrollPage"));
    // The page lies on the table's felt, painted behind it.
    m_area->viewport()->setAutoFillBackground(false);
    // A card carried to the top or bottom edge scrolls the page.
    m_autoScroll = new widgets::DragAutoScrollRegion(m_area, Qt::Vertical, clock, this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(m_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
}

TableScrollView::~TableScrollView() { m_tween.stop(); }

void TableScrollView::releaseContents(QWidget* holder) {
    for (auto& [id, content] : m_contents) {
        if (!content) continue;
        content->hide();
        content->setParent(holder);
    }
    m_contents.clear();
}

void TableScrollView::setSections(std::vector<LinearContainer> open,
                                  std::vector<LinearContainer> parked,
                                  const std::optional<std::string>& focused,
                                  LinearCallbacks callbacks) {
    if (!m_active) m_active = focused;
    std::vector<std::string> openIds;
    for (const auto& c : open) openIds.push_back(c.id);
    std::vector<std::string> parkedIds;
    for (const auto& c : parked) parkedIds.push_back(c.id);
    if (openIds == m_order && parkedIds == m_parked && !m_order.empty()) {
        if (m_focusedId != focused) {
            m_focusedId = focused;
            retire(m_pinned.data());  // made again with the new look on the next update
            m_pinnedId.reset();
            updatePinned();
        }
        // Same page: only the focused look moves, and the scroll position stays.
        for (const auto& c : open) restyleHeader(m_sections[c.id], c, focused == c.id);
        return;
    }
    m_parked = parkedIds;
    m_focusedId = focused;
    m_focusSection = callbacks.focus;
    m_info.clear();
    for (const auto& c : open) m_info.emplace(c.id, c);
    retire(m_pinned.data());
    m_pinnedId.reset();
    // While the page is made again its scroll position jumps: that is no scrolling by the user.
    m_revealing = true;
    // Contents stay where they are; the rest of the page is made again.
    QWidget* holder = new QWidget;
    holder->hide();
    std::map<std::string, QPointer<QWidget>> kept;
    for (auto& [id, content] : m_contents) {
        if (!content) continue;
        content->setParent(holder);
        kept[id] = content;
    }
    while (QLayoutItem* item = m_column->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    m_sections.clear();
    m_boxes.clear();
    m_order.clear();
    m_contents.clear();
    for (const auto& c : open) {
        auto* section = new QWidget(m_page);
        section->setObjectName(QString::fromStdString("section:" + c.id));
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, kSectionGap);
        column->setSpacing(0);
        // The header is the section's drop zone: a container dropped on its upper part goes
        // above this one, on the rest below it.
        auto* zone = new ContainerDropZone({c.tableKey, c.id}, ContainerDropAxis::Vertical,
                                           c.actions, nullptr, section);
        zone->setObjectName(QString::fromStdString("headerZone:" + c.id));
        QWidget* header = makeHeader(c, focused == c.id, zone, /*section=*/true);
        header->setProperty("tableSection", QString::fromStdString(c.id));
        zone->setContent(header);
        zone->setFixedHeight(kHeaderHeight);
        column->addWidget(zone);
        auto* box = new QWidget(section);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        QPointer<QWidget> content = kept.contains(c.id) ? kept[c.id] : QPointer<QWidget>();
        if (!content && c.content) content = c.content();
        if (content) {
            content->setProperty("tableTopInset", 0);
            boxLayout->addWidget(content);
            content->show();
            m_contents[c.id] = content;
        }
        column->addWidget(box);
        m_column->addWidget(section);
        m_sections[c.id] = section;
        m_boxes[c.id] = box;
        m_order.push_back(c.id);
        // A press on a section's header focuses its container.
        const std::string id = c.id;
        const auto focus = callbacks.focus;
        auto* tap = header->findChild<QToolButton*>(QStringLiteral("focus"));
        tap->setAccessibleName(
            c.subtitle.isEmpty() ? c.title : QStringLiteral("%1, %2").arg(c.title, c.subtitle));
        setSectionTapActive(tap, focused == c.id);
        QObject::connect(tap, &QToolButton::clicked, tap, [focus, id] {
            if (focus) focus(id);
        });
    }
    // The tray of parked containers and the table's controls.
    auto* tray = new QWidget(m_page);
    tray->setObjectName(QStringLiteral("parkedTray"));
    // As many lines as the buttons need.
    auto* trayRow = new fronts::ui::ChipFlowLayout(tray, 6);
    trayRow->setContentsMargins(12, 8, 12, 8);
    for (const auto& c : parked) {
        auto* button = new QToolButton(tray);
        button->setObjectName(QString::fromStdString("parked:" + c.id));
        button->setIcon(c.icon);
        button->setText(c.title);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setToolTip(
            lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Open parked %1")).arg(c.title));
        button->setAccessibleName(button->toolTip());
        const std::string id = c.id;
        const auto openParked = callbacks.open;
        QObject::connect(button, &QToolButton::clicked, button, [openParked, id] {
            if (openParked) openParked(id);
        });
        trayRow->addWidget(button);
    }
    QToolButton* add = menuButton(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Add container")),
                                  callbacks.sourceMenu, tray);
    add->setObjectName(QStringLiteral("parkedTray:add"));
    add->setText(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Add container")));
    add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::textPrimary, 18));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setTourAnchor(add, QStringLiteral("add"));
    trayRow->addWidget(add);
    auto* overview = new QToolButton(tray);
    overview->setObjectName(QStringLiteral("parkedTray:overview"));
    overview->setText(lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Overview")));
    overview->setIcon(
        widgets::lookIcon(widgets::IconKind::GridView, &shell::ThemeLook::textPrimary, 18));
    overview->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    overview->setToolTip(
        lvText(QT_TRANSLATE_NOOP("TableWorkspace", "Table overview (Cmd/Ctrl + 0)")));
    setTourAnchor(overview, QStringLiteral("overview"));
    QObject::connect(overview, &QToolButton::clicked, overview, [cb = callbacks.overview] {
        if (cb) cb();
    });
    trayRow->addWidget(overview);
    m_column->addWidget(tray);
    m_column->addSpacing(kPageEndGap);
    m_column->addStretch(1);
    delete holder;  // only contents of containers that left the table are still in it
    sizeContents();
    m_revealing = false;
}

void TableScrollView::sizeContents() {
    const int boxHeight = static_cast<int>(std::lround(height() * 0.8));
    for (auto& [id, box] : m_boxes) box->setFixedHeight(std::max(1, boxHeight));
}

void TableScrollView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    widgets::LookBackdropPainter::fromLook(widgets::currentThemeLook()).paint(p, QSizeF(size()));
}

void TableScrollView::resizeEvent(QResizeEvent*) {
    m_autoScroll->setGeometry(rect());
    sizeContents();
}

int TableScrollView::topOf(const QWidget* section) const {
    return section->mapTo(m_area->widget(), QPoint(0, 0)).y();
}

bool TableScrollView::refreshable() const {
    return static_cast<widgets::HomeListBody*>(m_area)->refreshable();
}

QWidget* TableScrollView::section(const std::string& id) const {
    auto it = m_sections.find(id);
    return it == m_sections.end() ? nullptr : it->second;
}

// The header of the section the page's top cuts through stays pinned at the top, drawn over
// what scrolls under it, until the section's end pushes past.
void TableScrollView::updatePinned() {
    const int top = m_area->verticalScrollBar()->value();
    std::optional<std::string> covered;
    for (const auto& id : m_order) {
        const QWidget* s = m_sections[id];
        const int y = topOf(s);
        if (y < top && y + s->height() > top + kHeaderHeight) covered = id;
    }
    if (!covered || !m_info.contains(*covered)) {
        if (m_pinned) m_pinned->hide();
        m_pinnedId.reset();
        return;
    }
    if (covered != m_pinnedId || !m_pinned) {
        retire(m_pinned.data());
        const LinearContainer& c = m_info.at(*covered);
        auto* zone = new ContainerDropZone({c.tableKey, c.id}, ContainerDropAxis::Vertical,
                                           c.actions, nullptr, this);
        QWidget* header = makeHeader(c, m_focusedId == c.id, zone, /*section=*/true);
        if (auto* tap = header->findChild<QToolButton*>(QStringLiteral("focus"))) {
            tap->setAccessibleName(
                c.subtitle.isEmpty() ? c.title : QStringLiteral("%1, %2").arg(c.title, c.subtitle));
            setSectionTapActive(tap, m_focusedId == c.id);
            QObject::connect(tap, &QToolButton::clicked, tap, [focus = m_focusSection, id = c.id] {
                if (focus) focus(id);
            });
        }
        // Opaque, with its own line along the bottom edge, so what scrolls under it stays hidden.
        zone->setContent(header);
        m_pinned = zone;
        m_pinned->setObjectName(QStringLiteral("pinnedHeader"));
        m_pinnedId = covered;
    }
    m_pinned->setGeometry(0, 0, m_area->viewport()->width(), kHeaderHeight);
    m_pinned->show();
    m_pinned->raise();
}

void TableScrollView::scrolled() {
    updatePinned();
    if (m_order.empty() || m_revealing) return;
    const int top = m_area->verticalScrollBar()->value();
    std::optional<std::string> candidate;
    for (const auto& id : m_order) {
        const QWidget* s = m_sections[id];
        if (topOf(s) <= top + kActiveLine) candidate = id;
    }
    if (!candidate) candidate = m_order.front();
    if (candidate == m_active) return;
    m_active = candidate;
    if (m_activeChanged) m_activeChanged(*candidate);
}

void TableScrollView::reveal(const std::string& id) { revealAttempt(id, 0); }

void TableScrollView::revealAttempt(const std::string& id, int attempt) {
    QWidget* s = section(id);
    if (!s) return;
    QScrollBar* bar = m_area->verticalScrollBar();
    // The page may not be laid out for its latest sections yet: then the section lies past the
    // scroll range. Try again after the layout has run, a bounded number of times.
    if (topOf(s) > bar->maximum() && attempt < kRevealAttempts) {
        QPointer<TableScrollView> self(this);
        const std::string target = id;
        QTimer::singleShot(0, this, [self, target, attempt] {
            if (self) self->revealAttempt(target, attempt + 1);
        });
        return;
    }
    const int from = bar->value();
    const int to = std::clamp(topOf(s), bar->minimum(), bar->maximum());
    // The revealed section is the active one; the scroll it makes reports nothing of its own.
    m_active = id;
    if (from == to) return;
    QPointer<QScrollBar> target(bar);
    m_tween.start(m_reduceMotion ? 0 : kRevealMs, [this, target, from, to](double t) {
        if (!target) return;
        m_revealing = true;
        target->setValue(static_cast<int>(std::lround(from + (to - from) * easeOutCubic(t))));
        m_revealing = false;
    });
}

}  // namespace tambrel::table::ui
