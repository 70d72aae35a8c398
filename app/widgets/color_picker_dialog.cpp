/*
 * Keeps one opaque colour in step between a colour wheel and a hex field. A change in either
 * control goes through setCurrent, which stores the colour and refreshes only the other control.
 * Choose and Cancel end the dialog through accept and reject, and showColorPickerDialog turns the
 * finished signal into one callback with a colour or none.
 */
#include "widgets/color_picker_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "widgets/color_wheel.h"
#include "widgets/look.h"

namespace tambrel::widgets {

ColorPickerDialog::ColorPickerDialog(const QString& title, shell::Argb initial, QWidget* parent)
    : QDialog(parent), m_current(shell::opaque(initial)) {
    setObjectName(QStringLiteral("colorPickerDialog"));
    setSurfaceRole(this, SurfaceRole::Raised);
    applyThemeData(*this, currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    m_title = new QLabel(title.isEmpty() ? tr("Pick a color") : title, this);
    m_title->setObjectName(QStringLiteral("colorPickerTitle"));
    setTextRole(m_title, TextColorRole::Primary);
    setTextStyle(m_title, shell::TextRole::TitleLarge);
    column->addWidget(m_title);

    m_wheel = new ColorWheel(m_current, this);
    column->addWidget(m_wheel, 0, Qt::AlignHCenter);
    auto* hexRow = new QHBoxLayout();
    auto* hexLabel = new QLabel(tr("Hex"), this);
    setTextRole(hexLabel, TextColorRole::Tertiary);
    m_hex = new QLineEdit(toQString(shell::colorToHex(m_current)), this);
    m_hex->setObjectName(QStringLiteral("colorHexField"));
    m_hex->setFont(codeFont());
    // The code font is small: the field keeps a control's height all the same.
    m_hex->setMinimumHeight(32);
    setTextRole(m_hex, TextColorRole::Primary);
    hexRow->addWidget(hexLabel);
    hexRow->addWidget(m_hex, 1);
    column->addLayout(hexRow);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    setButtonRole(m_cancel, ButtonRole::Text);
    m_choose = new QPushButton(tr("Choose"), this);
    m_choose->setObjectName(QStringLiteral("chooseButton"));
    setButtonRole(m_choose, ButtonRole::Text);
    setTextRole(m_choose, TextColorRole::Accent);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_choose);
    column->addLayout(buttons);
    // Enter in the code field chooses what was typed: a dialog's first button would take it
    // otherwise, and that is Cancel.
    m_cancel->setAutoDefault(false);
    m_choose->setAutoDefault(false);
    m_choose->setDefault(true);

    connect(m_wheel, &ColorWheel::colorChanged, this,
            [this](shell::Argb color) { setCurrent(color, false); });
    // textEdited fires for the user's edits only, so the setText() in setCurrent does not come
    // back here. Text that does not parse leaves m_current alone: with "#12" in the field, Choose
    // still returns the last complete colour.
    connect(m_hex, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const auto color = shell::parseRgbHex(toUtf8(text))) setCurrent(*color, true);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_choose, &QPushButton::clicked, this, &QDialog::accept);
}

// The control the change came from is left alone: rewriting the field during typing would replace
// the user's text and move the cursor. ColorWheel::setColor emits nothing, so updating the wheel
// does not call this again.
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
    // The returned pointer dangles once the dialog has closed and been deleted, so a caller that
    // keeps it needs a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    // Deletion on close is deferred to the event loop, so the dialog can still be asked for its
    // colour here. Every result but Accepted, Escape included, reports no colour, and an empty
    // callback is allowed.
    QObject::connect(
        dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            if (!done) return;
            done(result == QDialog::Accepted ? std::optional<shell::Argb>(dialog->currentColor())
                                             : std::nullopt);
        });
    // Returns at once, without a nested event loop; the result arrives only through the callback.
    dialog->open();
    return dialog;
}

}  // namespace tambrel::widgets
