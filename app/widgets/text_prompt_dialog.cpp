/*
 * Builds a dialog from its options in one pass and reports the outcome through m_answer. Clear and
 * Save both end in accept(), so the dialog's result code does not tell them apart; the stored text
 * does. An engaged but empty answer means an empty text was chosen, while no answer means the
 * dialog was dismissed. The handlers set m_answer before they close, so whoever reacts to the
 * closing already finds it in place.
 */
#include "widgets/text_prompt_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {

TextPromptDialog::TextPromptDialog(Options options, QWidget* parent) : QDialog(parent) {
    setObjectName(options.objectName);
    setWindowTitle(options.title);
    setSurfaceRole(this, SurfaceRole::Dialog);
    // A fixed width lets the wrapped texts ask for the height they need.
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    auto* title = new QLabel(options.title, this);
    title->setObjectName(options.objectName + QStringLiteral("Title"));
    title->setWordWrap(true);
    setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    if (!options.explanation.isEmpty()) {
        auto* explanation = new QLabel(options.explanation, this);
        explanation->setObjectName(options.objectName + QStringLiteral("Explanation"));
        explanation->setWordWrap(true);
        setTextStyle(explanation, shell::TextRole::BodySmall);
        setTextRole(explanation, TextColorRole::Secondary);
        column->addWidget(explanation);
    }
    m_field = new QLineEdit(options.initialText, this);
    m_field->setObjectName(options.objectName + QStringLiteral("Field"));
    // Screen readers get the title when there is no visible label to name the field.
    m_field->setAccessibleName(options.fieldLabel.isEmpty() ? options.title : options.fieldLabel);
    if (!options.fieldLabel.isEmpty()) {
        auto* label = new QLabel(options.fieldLabel, this);
        setTextRole(label, TextColorRole::Secondary);
        label->setBuddy(m_field);
        column->addWidget(label);
    }
    m_field->setPlaceholderText(options.hint);
    m_field->setInputMethodHints(options.inputHints);
    // Set after the initial text, so one that is too long gets cut to the limit as well. Zero must
    // not reach setMaxLength, as it would leave no room for any text.
    if (options.maxLength > 0) m_field->setMaxLength(options.maxLength);
    m_field->setMinimumHeight(36);
    column->addWidget(m_field);
    m_problem = new QLabel(this);
    m_problem->setObjectName(options.objectName + QStringLiteral("Problem"));
    m_problem->setWordWrap(true);
    setTextRole(m_problem, TextColorRole::Danger);
    m_problem->hide();
    column->addWidget(m_problem);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(options.objectName + QStringLiteral("Cancel"));
    setButtonRole(m_cancel, ButtonRole::Text);
    actions->addWidget(m_cancel);
    // With an empty initial text there is nothing to clear; m_clear then stays null.
    if (options.offerClear && !options.initialText.isEmpty()) {
        m_clear = new QPushButton(tr("Clear"), this);
        m_clear->setObjectName(options.objectName + QStringLiteral("Clear"));
        setButtonRole(m_clear, ButtonRole::Text);
        actions->addWidget(m_clear);
        // Clear does not pass through the check, so a check that refuses the empty text does not
        // stop it.
        connect(m_clear, &QPushButton::clicked, this, [this] {
            m_answer = QString();
            accept();
        });
    }
    m_save =
        new QPushButton(options.confirmLabel.isEmpty() ? tr("Save") : options.confirmLabel, this);
    m_save->setObjectName(options.objectName + QStringLiteral("Confirm"));
    setButtonRole(m_save, ButtonRole::Filled);
    // Return pressed in the field triggers this button.
    m_save->setDefault(true);
    actions->addWidget(m_save);
    column->addLayout(actions);
    // A dialog made taller than it needs keeps its rows at the top.
    column->addStretch(1);

    // Escape and the window's close button reject the dialog without coming through here; they
    // give no answer because m_answer starts out empty.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_answer.reset();
        reject();
    });
    // The check moves into the handler, so options.check must not be used after this point.
    connect(m_save, &QPushButton::clicked, this, [this, check = std::move(options.check)] {
        const QString text = m_field->text();
        if (check) {
            const QString refusal = check(text);
            if (!refusal.isEmpty()) {
                m_problem->setText(refusal);
                m_problem->show();
                // The sentence has just taken up a row, so the dialog grows to fit it. Returning
                // here leaves m_answer unset and the dialog open for another try.
                adjustSize();
                m_field->setFocus();
                return;
            }
        }
        m_answer = text;
        accept();
    });
}

}  // namespace tambrel::widgets
