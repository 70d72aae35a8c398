/*
 * Builds the dialog that creates or edits a custom field definition, with the chips that pick its
 * type and the name, explanation and icon drawn for a type. The chosen type lives in the dialog;
 * the chips only mirror it, and a click goes through chooseType, which sets both. Save checks the
 * label, then hands label, symbol and type to the callback in the config and waits for it. The
 * dialog does not close itself after a save: that is left to the callback, so the code after the
 * wait must cope with a dialog that is already gone.
 */
#include "members/ui/custom_field_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/text.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

namespace {

// The enum value is the slot in m_chips, so the enumerators must stay within that array and must
// not share a value.
size_t indexOf(CustomFieldType type) { return static_cast<size_t>(type); }

}  // namespace

QString displayNameOf(CustomFieldType type) {
    switch (type) {
        case CustomFieldType::Text:
            return CustomFieldDialog::tr("Text");
        case CustomFieldType::MemberConnection:
            return CustomFieldDialog::tr("Connection");
        case CustomFieldType::Color:
            return CustomFieldDialog::tr("Color");
        case CustomFieldType::Hyperlink:
            return CustomFieldDialog::tr("Link");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new type is left out.
    return CustomFieldDialog::tr("Text");
}

QString explanationOf(CustomFieldType type) {
    switch (type) {
        case CustomFieldType::Text:
            return CustomFieldDialog::tr("Free-form markdown.");
        case CustomFieldType::MemberConnection:
            return CustomFieldDialog::tr("Link to another member.");
        case CustomFieldType::Color:
            return CustomFieldDialog::tr("Hex color with a swatch.");
        case CustomFieldType::Hyperlink:
            return CustomFieldDialog::tr("URL, opens externally.");
    }
    return {};
}

// `size` is in logical pixels. At size 20 and dpr 2 the pixmap holds 40 by 40 device pixels, while
// the painter still works in 0 to 20, so every shape below is a fraction of `size`.
QPixmap fieldTypePixmap(CustomFieldType type, const QColor& color, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new QPixmap has undefined content; without the fill, leftovers could show around the
    // strokes.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The stroke scales with the icon: about 1.7 wide at size 20.
    QPen pen(color, s / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (type) {
        case CustomFieldType::Text: {
            // A large and a small T, as text-field icons draw.
            p.drawLine(QPointF(s * 0.12, s * 0.25), QPointF(s * 0.58, s * 0.25));
            p.drawLine(QPointF(s * 0.35, s * 0.25), QPointF(s * 0.35, s * 0.8));
            p.drawLine(QPointF(s * 0.55, s * 0.5), QPointF(s * 0.88, s * 0.5));
            p.drawLine(QPointF(s * 0.715, s * 0.5), QPointF(s * 0.715, s * 0.8));
            break;
        }
        case CustomFieldType::MemberConnection: {
            // Two chain links across the middle.
            p.drawRoundedRect(QRectF(s * 0.08, s * 0.34, s * 0.46, s * 0.32), s * 0.16, s * 0.16);
            // The first link ends at 0.54 and this one starts at 0.46, so they overlap by 0.08 of
            // the size. The radius is half the height, which makes the ends half circles.
            p.drawRoundedRect(QRectF(s * 0.46, s * 0.34, s * 0.46, s * 0.32), s * 0.16, s * 0.16);
            break;
        }
        case CustomFieldType::Color: {
            // A palette with three paint dots.
            QPainterPath palette;
            palette.addEllipse(QRectF(s * 0.1, s * 0.12, s * 0.8, s * 0.76));
            p.drawPath(palette);
            // Set only after the outline is drawn: the palette stays hollow and the dots are
            // filled.
            p.setBrush(color);
            const qreal d = s * 0.13;
            for (const QPointF c : {QPointF(s * 0.32, s * 0.38), QPointF(s * 0.55, s * 0.3),
                                    QPointF(s * 0.68, s * 0.52)}) {
                p.drawEllipse(c, d / 2, d / 2);
            }
            break;
        }
        case CustomFieldType::Hyperlink: {
            // A globe: its outline, the equator and one meridian.
            const QRectF globe(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
            p.drawEllipse(globe);
            p.drawLine(QPointF(s * 0.12, s * 0.5), QPointF(s * 0.88, s * 0.5));
            p.drawEllipse(QRectF(s * 0.34, s * 0.12, s * 0.32, s * 0.76));
            break;
        }
    }
    return pixmap;
}

// ---- FieldTypeChoiceChip -------------------------------------------------------------------

FieldTypeChoiceChip::FieldTypeChoiceChip(CustomFieldType type, QWidget* parent)
    : QAbstractButton(parent), m_type(type) {
    setObjectName(QStringLiteral("fieldTypeChip"));
    // A checkable button flips its own state on a click, so clicking the selected chip would
    // uncheck it. The dialog's chooseType sets the state again afterwards.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(displayNameOf(type));
    setAccessibleDescription(explanationOf(type));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize FieldTypeChoiceChip::sizeHint() const { return {260, 52}; }

void FieldTypeChoiceChip::paintEvent(QPaintEvent*) {
    const auto& look = widgets::currentThemeLook();
    const QColor accent = widgets::toQColor(look.accent);
    const QColor disabled = widgets::toQColor(look.textTertiary);
    const bool selected = isChecked();
    // Disabled wins over selected: the chosen chip of a locked dialog has grey ink but keeps its
    // tinted fill and check mark.
    const QColor ink = !isEnabled() ? disabled
                       : selected   ? accent
                                    : widgets::toQColor(look.textPrimary);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, so the 1 pixel border falls on whole pixels and is not cut off at the
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = selected ? accent : widgets::toQColor(look.surfaceHigh);
    fill.setAlpha(selected ? 40 : 255);
    p.setBrush(fill);
    p.setPen(QPen(selected && isEnabled() ? accent : widgets::toQColor(look.border), 1));
    p.drawRoundedRect(box, 10, 10);

    const int icon = 20;
    p.drawPixmap(12, (height() - icon) / 2,
                 fieldTypePixmap(m_type, ink, icon, devicePixelRatioF()));
    QFont nameFont = font();
    nameFont.setWeight(QFont::DemiBold);
    p.setFont(nameFont);
    p.setPen(ink);
    const int textLeft = 12 + icon + 10;
    // A selected chip gives up 36 pixels on the right for the check mark. At 260 wide the text
    // gets 206 pixels, or 182 when selected.
    const int right = selected ? 36 : 12;
    // The name sits at the bottom of the upper half and the explanation at the top of the lower
    // half, so they meet in the middle: at height 52, 6 to 26 and 26 to 46.
    p.drawText(QRect(textLeft, 6, width() - textLeft - right, height() / 2 - 6),
               Qt::AlignLeft | Qt::AlignBottom, displayNameOf(m_type));
    QFont small = font();
    // The look sets fonts by pixel size, where the point size reads -1.
    if (small.pixelSize() > 0) {
        // 14 pixels become 11.9, rounded to 12. The minimum of 1 is there because Qt rejects a
        // pixel size of 0.
        small.setPixelSize(std::max(1, static_cast<int>(std::lround(small.pixelSize() * 0.85))));
    } else {
        small.setPointSizeF(small.pointSizeF() * 0.85);
    }
    p.setFont(small);
    p.setPen(isEnabled() ? widgets::toQColor(look.textSecondary) : disabled);
    p.drawText(QRect(textLeft, height() / 2, width() - textLeft - right, height() / 2 - 6),
               Qt::AlignLeft | Qt::AlignTop, explanationOf(m_type));
    if (selected) {
        // The check mark.
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The mark runs from width - 28 to width - 14, clear of the text, which ends at width -
        // 36.
        const qreal x = width() - 28;
        const qreal y = height() / 2.0;
        p.drawPolyline(QPolygonF({QPointF(x, y), QPointF(x + 5, y + 5), QPointF(x + 14, y - 6)}));
    }
}

// ---- CustomFieldDialog -----------------------------------------------------------------------

CustomFieldDialog::CustomFieldDialog(CustomFieldDialogConfig config, QWidget* parent)
    : QDialog(parent), m_config(std::move(config)), m_type(m_config.type) {
    setObjectName(QStringLiteral("customFieldDialog"));
    setWindowTitle(m_config.title);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* title = new QLabel(m_config.title, this);
    title->setObjectName(QStringLiteral("customFieldDialogTitle"));
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);

    m_label = new QLineEdit(m_config.label, this);
    m_label->setObjectName(QStringLiteral("customFieldLabel"));
    m_label->setPlaceholderText(tr("Label"));
    m_label->setAccessibleName(tr("Label"));
    column->addWidget(m_label);
    // Said under the label when Save is pressed without one; typing takes it away.
    m_labelNeeded = new QLabel(tr("Give the field a label to save it."), this);
    m_labelNeeded->setObjectName(QStringLiteral("customFieldLabelNeeded"));
    m_labelNeeded->setWordWrap(true);
    widgets::setTextRole(m_labelNeeded, widgets::TextColorRole::Danger);
    widgets::setTextStyle(m_labelNeeded, shell::TextRole::BodySmall);
    // Hidden explicitly, or it would appear together with the dialog.
    m_labelNeeded->hide();
    column->addWidget(m_labelNeeded);
    // textEdited fires for the user's typing only, not for setText.
    connect(m_label, &QLineEdit::textEdited, m_labelNeeded, &QWidget::hide);
    m_symbol = new QLineEdit(m_config.symbol, this);
    m_symbol->setObjectName(QStringLiteral("customFieldSymbol"));
    m_symbol->setPlaceholderText(tr("Symbol (optional emoji)"));
    m_symbol->setAccessibleName(tr("Symbol (optional emoji)"));
    column->addWidget(m_symbol);

    auto* caption = new QLabel(tr("TYPE"), this);
    widgets::setTextRole(caption, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(caption, shell::TextRole::LabelSmall, -1, -1, 1.5);
    column->addWidget(caption);
    for (const CustomFieldType type : kCustomFieldTypes) {
        auto* chip = new FieldTypeChoiceChip(type, this);
        // setChecked does not emit clicked, so marking the initial type does not run chooseType.
        chip->setChecked(type == m_type);
        // An existing definition keeps its type: its chips take no taps.
        chip->setEnabled(!m_config.editing);
        connect(chip, &QAbstractButton::clicked, this, [this, type] { chooseType(type); });
        // Stored by type, not by position in the list, so kCustomFieldTypes can be reordered
        // without breaking chip().
        m_chips[indexOf(type)] = chip;
        column->addWidget(chip);
    }

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("customFieldCancel"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    m_save = new QPushButton(tr("Save"), this);
    m_save->setObjectName(QStringLiteral("customFieldSave"));
    // Enter in one of the text fields then presses Save.
    m_save->setDefault(true);
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    column->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this,
            [this] { startDetached(save(), "members", "save custom field"); });
}

FieldTypeChoiceChip* CustomFieldDialog::chip(CustomFieldType type) const {
    return m_chips[indexOf(type)];
}

void CustomFieldDialog::chooseType(CustomFieldType type) {
    // Keeps the type of an existing definition even if this is reached by a way other than a chip.
    if (m_config.editing) return;
    m_type = type;
    // Sets every chip, the clicked one included. This makes the choice exclusive and checks a
    // selected chip again after its own click has unchecked it.
    for (FieldTypeChoiceChip* c : m_chips) c->setChecked(c->type() == type);
}

// Runs on the dialog's members up to the wait, then on locals and the guarded pointer only.
// Without a callback it does nothing, not even the label check.
QCoro::Task<void> CustomFieldDialog::save() {
    // A second Save while the first one runs would write the field twice.
    if (m_saving || !m_config.onSave) co_return;
    // A label of spaces alone counts as empty.
    const QString label = m_label->text().trimmed();
    if (label.isEmpty()) {
        m_labelNeeded->show();
        m_label->setFocus();
        co_return;
    }
    const QString symbolText = m_symbol->text().trimmed();
    std::optional<std::string> symbol;
    // A blank symbol is passed as no value, not as an empty string.
    if (!symbolText.isEmpty()) symbol = toUtf8(symbolText);
    const CustomFieldType type = m_config.editing ? m_config.type : m_type;

    // Nothing suspends between the check of m_saving and this line, so a second click cannot slip
    // in between.
    m_saving = true;
    // Turns null when the dialog is destroyed, which can happen during the wait below.
    QPointer<CustomFieldDialog> self(this);
    // The callback may close and delete the dialog: keep our own copy of it.
    auto onSave = m_config.onSave;
    std::exception_ptr failure;
    try {
        // When the callback is a coroutine lambda, its captures live in the function object and
        // not in the coroutine's frame, so the local copy must last until the wait ends.
        QCoro::Task<void> saving = onSave(toUtf8(label), std::move(symbol), type);
        co_await std::move(saving);
    } catch (...) {
        // Held back so that the flag is cleared on success and failure alike; after a failure the
        // user can press Save again.
        failure = std::current_exception();
    }
    if (self) self->m_saving = false;
    // Passes the failure on to whoever runs the task. No member is touched here, as the dialog may
    // be gone.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tambrel::members::ui
