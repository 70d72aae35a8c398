/*
 * Builds the start-up failure screen as one column: title, explanation, copy button, report. The
 * report is composed once, before the widgets exist, and kept in m_details. The text view and the
 * clipboard both take it from there, so a copied report is the whole text first shown.
 */
#include "shell/ui/start_failure_view.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::shell::ui {

// The children are parented to this widget, so Qt deletes them with it; m_copy and m_view only
// point at them.
StartFailureView::StartFailureView(const std::string& error, const std::string& stack,
                                   const BuildInfo& info, QWidget* parent)
    : QWidget(parent), m_details(toQString(startFailureDetails(info, error, stack))) {
    setObjectName(QStringLiteral("startFailureView"));
    const ThemeData theme = buildAppTheme();
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* title = new QLabel(tr("Tambrel could not start"), this);
    title->setObjectName(QStringLiteral("startFailureTitle"));
    // Set before the style sheet is installed below: Qt does not re-evaluate a property selector
    // by itself when the property changes later.
    title->setProperty("tbText", QStringLiteral("primary"));
    title->setFont(widgets::fontFor(theme.text.style(TextRole::HeadlineSmall)));
    column->addWidget(title);
    column->addSpacing(8);

    auto* text =
        new QLabel(tr("Something failed while starting up. Your data has not been changed. "
                      "Please send the details below with your bug report."),
                   this);
    text->setWordWrap(true);
    text->setProperty("tbText", QStringLiteral("primary"));
    text->setFont(widgets::fontFor(theme.text.style(TextRole::BodyMedium)));
    column->addWidget(text);
    column->addSpacing(12);

    m_copy = new QPushButton(tr("Copy details"), this);
    m_copy->setObjectName(QStringLiteral("copyDetails"));
    m_copy->setIcon(
        widgets::icon(widgets::IconKind::Copy, widgets::toQColor(theme.look.accent), 18));
    m_copy->setProperty("tbButton", QStringLiteral("outlined"));
    m_copy->setFont(widgets::fontFor(theme.text.style(TextRole::LabelLarge)));
    connect(m_copy, &QPushButton::clicked, this, &StartFailureView::copyDetails);
    column->addWidget(m_copy, 0, Qt::AlignLeft);
    column->addSpacing(12);

    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("startFailureDetails"));
    m_view->setReadOnly(true);
    // Must follow setReadOnly, which replaces the interaction flags with its own set; in the other
    // order keyboard selection would be lost.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setPlainText(m_details);
    // Each line of the report stays on one row, and long stack lines scroll sideways.
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono;
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("monospace")});
    // Used for font matching when none of the listed families is installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    m_view->setFont(mono);
    // The only item with a stretch factor, so spare height goes to the report.
    column->addWidget(m_view, 1);

    // The built-in look, whatever the user chose.
    setPalette(widgets::paletteFor(theme));
    setStyleSheet(widgets::styleSheetFor(theme));
}

void StartFailureView::copyDetails() {
    // Copies the full report whatever is selected in the view; without a clipboard object the
    // click does nothing.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(m_details);
}

}  // namespace tambrel::shell::ui
