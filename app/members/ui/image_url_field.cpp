/*
 * Provides an input line for an image link, with a copy button at its end and two rows below that
 * are hidden until needed. Typing runs refreshCopy(), which replaces the copy button when the link
 * changes. The owner passes everything else in through setState(), which strikes the link through
 * and shows the replacement note or the refusal. The free functions check a link's length, word
 * the refusal and build a separate warning row in the same style.
 */
#include "members/ui/image_url_field.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "images/image_host_policy.h"
#include "members/member_picture_rules.h"
#include "widgets/copy_text_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/warning_sign.h"

namespace tambrel::members::ui {

namespace {

// A warning sign and a small text, both in the error colour.
QWidget* warningRow(const QString& text, QLabel** textLabel, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 0);
    line->setSpacing(5);
    line->addWidget(new widgets::WarningSign(row), 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Danger);
    widgets::setTextStyle(label, shell::TextRole::BodySmall, 11);
    line->addWidget(label, 1);
    // For callers that change the text later. The label belongs to the row, so the pointer is good
    // for as long as the row lives.
    if (textLabel != nullptr) *textLabel = label;
    return row;
}

}  // namespace

// Returns the link unchanged when it is accepted and an empty string when it is refused. With a
// null `context` no message appears, and the empty result is the sole sign of a refusal.
std::string checkPkUrlLength(const QWidget* context, const std::string& link) {
    const auto refusal = images::pkUrlLengthRefusal(link);
    if (!refusal) return link;
    if (context != nullptr) widgets::showAppSnackBar(context, QString::fromStdString(*refusal));
    return {};
}

QString refusedLinkMessage(const std::string& label, bool memberSaved,
                           const std::string& memberWord) {
    const QString host = QString::fromStdString(label);
    if (!memberSaved) {
        // Before the member is saved the advice is to upload afterwards, and `memberWord` is used
        // in this wording alone. Both values go into one arg() call, which replaces them in a
        // single pass, so a "%2" inside the host text would stay as it is.
        return ImageUrlField::tr(
                   "Can't save %1 links for images... Remove the link, then upload "
                   "the image once the %2 exists.")
            .arg(host, QString::fromStdString(memberWord));
    }
    return ImageUrlField::tr(
               "Can't save %1 links for images... Tap \"Move to Mossvane\" or remove the link.")
        .arg(host);
}

ImageUrlField::ImageUrlField(const QString& text, const QString& hint, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QWidget(this);
    m_line = new QHBoxLayout(row);
    m_line->setContentsMargins(0, 0, 0, 0);
    m_line->setSpacing(4);
    m_edit = new QLineEdit(text, row);
    m_edit->setPlaceholderText(hint);
    m_edit->setAccessibleName(tr("Image URL"));
    m_edit->setMinimumHeight(32);
    m_line->addWidget(m_edit, 1);
    column->addWidget(row);
    m_note = new QLabel(tr("Selected image replaces this URL on your profile."), this);
    m_note->setObjectName(QStringLiteral("imageUrlReplacedNote"));
    m_note->setWordWrap(true);
    widgets::setTextRole(m_note, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_note, shell::TextRole::BodySmall, 11);
    m_note->hide();
    column->addWidget(m_note);
    m_refusal = warningRow({}, &m_refusalText, this);
    m_refusal->setObjectName(QStringLiteral("imageUrlRefusal"));
    m_refusal->hide();
    column->addWidget(m_refusal);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { refreshCopy(); });
    // Called by hand once, because the initial text was set before the signal was connected. It
    // needs m_edit and m_line to exist.
    refreshCopy();
}

void ImageUrlField::refreshCopy() {
    const QString link = m_edit->text().trimmed();
    // The "copies" property records the link that the present button was made for. Comparing
    // trimmed text means that a space typed at the end keeps the button.
    if (m_copy != nullptr && m_copy->property("copies").toString() == link) return;
    // The button copies a fixed text: a new link gets a new button.
    delete m_copy;
    widgets::CopyTextButton::Options options;
    options.tooltip = tr("Copy image URL");
    options.copiedText = tr("Copied");
    m_copy = new widgets::CopyTextButton(link, options, this);
    m_copy->setObjectName(QStringLiteral("copyImageUrl"));
    m_copy->setProperty("copies", link);
    m_copy->setEnabled(!link.isEmpty());
    m_line->addWidget(m_copy);
}

void ImageUrlField::setState(const ImageUrlFieldState& state) {
    // The font and colour change just when the flag flips; the note and the refusal are brought up
    // to date on each call.
    if (state.replaced != m_replaced) {
        m_replaced = state.replaced;
        QFont font = m_edit->font();
        font.setStrikeOut(state.replaced);
        m_edit->setFont(font);
        widgets::setTextRole(m_edit, state.replaced ? widgets::TextColorRole::Tertiary
                                                    : widgets::TextColorRole::Primary);
    }
    m_note->setVisible(state.replaced);
    const bool refused = state.refusedLabel.has_value();
    // When nothing is refused, the old text stays in the label, unseen because the row is hidden.
    if (refused) {
        m_refusalText->setText(
            refusedLinkMessage(*state.refusedLabel, state.memberSaved, state.memberWord));
    }
    m_refusal->setVisible(refused);
    // Changing a dynamic property does not restyle a widget by itself, so the style is taken off
    // and applied again. An unset property reads as false, so a first call without a refusal skips
    // this.
    if (m_edit->property("tbInvalid").toBool() != refused) {
        m_edit->setProperty("tbInvalid", refused);
        m_edit->style()->unpolish(m_edit);
        m_edit->style()->polish(m_edit);
    }
}

QWidget* discordLinkWarning(QWidget* parent) {
    QWidget* row = warningRow(
        ImageUrlField::tr("Discord image links require login to Discord to use and refresh"),
        nullptr, parent);
    row->setObjectName(QStringLiteral("discordLinkWarning"));
    // Adds to the 4 pixels of the row's own layout, for 12 above the text in all.
    row->setContentsMargins(0, 8, 0, 0);
    return row;
}

}  // namespace tambrel::members::ui
