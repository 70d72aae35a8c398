/*
 * Asks for confirmation on a click and runs the delete callback only after a yes. The click
 * handler passes askToDelete() a callback, and the dialog's finished signal later calls it with
 * the outcome; the button itself deletes nothing but hands that to the function it was given.
 */
#include "widgets/delete_system_button.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "shell/nav_frame_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

DeleteSystemButton::DeleteSystemButton(const QString& name, std::function<void()> onDelete,
                                       QWidget* parent)
    : QToolButton(parent), m_name(name), m_onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("deleteSystemButton"));
    setToolTip(tr("Delete"));
    setAccessibleName(tr("Delete %1").arg(name));
    setButtonRole(this, ButtonRole::Icon);
    setIcon(widgets::icon(IconKind::Delete, toQColor(currentThemeLook().textTertiary), 16));
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] {
        // The answer comes long after the click handler has returned, and the button may be gone
        // by then. The guarded pointer turns null in that case, and an empty callback is skipped
        // as well.
        QPointer<DeleteSystemButton> self(this);
        askToDelete(this, m_name, [self](bool yes) {
            if (yes && self && self->m_onDelete) self->m_onDelete();
        });
    });
}

// Works from its arguments alone and uses no state of the button. The returned dialog deletes
// itself when closed, so a caller must not hold on to the bare pointer beyond that.
QDialog* DeleteSystemButton::askToDelete(QWidget* parent, const QString& name,
                                         std::function<void(bool)> answered) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("deleteSystemDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    setSurfaceRole(dialog, SurfaceRole::Surface);
    applyThemeData(*dialog, currentThemeData());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    // The title function works in UTF-8, hence the conversion of the name on the way in and of the
    // title on the way out.
    auto* title = new QLabel(toQString(shell::deleteSystemTitle(toUtf8(name))), dialog);
    title->setObjectName(QStringLiteral("deleteSystemTitle"));
    setTextRole(title, TextColorRole::Primary);
    setTextStyle(title, shell::TextRole::TitleLarge);
    column->addWidget(title);
    auto* body = new QLabel(tr(shell::kDeleteSystemBody), dialog);
    body->setWordWrap(true);
    setTextRole(body, TextColorRole::Secondary);
    column->addWidget(body);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    setButtonRole(cancel, ButtonRole::Text);
    setTextRole(cancel, TextColorRole::Secondary);
    auto* remove = new QPushButton(tr("Delete"), dialog);
    remove->setObjectName(QStringLiteral("deleteButton"));
    setButtonRole(remove, ButtonRole::Danger);
    row->addWidget(cancel);
    row->addWidget(remove);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    // Cancel, Escape and closing the window all end in a result other than Accepted, so `answered`
    // hears false for them rather than nothing.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answered = std::move(answered)](int result) {
                         if (answered) answered(result == QDialog::Accepted);
                     });
    // open() does not block, so the caller has the dialog in hand before any answer.
    dialog->open();
    return dialog;
}

}  // namespace tambrel::widgets
