/*
 * Builds the dialog's fields once in the constructor and keeps what the user chose in m_state
 * until Post turns it into a poll. The two switches and the picked members go into m_state as they
 * change, while the three text fields are copied there only by post(). refreshKind() shows the
 * part that fits the kind of poll, and rebuildChips() makes the member chips anew after each
 * change of the picks. The result stays empty unless post() fills it, so a caller reads result()
 * after the dialog has closed.
 */
#include "journal/ui/new_poll_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/clock.h"
#include "core/text.h"
#include "journal/ui/wrap_layout.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/switch_toggle.h"

namespace tambrel::journal::ui {

namespace {

constexpr int kContentWidth = 420;

// The label belongs to the parent; the buddy ties it to its field, so a mnemonic in the text would
// move the focus there.
QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

NewPollDialog::NewPollDialog(std::vector<graph::Member> members, const Clock& clock,
                             QWidget* parent)
    : QDialog(parent), m_members(std::move(members)), m_clock(&clock) {
    setObjectName(QStringLiteral("newPollDialog"));
    setWindowTitle(tr("New poll"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(10);
    auto* title = new QLabel(tr("New poll"), this);
    title->setObjectName(QStringLiteral("newPollTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("newPollScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_prompt = new QLineEdit(toQString(m_state.prompt), content);
    m_prompt->setObjectName(QStringLiteral("newPollPrompt"));
    m_prompt->setAccessibleName(tr("Prompt"));
    m_prompt->setMinimumHeight(36);
    column->addWidget(fieldLabel(tr("Prompt"), m_prompt, content));
    column->addWidget(m_prompt);

    // Adds a label and a switch as one row and returns the switch. A caller passes labelOut when
    // it must change the label later, as refreshKind() does for the co-front row. The checked
    // state is set before any handler is connected, so building a row changes nothing in m_state.
    const auto switchRow = [content, column](const QString& text, const char* name, bool on,
                                             QLabel** labelOut = nullptr) {
        auto* row = new QHBoxLayout();
        auto* toggle = new widgets::SwitchToggle(content);
        toggle->setObjectName(QString::fromLatin1(name));
        toggle->setAccessibleName(text);
        toggle->setChecked(on);
        auto* label = new QLabel(text, content);
        label->setBuddy(toggle);
        if (labelOut) *labelOut = label;
        row->addWidget(label, 1);
        row->addWidget(toggle);
        column->addLayout(row);
        return toggle;
    };
    m_picker = switchRow(tr("Fronter picker"), "newPollFronterPicker", m_state.fronterPicker);
    m_coFront = switchRow(tr("Allow co-front winners"), "newPollCoFront", m_state.allowCoFront,
                          &m_coFrontLabel);

    m_closing = new QLineEdit(toQString(m_state.closingMinutes), content);
    m_closing->setObjectName(QStringLiteral("newPollClosing"));
    m_closing->setAccessibleName(tr("Close after minutes"));
    m_closing->setPlaceholderText(tr("Optional"));
    // This is a hint for on-screen keyboards and does not restrict what the field holds. The text
    // goes to buildPollFromDialog as it was typed.
    m_closing->setInputMethodHints(Qt::ImhDigitsOnly);
    m_closing->setMinimumHeight(36);
    column->addWidget(fieldLabel(tr("Close after minutes"), m_closing, content));
    column->addWidget(m_closing);
    column->addSpacing(10);

    m_options = new QPlainTextEdit(toQString(m_state.options), content);
    m_options->setObjectName(QStringLiteral("newPollOptions"));
    m_options->setAccessibleName(tr("Options"));
    m_options->setPlaceholderText(tr("One option per line"));
    // Tab moves on to the next control instead of putting a tab character into an option.
    m_options->setTabChangesFocus(true);
    {
        // The box is between three and six text lines high and scrolls beyond that. With a line
        // spacing of 16 and a frame width of 1, frame is 2 * 1 + 8 = 10, so the height runs from
        // 58 to 106 pixels.
        const int line = m_options->fontMetrics().lineSpacing();
        const int frame = 2 * m_options->frameWidth() + 8;
        m_options->setMinimumHeight(3 * line + frame);
        m_options->setMaximumHeight(6 * line + frame);
    }
    m_optionsLabel = fieldLabel(tr("Options"), m_options, content);
    column->addWidget(m_optionsLabel);
    column->addWidget(m_options);

    m_chipBox = new QWidget(content);
    m_chipBox->setObjectName(QStringLiteral("newPollMembers"));
    // rebuildChips() casts the layout of m_chipBox to WrapLayout without a check, so this box must
    // keep that type of layout.
    new WrapLayout(m_chipBox, 8);
    column->addWidget(m_chipBox);
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumWidth(kContentWidth + 4);
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("newPollCancel"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    actions->addWidget(m_cancel);
    m_post = new QPushButton(tr("Post"), this);
    m_post->setObjectName(QStringLiteral("newPollPost"));
    widgets::setButtonRole(m_post, widgets::ButtonRole::Filled);
    // Enter in a single-line field triggers Post; in the options box it still starts a new line.
    m_post->setDefault(true);
    actions->addWidget(m_post);
    outer->addLayout(actions);

    // Connected after the widgets have their first values. refreshKind() touches the co-front
    // label, the options and the chip box, so those must exist before this can fire.
    connect(m_picker, &widgets::SwitchToggle::toggled, this, [this](bool on) {
        m_state.fronterPicker = on;
        refreshKind();
    });
    connect(m_coFront, &widgets::SwitchToggle::toggled, this,
            [this](bool on) { m_state.allowCoFront = on; });
    // Closing the dialog with Escape skips this handler and still gives no poll, because post() is
    // the one place that sets m_result.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_result.reset();
        reject();
    });
    connect(m_post, &QPushButton::clicked, this, [this] { post(); });
    rebuildChips();
    refreshKind();
    // The dialog opens 420 + 48 = 468 wide. The side margins take 40 of that, which leaves 428 for
    // a scroll area that needs at least 424.
    resize(kContentWidth + 48, 560);
}

std::vector<QWidget*> NewPollDialog::memberChips() const {
    std::vector<QWidget*> out;
    for (QWidget* chip : m_chipBox->findChildren<QWidget*>(QStringLiteral("newPollMemberChip"),
                                                           Qt::FindDirectChildrenOnly)) {
        out.push_back(chip);
    }
    // Children come in creation order, which is member-list order.
    return out;
}

// Switches between the free-text options and the member chips by visibility alone. Nothing is
// cleared, so text typed before the picker was turned on is there again when it is turned off, and
// post() hands over both the text and the picks whichever is showing.
void NewPollDialog::refreshKind() {
    const bool picker = m_state.fronterPicker;
    // One switch lets a poll have several winners; only a fronter picker puts them in front.
    const QString several = picker ? tr("Allow co-front winners") : tr("Allow several winners");
    m_coFrontLabel->setText(several);
    m_coFront->setAccessibleName(several);
    m_optionsLabel->setVisible(!picker);
    m_options->setVisible(!picker);
    m_chipBox->setVisible(picker);
}

// Replaces the chips and the pick button with new ones made from m_state. It also runs from the
// click of a remove button that sits inside one of the chips being cleared, so that button must
// not be destroyed on the spot. A pointer taken from pickButton() is stale after this call.
void NewPollDialog::rebuildChips() {
    auto* wrap = static_cast<WrapLayout*>(m_chipBox->layout());
    widgets::clearLayoutLater(wrap);
    m_pick = nullptr;
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // Walking the member list, not the picked ids, gives the chips the order of the list. A picked
    // id that matches no member gets no chip but stays in m_state.
    for (const graph::Member& member : m_members) {
        if (!m_state.pickedMemberIds.count(member.id)) continue;
        auto* chip = new QFrame(m_chipBox);
        chip->setObjectName(QStringLiteral("newPollMemberChip"));
        chip->setProperty("memberId", toQString(member.id));
        // The selector names the chip because QLabel is a QFrame too: a plain QFrame rule would
        // draw a border around the name as well.
        chip->setStyleSheet(QStringLiteral("QFrame#newPollMemberChip { border: 1px solid %1; "
                                           "border-radius: 14px; }")
                                .arg(widgets::cssColor(look.border)));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 2, 4, 2);
        row->setSpacing(4);
        const QString name = toQString(member.shownName());
        auto* label = new QLabel(name, chip);
        label->setObjectName(QStringLiteral("newPollMemberName"));
        // Without this a name such as <b>Ash</b> would be taken for markup and lose its tags; here
        // it shows as written.
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("newPollMemberRemove"));
        remove->setAutoRaise(true);
        remove->setToolTip(tr("Remove %1").arg(name));
        remove->setAccessibleName(remove->toolTip());
        remove->setIcon(
            widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 14));
        row->addWidget(remove);
        const std::string id = member.id;
        connect(remove, &QToolButton::clicked, this, [this, id] {
            m_state.pickedMemberIds.erase(id);
            rebuildChips();
        });
        wrap->addWidget(chip);
    }
    // Added after the chips, so it comes last in the wrap, and it is there even when nothing is
    // picked.
    m_pick = new QPushButton(
        widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::textPrimary, 16),
        m_state.pickedMemberIds.empty() ? tr("Pick members") : tr("Add more"), m_chipBox);
    m_pick->setObjectName(QStringLiteral("newPollPickMembers"));
    widgets::setButtonRole(m_pick, widgets::ButtonRole::Outlined);
    connect(m_pick, &QPushButton::clicked, this, [this] { pickMembers(); });
    wrap->addWidget(m_pick);
}

void NewPollDialog::pickMembers() {
    // One picker at a time: a second call while the sheet is up does nothing.
    if (m_sheet) return;
    QPointer<NewPollDialog> self(this);
    // The sheet may answer after the dialog is gone, hence the QPointer. m_sheet is cleared before
    // the answer is looked at, so the picker can be opened again after a cancel. No answer or an
    // empty one leaves the picks alone; otherwise the ids are added to them, so a and b with an
    // answer of c become a, b and c.
    m_sheet = widgets::showMemberPickerSheet(this, m_state.pickedMemberIds, m_members, tr("Add"),
                                             [self](std::optional<std::set<std::string>> ids) {
                                                 if (!self) return;
                                                 self->m_sheet = nullptr;
                                                 if (!ids || ids->empty()) return;
                                                 self->m_state.pickedMemberIds.insert(ids->begin(),
                                                                                      ids->end());
                                                 self->rebuildChips();
                                             });
}

void NewPollDialog::post() {
    // Until here state() still holds the first values of these three fields, whatever has been
    // typed since.
    m_state.prompt = toUtf8(m_prompt->text());
    m_state.options = toUtf8(m_options->toPlainText());
    m_state.closingMinutes = toUtf8(m_closing->text());
    // The time is read at the moment of posting, not when the dialog was opened. m_result is set
    // before accept() so that slots on the dialog's accepted or finished signal find it. The
    // dialog closes as accepted even when no poll came out, so the caller must look at result()
    // and not at the dialog code alone.
    m_result = buildPollFromDialog(m_state, m_members, m_clock->nowMs());
    accept();
}

}  // namespace tambrel::journal::ui
