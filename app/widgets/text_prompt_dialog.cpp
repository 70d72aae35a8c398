#include "widgets/text_prompt_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {

TextPromptDialog::TextPromptDialog(Options options, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("textPromptDialog"));
    setWindowTitle(options.title);
    setSurfaceRole(this, SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    auto* title = new QLabel(options.title, this);
    setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* explanation = new QLabel(options.explanation, this);
    explanation->setWordWrap(true);
    setTextStyle(explanation, shell::TextRole::BodySmall);
    setTextRole(explanation, TextColorRole::Secondary);
    column->addWidget(explanation);
    m_field = new QLineEdit(options.initialText, this);
    m_field->setObjectName(QStringLiteral("textPromptField"));
    m_field->setAccessibleName(options.title);
    m_field->setPlaceholderText(options.hint);
    m_field->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_field->setMinimumWidth(320);
    column->addWidget(m_field);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    setButtonRole(m_cancel, ButtonRole::Text);
    actions->addWidget(m_cancel);
    if (!options.initialText.isEmpty()) {
        m_clear = new QPushButton(tr("Clear"), this);
        setButtonRole(m_clear, ButtonRole::Text);
        actions->addWidget(m_clear);
        connect(m_clear, &QPushButton::clicked, this, [this] {
            m_answer = QString();
            accept();
        });
    }
    m_save = new QPushButton(tr("Save"), this);
    setButtonRole(m_save, ButtonRole::Filled);
    m_save->setDefault(true);
    actions->addWidget(m_save);
    column->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_answer.reset();
        reject();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_answer = m_field->text();
        accept();
    });
}

}  // namespace tambrel::widgets
