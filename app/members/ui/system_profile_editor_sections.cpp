/*
 * Builds the seed card of a generated system once, in the constructor: the phrase, and below it
 * the full code beside its copy button. There are no setters, so another seed takes a new panel.
 * copyButton() is null when no code was given or the panel is hidden.
 */
#include "members/ui/system_profile_editor_sections.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "widgets/editor_app_bar.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

SystemSeedPanel::SystemSeedPanel(const std::optional<std::string>& cutePhrase,
                                 const std::optional<std::string>& fullCode, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("systemSeedPanel"));
    // An empty phrase counts as none. The panel then gets neither layout nor children, and a full
    // code passed along with it is dropped. The explicit hide() keeps it hidden when its parent is
    // shown.
    if (!cutePhrase || cutePhrase->empty()) {
        hide();
        return;
    }
    setFrameShape(QFrame::StyledPanel);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("\U0001F3B2 ") + tr("Seed"), this);
    widgets::setTextRole(title, widgets::TextColorRole::Secondary);
    column->addWidget(title);
    auto* phrase = new QLabel(toQString(*cutePhrase), this);
    phrase->setObjectName(QStringLiteral("systemSeedPhrase"));
    phrase->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont phraseFont = phrase->font();
    phraseFont.setPointSize(14);
    phraseFont.setWeight(QFont::DemiBold);
    phrase->setFont(phraseFont);
    column->addWidget(phrase);
    if (fullCode && !fullCode->empty()) {
        auto* row = new QHBoxLayout();
        auto* code = new QLabel(toQString(*fullCode), this);
        code->setObjectName(QStringLiteral("systemSeedCode"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setFont(QFont(QStringLiteral("Consolas"), 11));
        code->setWordWrap(true);
        // The stretch gives the code the spare width, so it wraps beside the button.
        row->addWidget(code, 1);
        m_copy = new QToolButton(this);
        m_copy->setObjectName(QStringLiteral("systemSeedCopy"));
        m_copy->setText(tr("Copy"));
        m_copy->setToolTip(tr("Copy full seed code"));
        m_copy->setAccessibleName(tr("Copy full seed code"));
        // The handler holds its own copy, because `fullCode` refers to the caller's string, which
        // may be gone by the time of a click.
        const QString text = toQString(*fullCode);
        connect(m_copy, &QToolButton::clicked, this,
                [text] { QGuiApplication::clipboard()->setText(text); });
        row->addWidget(m_copy);
        column->addLayout(row);
    }
}

}  // namespace tambrel::members::ui
