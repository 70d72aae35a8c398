#include "widgets/small_pieces.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>
#include <utility>

#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

namespace {

QColor alpha(shell::Argb color, double opacity) {
    QColor c = toQColor(color);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

// ---- PhraseWordGrid ---------------------------------------------------------------------------

PhraseWordGrid::PhraseWordGrid(const std::vector<std::string>& words, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("phraseWordGrid"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    for (size_t i = 0; i < words.size(); ++i) {
        auto* cell = new QLabel(cellText(static_cast<int>(i), words[i]), this);
        cell->setFixedHeight(44);
        cell->setContentsMargins(12, 0, 12, 0);
        cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setSurfaceRole(cell, SurfaceRole::Card);
        setTextRole(cell, TextColorRole::Primary);
        grid->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString PhraseWordGrid::cellText(int index, const std::string& word) {
    return QString::number(index + 1) + QStringLiteral(".  ") + QString::fromStdString(word);
}

// ---- Import sources ---------------------------------------------------------------------------

const std::vector<ImportSource>& importSources() {
    // The other applications' own marks are theirs: every source shows an icon here.
    static const std::vector<ImportSource> sources = {
        {"tambrel", QStringLiteral("Tambrel"), std::nullopt},
        {"simplyplural", QStringLiteral("SimplyPlural"), std::nullopt},
        {"ampersand", QStringLiteral("Ampersand"), std::nullopt},
        {"pluralkit", QStringLiteral("PluralKit"), std::nullopt},
        {"tupperbox", QStringLiteral("Tupperbox"), std::nullopt},
        {"octocon", QStringLiteral("Octocon"), std::nullopt},
        {"pluralstar", QStringLiteral("PluralStar"), std::nullopt},
        {"pluralspace", QStringLiteral("PluralSpace"), std::nullopt},
        {"ferrywick", QStringLiteral("Ferrywick"), IconKind::Swap},
        {"gathermere", QStringLiteral("Gathermere"), IconKind::Globe},
    };
    return sources;
}

ImportSourceAvatar::ImportSourceAvatar(ImportSource source, int size, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_size(size) {
    setFixedSize(size, size);
}

void ImportSourceAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int iconSize = static_cast<int>(0.9 * m_size);
    const QPixmap pixmap =
        iconPixmap(m_source.icon.value_or(IconKind::Style),
                   toQColor(currentThemeLook().textSecondary), iconSize, devicePixelRatioF());
    painter.drawPixmap((m_size - iconSize) / 2, (m_size - iconSize) / 2, pixmap);
}

ImportSourceChip::ImportSourceChip(const ImportSource& source, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("importSourceChip:") + QString::fromStdString(source.key));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    row->addWidget(new ImportSourceAvatar(source, 18, this));
    auto* name = new QLabel(source.name, this);
    setTextStyle(name, shell::TextRole::LabelMedium, 12, 600);
    row->addWidget(name);
    setToolTip(tr("To look at a %1 export, open it with Open file or Open URL below.")
                   .arg(source.name));
    setAccessibleName(source.name);
    setAccessibleDescription(toolTip());
}

void ImportSourceChip::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the release comes here rather than to the page beneath.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ImportSourceChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), toolTip(), this);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ImportSourceChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& look = currentThemeLook();
    painter.setBrush(alpha(look.surfaceHigh, 0.55));
    painter.setPen(QPen(toQColor(look.border), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

// ---- SelectableLabelChip ----------------------------------------------------------------------

SelectableLabelChip::SelectableLabelChip(const QString& label, shell::Argb color, bool selected,
                                         std::function<void()> onTap,
                                         std::function<void()> onLongPress, QWidget* parent)
    : QWidget(parent),
      m_label(label),
      m_color(color),
      m_selected(selected),
      m_progress(selected ? 1.0 : 0.0),
      m_onTap(std::move(onTap)),
      m_onLongPress(std::move(onLongPress)),
      m_animation(new QVariantAnimation(this)),
      m_longPress(new QTimer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    m_animation->setDuration(150);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
        update();
    });
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        if (m_onLongPress) m_onLongPress();
    });
}

void SelectableLabelChip::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    setAccessibleDescription(selected ? tr("selected") : QString());
    m_animation->stop();
    const double target = selected ? 1.0 : 0.0;
    if (lookNotifier().reducedMotion()) {
        m_progress = target;
        update();
        return;
    }
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

QFont SelectableLabelChip::labelFont() const {
    QFont f = font();
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Medium);
    return f;
}

QSize SelectableLabelChip::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    return {metrics.horizontalAdvance(m_label) + 24 + 4,
            static_cast<int>(metrics.height() * 1.2) + 8};
}

void SelectableLabelChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = m_progress;
    const QColor fill = mix(alpha(m_color, 0.08), alpha(m_color, 0.25), t);
    const QColor border = mix(alpha(m_color, 0.25), alpha(m_color, 0.85), t);
    const double width = 1.0 + 0.4 * t;
    painter.setBrush(fill);
    painter.setPen(QPen(border, width));
    const double inset = width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 16, 16);
    const auto& look = currentThemeLook();
    painter.setPen(mix(toQColor(look.textSecondary), toQColor(look.textPrimary), t));
    painter.setFont(labelFont());
    painter.drawText(rect().adjusted(12, 4, -12, -4), Qt::AlignCenter, m_label);
}

void SelectableLabelChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_longPressed = false;
    m_longPress->start();
}

void SelectableLabelChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool wasLong = m_longPressed || !m_longPress->isActive();
    m_longPress->stop();
    if (!wasLong && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

void SelectableLabelChip::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        if (m_onTap) m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- RoundBackButton --------------------------------------------------------------------------

RoundBackButton::RoundBackButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("roundBackButton"));
    setToolTip(tr("Back"));
    setAccessibleName(tr("Back"));
    setFixedSize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] { navigateBackOrHome(this); });
}

QSize RoundBackButton::sizeHint() const { return {36 + 16, 36 + 16}; }

bool RoundBackButton::event(QEvent* event) {
    const bool handled = QToolButton::event(event);
    // A style sheet's least size, applied when the button is polished, replaces the fixed
    // size; the circle's box is set again after it.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
        setFixedSize(sizeHint());
    }
    return handled;
}

void RoundBackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 138));
    const QPointF centre = QRectF(rect()).center();
    painter.drawEllipse(centre, 18, 18);
    const QPixmap arrow = iconPixmap(IconKind::Back, Qt::white, 18, devicePixelRatioF());
    painter.drawPixmap(QPointF(centre.x() - 9, centre.y() - 9), arrow);
}

}  // namespace tambrel::widgets
