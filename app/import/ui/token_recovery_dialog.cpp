/*
 * Builds the recovery dialog from top to bottom, opens it and returns without waiting for it to
 * close. The label shows a shortened token, while the copy button and its click handler hold the
 * whole one. A click on that button also starts a timer on the given clock, which later empties
 * the clipboard if it still holds the token.
 */
#include "import/ui/token_recovery_dialog.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/clock.h"
#include "core/text.h"
#include "import/integration_status.h"
#include "import/ui/integration_pieces.h"
#include "widgets/copy_text_button.h"
#include "widgets/look.h"

namespace tambrel::importing::ui {

namespace {

// Translations are looked up under this context. With another string here they would no longer be
// found, and the texts would appear as written in the code.
const char* const kContext = "tambrel::importing::ui::TokenRecoveryDialog";

// The code below is a free function and has no QObject::tr() to call, so this helper supplies the
// context. A text without a translation comes back unchanged.
QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

}  // namespace

// The returned pointer is good only until the dialog closes, as WA_DeleteOnClose then deletes it.
// A caller that keeps it longer needs a guarded pointer.
QDialog* openTokenRecoveryDialog(QWidget* parent, IntegrationSource source, const QString& token,
                                 Clock& clock) {
    const QString name = catalogueName(source);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("tokenRecoveryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(tr("Recover %1 token").arg(name));
    dialog->setMinimumWidth(380);
    widgets::setSurfaceRole(dialog, widgets::SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = textLine(tr("Recover %1 token").arg(name), dialog,
                          widgets::TextColorRole::Primary, shell::TextRole::TitleLarge);
    title->setObjectName(QStringLiteral("tokenRecoveryTitle"));
    column->addWidget(title);
    column->addWidget(textLine(
        tr("The token this system syncs with. Tambrel may be holding the only copy, so keep it "
           "somewhere safe - anyone with it can read and change your %1 data.")
            .arg(name),
        dialog, widgets::TextColorRole::Secondary, shell::TextRole::BodyMedium));

    // The token is shortened before the label gets it, so the widget's text does not hold the
    // whole of it.
    auto* box = new QLabel(toQString(shortenTokenForDisplay(token.toStdString())), dialog);
    box->setObjectName(QStringLiteral("tokenRecoveryShort"));
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family is called "monospace".
    mono.setStyleHint(QFont::Monospace);
    box->setFont(mono);
    box->setContentsMargins(12, 10, 12, 10);
    // The short form cannot be selected, so nobody copies it by mistake for the real token.
    box->setTextInteractionFlags(Qt::NoTextInteraction);
    widgets::setSurfaceRole(box, widgets::SurfaceRole::Background);
    widgets::setTextRole(box, widgets::TextColorRole::Primary);
    column->addWidget(box);
    column->addWidget(textLine(tr("Shortened on screen on purpose. Copy gives you all of it."),
                              dialog, widgets::TextColorRole::Tertiary,
                              shell::TextRole::BodySmall));

    widgets::CopyTextButton::Options options;
    options.label = tr("COPY TOKEN");
    options.copiedText = tr("COPIED");
    options.filled = true;
    auto* copy = new widgets::CopyTextButton(token, options, clock, dialog);
    copy->setObjectName(QStringLiteral("tokenRecoveryCopy"));
    copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(copy);
    // The copy button has put the token on the clipboard by now; a minute later it goes again,
    // unless something else was copied meanwhile. The timer outlives the dialog.
    QObject::connect(copy, &QToolButton::clicked, dialog, [&clock, token] {
        // The inner closure has its own copy of the token, because the dialog and its button may
        // be deleted long before the minute is over.
        clock.startTimer(kCopiedTokenClearMs, [token] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            // Compares the text itself: if another text was copied after the token, the two differ
            // and the clipboard is left as it is.
            if (clipboard->text() == token) clipboard->clear();
        });
    });
    auto* clearNote = textLine(
        tr("The clipboard forgets the token again after about a minute, unless you copy "
           "something else first."),
        dialog, widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    clearNote->setObjectName(QStringLiteral("tokenRecoveryClearNote"));
    column->addWidget(clearNote);

    auto* buttons = new QHBoxLayout();
    auto* done = new QPushButton(tr("Done"), dialog);
    done->setObjectName(QStringLiteral("tokenRecoveryDone"));
    widgets::setButtonRole(done, widgets::ButtonRole::Text);
    buttons->addStretch(1);
    buttons->addWidget(done);
    column->addLayout(buttons);
    // accept() closes the dialog, and that also deletes it.
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    // open() returns at once, where exec() would block, so the caller gets the pointer while the
    // dialog is on screen.
    dialog->open();
    return dialog;
}

}  // namespace tambrel::importing::ui
