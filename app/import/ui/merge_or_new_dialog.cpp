#include "import/ui/merge_or_new_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "widgets/dialog_done.h"
#include "widgets/look.h"

namespace tambrel::importing::ui {

MergeOrNewDialog::MergeOrNewDialog(const QString& systemName, QWidget* parent, Question question)
    : QDialog(parent) {
    const bool duplicate = question == Question::AlreadyOnDevice;
    setObjectName(duplicate ? QStringLiteral("alreadyOnDeviceDialog")
                            : QStringLiteral("mergeOrNewDialog"));
    const QString heading =
        duplicate ? tr("This system is already here") : tr("Merge or add a system?");
    setWindowTitle(heading);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    // A window of its own: it takes the look itself rather than from the screen below.
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* layout = new QVBoxLayout(this);
    // Never narrower than its row of answers, whatever share of the screen a window is given.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(heading, this);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    layout->addWidget(title);
    const QString sentence =
        duplicate ? tr("“%1” on this device is the system this file holds. Fold the file into "
                       "it, or add the file as a copy with an identity of its own?")
                        .arg(systemName)
                  : QStringLiteral("“") + systemName +
                        tr("” is already open. Fold this file into it as another source, or "
                           "bring it in as a separate system?");
    auto* body = new QLabel(sentence, this);
    body->setObjectName(QStringLiteral("mergeOrNewBody"));
    body->setWordWrap(true);
    widgets::setTextStyle(body, shell::TextRole::BodyMedium);
    widgets::setTextRole(body, widgets::TextColorRole::Secondary);
    layout->addWidget(body);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("mergeOrNewCancel"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    m_newSystem = new QPushButton(duplicate ? tr("Add a copy") : tr("New system"), this);
    m_newSystem->setObjectName(QStringLiteral("mergeOrNewNew"));
    widgets::setButtonRole(m_newSystem, widgets::ButtonRole::Text);
    // The button names the system, shortened when long: the sentence above names it whole.
    const QString shortName =
        systemName.size() > 24 ? systemName.left(23).trimmed() + QStringLiteral("…") : systemName;
    m_merge = new QPushButton(tr("Merge into ") + shortName, this);
    m_merge->setObjectName(QStringLiteral("mergeOrNewMerge"));
    // No button is the default: the default's frame takes room from its text, and Enter should
    // not answer a question that adds or merges a whole system.
    // Each answer keeps room for its label beside the focus frame, at a size a finger can hit.
    for (QPushButton* b : {m_cancel, m_newSystem, m_merge}) {
        b->setAutoDefault(false);
        b->setMinimumSize(b->sizeHint().width() + 8, 44);
    }
    widgets::setButtonRole(m_merge, widgets::ButtonRole::Filled);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_newSystem);
    buttons->addWidget(m_merge);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_newSystem, &QPushButton::clicked, this, [this] {
        m_answer = ImportPlacement::NewSystem;
        accept();
    });
    connect(m_merge, &QPushButton::clicked, this, [this] {
        m_answer = ImportPlacement::MergeIntoActive;
        accept();
    });
}

QCoro::Task<std::optional<ImportPlacement>> askMergeOrNewSystem(QWidget* context,
                                                                QString systemName) {
    QPointer<MergeOrNewDialog> dialog = new MergeOrNewDialog(systemName, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<std::optional<ImportPlacement>>();
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [answer, d = dialog.data()](int) { *answer = d->answer(); });
    dialog->open();
    // A named awaiter: g++ 12 destroys temporaries inside a co_await expression twice.
    widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    std::optional<ImportPlacement> out = *answer;
    co_return out;
}

}  // namespace tambrel::importing::ui

namespace tambrel::importing::ui {

QCoro::Task<std::optional<DuplicatePlacement>> askMergeOrCopyDuplicate(QWidget* context,
                                                                       QString systemName) {
    QPointer<MergeOrNewDialog> dialog = new MergeOrNewDialog(
        systemName, context->window(), MergeOrNewDialog::Question::AlreadyOnDevice);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<std::optional<ImportPlacement>>();
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [answer, d = dialog.data()](int) { *answer = d->answer(); });
    dialog->open();
    widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    std::optional<DuplicatePlacement> out;
    if (*answer == ImportPlacement::MergeIntoActive) out = DuplicatePlacement::MergeIntoExisting;
    if (*answer == ImportPlacement::NewSystem) out = DuplicatePlacement::AddCopy;
    co_return out;
}

}  // namespace tambrel::importing::ui
