/*
 * Puts the result of the last file import into one sentence and shows it with a button for the
 * records that were skipped or changed. The widget follows lastFileImportProvider: the value at
 * construction and each later one take the same path, which refreshes the sentence, the kept list
 * and what is visible.
 */
#include "import/ui/last_import_summary.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/state/state_container.h"
#include "import/ui/import_skips_dialog.h"
#include "widgets/look.h"

namespace tambrel::importing::ui {
namespace {

QString translated(const char* text) {
    // A free function has no tr() of its own, so the translation context is given by name.
    return QCoreApplication::translate("LastImportSummary", text);
}

}  // namespace

QString lastImportText(const LastFileImport& last) {
    const QString file = QString::fromStdString(last.fileName);
    if (last.outcome == LastFileImport::Outcome::Failed) {
        // Both values go in with one arg() call, so a "%2" inside a file name is not mistaken for
        // the second placeholder.
        return translated("“%1” was not imported, and nothing changed: %2")
            .arg(file, QString::fromStdString(last.failure));
    }
    size_t leftOut = 0;
    size_t inPart = 0;
    size_t changed = 0;
    for (const ImportSkip& skip : last.skipped) {
        // Each skip raises exactly one counter. A reason that means "changed" wins even if a part
        // is named; otherwise an empty part means the whole record was left out.
        if (arrivedChanged(skip.reason)) {
            ++changed;
        } else {
            ++(skip.part.empty() ? leftOut : inPart);
        }
    }
    QString text =
        last.outcome == LastFileImport::Outcome::Merged
            ? translated("“%1” was merged into a system already on this device").arg(file)
            : translated("“%1” became a system of its own").arg(file);
    // Past this return at least one counter is above zero, so the list of parts below cannot be
    // empty.
    if (last.skipped.empty()) {
        return text + translated(", with every record it holds.");
    }
    QStringList parts;
    if (leftOut > 0) {
        parts << (leftOut == 1 ? translated("1 record was left out")
                               : translated("%1 records were left out").arg(leftOut));
    }
    if (inPart > 0) {
        parts << (inPart == 1 ? translated("1 arrived without a part of it")
                              : translated("%1 arrived without a part of them").arg(inPart));
    }
    if (changed > 0) {
        parts << (changed == 1 ? translated("1 arrived changed")
                               : translated("%1 arrived changed").arg(changed));
    }
    // One skip without a part and three with one, none of them changed, end the sentence with ": 1
    // record was left out, 3 arrived without a part of them."
    return text + QStringLiteral(": ") + parts.join(translated(", ")) + QLatin1Char('.');
}

LastImportSummary::LastImportSummary(state::Container& container, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("lastImportSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(tr("Last import"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lastImportText"));
    m_text->setWordWrap(true);
    widgets::setTextStyle(m_text, shell::TextRole::BodyMedium);
    widgets::setTextRole(m_text, widgets::TextColorRole::Secondary);
    auto* buttons = new QHBoxLayout();
    m_showList = new QPushButton(tr("Show what was left out or changed"), this);
    m_showList->setObjectName(QStringLiteral("lastImportShowList"));
    m_showList->setAutoDefault(false);
    m_showList->setMinimumHeight(44);
    widgets::setButtonRole(m_showList, widgets::ButtonRole::Text);
    buttons->addWidget(m_showList);
    buttons->addStretch(1);
    column->addWidget(title);
    column->addWidget(m_text);
    column->addLayout(buttons);
    // The list is read at the click, so it belongs to the import shown at that moment.
    connect(m_showList, &QPushButton::clicked, this, [this] { showImportSkips(this, m_skipped); });

    m_watch = std::make_unique<state::Subscription>(
        container.listen(lastFileImportProvider,
                         [this](const std::optional<LastFileImport>& last) { showLast(last); }));
    // The current value is shown by hand, after the labels and the button exist, because
    // showLast() writes to them.
    showLast(container.read(lastFileImportProvider));
}

// Defined here because the header only forward-declares Subscription, and the unique_ptr needs the
// full type to delete it.
LastImportSummary::~LastImportSummary() = default;

// Without an import the widget hides and the old text and list are cleared, so nothing of an
// earlier value lingers. The list is replaced before the button's visibility is worked out from
// it.
void LastImportSummary::showLast(const std::optional<LastFileImport>& last) {
    setVisible(last.has_value());
    m_skipped = last ? last->skipped : ImportSkips{};
    m_text->setText(last ? lastImportText(*last) : QString());
    m_showList->setVisible(!m_skipped.empty());
}

}  // namespace tambrel::importing::ui
