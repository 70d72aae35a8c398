/*
 * Builds a frameless modal dialog from a list of members and turns its fields into a proposal when
 * saved. Return in the name field and the Save button both lead to save(), which stores a proposal
 * and accepts the dialog only when proposalFrom yields one; Cancel rejects it and stores nothing.
 * The chips and m_members run in parallel by index, and m_primary carries the chosen id from the
 * last chip click to the save. showCustomFrontSaveSheet wraps the dialog in a coroutine that
 * copies the proposal out while the dialog still exists.
 */
#include "deck/ui/custom_front_card_sheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/shared_result.h"
#include "fronts/ui/chip_flow_layout.h"
#include "shell/color.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kTopRadius = 16;

// A primary chip: the chosen one on the accent at a quarter strength with an accent border, the
// others on the outline colour.
QString chipStyle() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    return QStringLiteral(
               "QPushButton { background: transparent; border: 1px solid %1; border-radius: 8px; "
               "padding: 4px 12px; }"
               "QPushButton:checked { background: %2; border: 1px solid %3; }")
        .arg(widgets::cssColor(look.border), widgets::cssColor(shell::withAlpha(look.accent, 64)),
             widgets::cssColor(look.accent));
}

}  // namespace

CustomFrontSaveSheet::CustomFrontSaveSheet(std::vector<graph::Member> members,
                                           std::string primaryMemberId, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_members(std::move(members)),
      m_primary(std::move(primaryMemberId)) {
    setObjectName(QStringLiteral("customFrontSaveSheet"));
    setModal(true);
    // Needed for the rounded top: without it the corners outside the painted shape would show the
    // window's own background.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    setWindowTitle(tr("Save custom front"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 20);
    layout->setSpacing(12);
    m_handle = new QFrame(this);
    m_handle->setObjectName(QStringLiteral("sheetDragHandle"));
    m_handle->setFixedSize(40, 5);
    m_handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px; border: none;")
                                .arg(widgets::cssColor(widgets::currentThemeLook().border)));
    layout->addWidget(m_handle, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("Save custom front"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 18, 600);
    layout->addWidget(title);
    auto* text = new QLabel(tr("Drop it again later and this same card comes back. Dissolve from "
                               "the long-press menu."),
                            this);
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    layout->addWidget(text);

    // Reads m_members, not the parameter, which was already moved from in the initialiser list.
    m_name = new QLineEdit(QString::fromStdString(defaultCustomFrontName(m_members)), this);
    m_name->setPlaceholderText(tr("Name"));
    m_name->setAccessibleName(tr("Name"));
    connect(m_name, &QLineEdit::returnPressed, this, &CustomFrontSaveSheet::save);
    layout->addWidget(m_name);

    m_description = new QPlainTextEdit(this);
    m_description->setPlaceholderText(tr("Description (optional)"));
    m_description->setAccessibleName(tr("Description (optional)"));
    const int line = m_description->fontMetrics().lineSpacing();
    // Room for two lines of text and 12 pixels around them, so a line spacing of 17 gives 46;
    // longer text scrolls inside the field.
    m_description->setMaximumHeight(2 * line + 12);
    layout->addWidget(m_description);

    // With fewer than two members there is nothing to choose: m_chips stays empty and m_primary
    // keeps the id the caller gave.
    if (m_members.size() >= 2) {
        auto* label = new QLabel(tr("PRIMARY"), this);
        widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11, 600, 1.0);
        widgets::setTextRole(label, widgets::TextColorRole::Secondary);
        layout->addWidget(label);
        m_chipRow = new QWidget(this);
        m_chipRow->setObjectName(QStringLiteral("customFrontPrimaryChips"));
        auto* chips = new fronts::ui::ChipFlowLayout(m_chipRow, 8);
        const QString style = chipStyle();
        for (const graph::Member& member : m_members) {
            auto* chip = new QPushButton(QString::fromStdString(member.shownName()), m_chipRow);
            chip->setCheckable(true);
            chip->setChecked(member.id == m_primary);
            chip->setStyleSheet(style);
            // Bound to clicked, not toggled: the setChecked calls in choosePrimary emit toggled,
            // and would call back into it.
            connect(chip, &QPushButton::clicked, this,
                    [this, id = member.id] { choosePrimary(id); });
            chips->addWidget(chip);
            m_chips.push_back(chip);
        }
        layout->addWidget(m_chipRow);
    }

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    widgets::setButtonRole(cancel, widgets::ButtonRole::Outlined);
    m_save = new QPushButton(tr("Save"), this);
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    m_save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &CustomFrontSaveSheet::save);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_save, 1);
    layout->addLayout(buttons);
    m_name->setFocus();
}

void CustomFrontSaveSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed when shown rather than when built, so that the sheet lines up with the parent window
    // as it is at that moment.
    widgets::placeAsBottomSheet(*this);
    m_name->setFocus();
}

void CustomFrontSaveSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surface);
}

void CustomFrontSaveSheet::choosePrimary(const std::string& id) {
    m_primary = id;
    // Makes the independent checkable buttons act as an exclusive group. A click on the chip
    // already chosen has just unchecked it, and this loop checks it again, so a choice cannot be
    // cleared by clicking.
    for (size_t i = 0; i < m_chips.size(); ++i) m_chips[i]->setChecked(m_members[i].id == id);
}

void CustomFrontSaveSheet::save() {
    auto proposal = proposalFrom(m_name->text().toStdString(),
                                 m_description->toPlainText().toStdString(), m_members, m_primary);
    if (!proposal) return;  // a blank name keeps the sheet open
    // Must come before accept(), which emits finished: the handler in showCustomFrontSaveSheet
    // reads the proposal at that point.
    m_proposal = std::move(proposal);
    accept();
}

QCoro::Task<std::optional<CustomFrontProposal>> showCustomFrontSaveSheet(
    QWidget* context, std::vector<graph::Member> members, std::string primaryMemberId) {
    QPointer<CustomFrontSaveSheet> sheet = new CustomFrontSaveSheet(
        std::move(members), std::move(primaryMemberId), context ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once without a nested event loop; the waiting is done by the co_await below.
    sheet->open();
    std::optional<CustomFrontProposal> result;
    // The proposal is read when the sheet finishes, before it is deleted on close. The wait
    // ends through a result of its own: a resumption queued on the sheet would go with the
    // sheet's deletion when that runs first, leaving this coroutine suspended for good.
    auto finished = std::make_shared<SharedResult<bool>>();
    QObject::connect(sheet.data(), &QDialog::finished, sheet.data(),
                     [&result, finished, s = sheet.data()](int) {
                         // Written before the resolve, because the coroutine returns this value
                         // once it resumes.
                         result = s->proposal();
                         finished->resolve(true);
                     });
    // Covers a sheet destroyed without finishing, for instance along with its parent window; the
    // result then stays empty. After a normal finish this resolves the same object a second time.
    // The lambda shares ownership of it, so it may run after the coroutine has ended.
    QObject::connect(sheet.data(), &QObject::destroyed, [finished] { finished->resolve(true); });
    (void)co_await *finished;
    co_return result;
}

}  // namespace tambrel::deck::ui
