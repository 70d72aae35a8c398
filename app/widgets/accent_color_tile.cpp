/*
 * Edits a colour as hex text, with a swatch button beside it that previews the text and opens the
 * picker. The field's text is the only state: the swatch is repainted from it and the picker
 * starts from it. Typing and picking both end in a repaint followed by the changed callback.
 */
#include "widgets/accent_color_tile.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <optional>

#include "core/text.h"
#include "shell/color.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/look.h"

namespace tambrel::widgets {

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
    // As tall as the swatch beside it, the code kept off the field's rounded border.
    m_field->setMinimumHeight(32);
    m_field->setTextMargins(kFieldPadding, 0, kFieldPadding, 0);
    m_swatch->setObjectName(QStringLiteral("accentSwatch"));
    m_swatch->setToolTip(tr("Pick accent color"));
    m_swatch->setFixedSize(32, 32);
    row->addWidget(m_field, 1);
    row->addWidget(m_swatch);
    // Paints the initial colour without calling the callback, as nothing has changed yet.
    refreshSwatch();
    // textEdited fires for the user's typing but not for setText. The callback gets the text as
    // typed, so it may be a half-written code.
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
    // The choice arrives in a callback, by which time the tile may be gone; the guarded pointer
    // then reads null.
    QPointer<AccentColorTile> self(this);
    return showColorPickerDialog(this, tr("Accent color"),
                                 shell::colorFromHex(toUtf8(m_field->text())),
                                 [self](std::optional<shell::Argb> chosen) {
                                     // No chosen colour leaves the field as it was and reports
                                     // nothing.
                                     if (!chosen || !self) return;
                                     self->m_field->setText(toQString(shell::colorToHex(*chosen)));
                                     // setText does not emit textEdited, so the repaint and the
                                     // report are made here.
                                     self->refreshSwatch();
                                     if (self->m_changed) self->m_changed(self->m_field->text());
                                 });
}

}  // namespace tambrel::widgets
