#include "widgets/color_picker_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QConicalGradient>
#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <numbers>

#include "core/text.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr int kPickerWidth = 320;

// The code font: Consolas where it is installed, else the platform's fixed-width font.
QFont codeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({QStringLiteral("Consolas"), font.family()});
    return font;
}

}  // namespace

// ---- ColorWheel -----------------------------------------------------------------------------

ColorWheel::ColorWheel(shell::Argb initial, QWidget* parent)
    : QWidget(parent), m_color(initial), m_brightness(new QSlider(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("colorWheel"));
    setFixedSize(kPickerWidth, kPickerWidth - 40);
    m_brightness->setObjectName(QStringLiteral("colorBrightness"));
    m_brightness->setRange(0, 1000);
    m_brightness->setGeometry(16, height() - 28, width() - 32, 24);
    setColor(initial);
    connect(m_brightness, &QSlider::valueChanged, this, [this](int) {
        const QColor c =
            QColor::fromHsvF(static_cast<float>(m_hue), static_cast<float>(m_saturation),
                             static_cast<float>(m_brightness->value() / 1000.0));
        m_color = shell::opaque(fromQColor(c));
        update();
        emit colorChanged(m_color);
    });
}

void ColorWheel::setColor(shell::Argb color) {
    m_color = shell::opaque(color);
    const QColor c = toQColor(m_color);
    float h = 0, s = 0, v = 0;
    c.getHsvF(&h, &s, &v);
    // Grey has no hue of its own: keep the one the wheel had.
    if (h >= 0) m_hue = h;
    m_saturation = s;
    const QSignalBlocker block(m_brightness);
    m_brightness->setValue(static_cast<int>(std::lround(v * 1000)));
    update();
}

QRectF ColorWheel::wheelRect() const {
    const double side = std::min<double>(width() - 32, height() - 44);
    return QRectF((width() - side) / 2, 4, side, side);
}

std::optional<shell::Argb> ColorWheel::colorAt(QPointF point) const {
    const QRectF wheel = wheelRect();
    const QPointF d = point - wheel.center();
    const double radius = wheel.width() / 2;
    const double distance = std::hypot(d.x(), d.y());
    if (distance > radius) return std::nullopt;
    double angle = std::atan2(-d.y(), d.x()) / (2 * std::numbers::pi);
    if (angle < 0) angle += 1;
    const QColor c = QColor::fromHsvF(static_cast<float>(angle),
                                      static_cast<float>(std::min(1.0, distance / radius)),
                                      static_cast<float>(m_brightness->value() / 1000.0));
    return shell::opaque(fromQColor(c));
}

void ColorWheel::pick(QPointF point) {
    const QRectF wheel = wheelRect();
    QPointF d = point - wheel.center();
    const double radius = wheel.width() / 2;
    const double distance = std::hypot(d.x(), d.y());
    // A drag that leaves the circle keeps its direction at full saturation.
    if (distance > radius && distance > 0) d *= radius / distance;
    const auto color = colorAt(wheel.center() + d);
    if (!color) return;
    double angle = std::atan2(-d.y(), d.x()) / (2 * std::numbers::pi);
    m_hue = angle < 0 ? angle + 1 : angle;
    m_saturation = std::min(1.0, std::hypot(d.x(), d.y()) / radius);
    m_color = *color;
    update();
    emit colorChanged(m_color);
}

void ColorWheel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF wheel = wheelRect();
    QConicalGradient hues(wheel.center(), 0);
    for (int i = 0; i <= 6; ++i) {
        hues.setColorAt(i / 6.0,
                        QColor::fromHsvF(static_cast<float>(std::fmod(i / 6.0, 1.0)), 1.0f, 1.0f));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawEllipse(wheel);
    QRadialGradient white(wheel.center(), wheel.width() / 2);
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(white);
    p.drawEllipse(wheel);
    // The brightness darkens the whole wheel.
    const double value = m_brightness->value() / 1000.0;
    p.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround((1 - value) * 255))));
    p.drawEllipse(wheel);
    // The marker of the current colour.
    const double angle = m_hue * 2 * std::numbers::pi;
    const double r = m_saturation * wheel.width() / 2;
    const QPointF at(wheel.center().x() + r * std::cos(angle),
                     wheel.center().y() - r * std::sin(angle));
    p.setBrush(toQColor(m_color));
    p.setPen(QPen(toQColor(shell::contrastingTextColor(m_color)), 2));
    p.drawEllipse(at, 7, 7);
}

void ColorWheel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && colorAt(event->position())) pick(event->position());
}

void ColorWheel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) pick(event->position());
}

// ---- ColorPickerDialog ----------------------------------------------------------------------

ColorPickerDialog::ColorPickerDialog(const QString& title, shell::Argb initial, QWidget* parent)
    : QDialog(parent), m_current(shell::opaque(initial)) {
    setObjectName(QStringLiteral("colorPickerDialog"));
    setSurfaceRole(this, SurfaceRole::Raised);
    applyThemeData(*this, currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    m_title = new QLabel(title.isEmpty() ? QStringLiteral("Pick a color") : title, this);
    m_title->setObjectName(QStringLiteral("colorPickerTitle"));
    setTextRole(m_title, TextColorRole::Primary);
    setTextStyle(m_title, shell::TextRole::TitleLarge);
    column->addWidget(m_title);

    m_wheel = new ColorWheel(m_current, this);
    column->addWidget(m_wheel, 0, Qt::AlignHCenter);
    auto* hexRow = new QHBoxLayout();
    auto* hexLabel = new QLabel(QStringLiteral("Hex"), this);
    setTextRole(hexLabel, TextColorRole::Tertiary);
    m_hex = new QLineEdit(toQString(shell::colorToHex(m_current)), this);
    m_hex->setObjectName(QStringLiteral("colorHexField"));
    m_hex->setFont(codeFont());
    setTextRole(m_hex, TextColorRole::Primary);
    hexRow->addWidget(hexLabel);
    hexRow->addWidget(m_hex, 1);
    column->addLayout(hexRow);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    setButtonRole(m_cancel, ButtonRole::Text);
    m_choose = new QPushButton(QStringLiteral("Choose"), this);
    m_choose->setObjectName(QStringLiteral("chooseButton"));
    setButtonRole(m_choose, ButtonRole::Text);
    setTextRole(m_choose, TextColorRole::Accent);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_choose);
    column->addLayout(buttons);

    connect(m_wheel, &ColorWheel::colorChanged, this,
            [this](shell::Argb color) { setCurrent(color, false); });
    connect(m_hex, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const auto color = shell::parseRgbHex(toUtf8(text))) setCurrent(*color, true);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_choose, &QPushButton::clicked, this, &QDialog::accept);
}

void ColorPickerDialog::setCurrent(shell::Argb color, bool fromField) {
    m_current = shell::opaque(color);
    if (fromField) {
        m_wheel->setColor(m_current);
    } else {
        m_hex->setText(toQString(shell::colorToHex(m_current)));
    }
}

ColorPickerDialog* showColorPickerDialog(QWidget* parent, const QString& title, shell::Argb initial,
                                         std::function<void(std::optional<shell::Argb>)> done) {
    auto* dialog = new ColorPickerDialog(title, initial, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    QObject::connect(
        dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            if (!done) return;
            done(result == QDialog::Accepted ? std::optional<shell::Argb>(dialog->currentColor())
                                             : std::nullopt);
        });
    dialog->open();
    return dialog;
}

// ---- AccentColorTile ------------------------------------------------------------------------

AccentColorTile::AccentColorTile(const QString& hex, std::function<void(const QString&)> changed,
                                 QWidget* parent)
    : QWidget(parent),
      m_field(new QLineEdit(hex, this)),
      m_swatch(new QToolButton(this)),
      m_changed(std::move(changed)) {
    setObjectName(QStringLiteral("accentColorTile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_field->setObjectName(QStringLiteral("accentHexField"));
    m_field->setPlaceholderText(QStringLiteral("#ff0000"));
    m_field->setFont(codeFont());
    m_swatch->setObjectName(QStringLiteral("accentSwatch"));
    m_swatch->setToolTip(QStringLiteral("Pick accent color"));
    m_swatch->setFixedSize(32, 32);
    row->addWidget(m_field, 1);
    row->addWidget(m_swatch);
    refreshSwatch();
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        refreshSwatch();
        if (m_changed) m_changed(text);
    });
    connect(m_swatch, &QToolButton::clicked, this, [this] { pick(); });
}

void AccentColorTile::refreshSwatch() {
    const shell::Argb color = shell::colorFromHex(toUtf8(m_field->text()));
    m_swatch->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 6px; }").arg(cssColor(color)));
}

ColorPickerDialog* AccentColorTile::pick() {
    QPointer<AccentColorTile> self(this);
    return showColorPickerDialog(this, QStringLiteral("Accent color"),
                                 shell::colorFromHex(toUtf8(m_field->text())),
                                 [self](std::optional<shell::Argb> chosen) {
                                     if (!chosen || !self) return;
                                     self->m_field->setText(toQString(shell::colorToHex(*chosen)));
                                     self->refreshSwatch();
                                     if (self->m_changed) self->m_changed(self->m_field->text());
                                 });
}

}  // namespace tambrel::widgets
