#include "import/ui/import_skips_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::importing::ui {

ImportSkipsDialog::ImportSkipsDialog(const ImportSkips& skipped, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("importSkipsDialog"));
    setWindowTitle(tr("Records left out"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(tr("Records left out"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    layout->addWidget(title);

    QStringList counts;
    for (const SectionSkipCount& c : countSkipsBySection(skipped)) {
        counts << tr("%1: %2 left out").arg(QString::fromStdString(c.section)).arg(c.count);
    }
    const QString lead = skipped.size() == 1
                             ? tr("The import went through without 1 record it could not read.")
                             : tr("The import went through without %1 records it could not read.")
                                   .arg(skipped.size());
    m_summary = new QLabel(lead + QStringLiteral("\n") + counts.join(QStringLiteral("\n")), this);
    m_summary->setObjectName(QStringLiteral("importSkipsSummary"));
    m_summary->setWordWrap(true);
    widgets::setTextStyle(m_summary, shell::TextRole::BodyMedium);
    widgets::setTextRole(m_summary, widgets::TextColorRole::Secondary);
    layout->addWidget(m_summary);

    m_records = new QListWidget(this);
    m_records->setObjectName(QStringLiteral("importSkipsRecords"));
    m_records->setAccessibleName(tr("Records left out"));
    for (const ImportSkip& skip : skipped) {
        m_records->addItem(QString::fromStdString(describeSkip(skip)));
    }
    m_records->setMinimumHeight(160);
    layout->addWidget(m_records, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("importSkipsClose"));
    m_close->setAutoDefault(false);
    m_close->setMinimumSize(m_close->sizeHint().width() + 8, 44);
    widgets::setButtonRole(m_close, widgets::ButtonRole::Filled);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void showImportSkips(QWidget* context, const ImportSkips& skipped) {
    if (skipped.empty() || context == nullptr) return;
    auto* dialog = new ImportSkipsDialog(skipped, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace tambrel::importing::ui
