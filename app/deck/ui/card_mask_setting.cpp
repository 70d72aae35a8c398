/*
 * Draws and runs the member editor's mask choice: a grid of chips, a live preview card and, for
 * the custom mask, a picture field. The setting does not change its own mask when a chip is
 * clicked; it reports the choice through a callback and waits for the editor to answer with
 * `setCurrent`. Both the constructor and `setCurrent` end in `sync`, which brings the chips and
 * the picture field in line with the current mask. An override at the end supplies this widget to
 * the editor through a provider.
 */
#include "deck/ui/card_mask_setting.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "deck/ui/card_overlay_painters.h"
#include "deck/ui/member_card.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

using graph::CardMask;

// The order here is the order on screen, filled row by row in two columns: Star at index 5 lands
// in row 2, column 1, counting from 0. A mask missing from this list cannot be chosen.
constexpr CardMask kMasks[] = {CardMask::None,    CardMask::Rounded, CardMask::Oval,
                               CardMask::Arch,    CardMask::Hexagon, CardMask::Star,
                               CardMask::Notched, CardMask::Custom};
// The card inside is 8 narrower, 96, because the layout keeps a margin of 4 on both sides.
constexpr int kPreviewWidth = 104;

QString labelText(CardMask mask) {
    const std::string_view label = graph::labelOf(mask);
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(label.data(), qsizetype(label.size()));
}

// A member as the preview shows it: nothing but its face and mask.
graph::Member previewMember(graph::Member m, CardMask mask) {
    // Replaces the mask in the copy and leaves the other fields as they came, so the preview shows
    // the mask being chosen even when the member still carries another.
    m.cardMask = mask;
    return m;
}

}  // namespace

MaskChipIconKind maskChipIconKind(CardMask mask) {
    if (mask == CardMask::None) return MaskChipIconKind::PortraitCrop;
    if (mask == CardMask::Custom) return MaskChipIconKind::Picture;
    // Every drawn mask ends here, so a new one gets a swatch without a change to this function.
    return MaskChipIconKind::Swatch;
}

// ---- CardMaskChipIcon ---------------------------------------------------------------------------

CardMaskChipIcon::CardMaskChipIcon(CardMask mask, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_mask(mask), m_color(std::move(color)) {
    // Clicks on the icon must reach the chip below it, otherwise that part of the chip would not
    // react.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // `kind()` reads `m_mask`, which the initialiser list has already set. The two icons drawn by
    // hand in `paintEvent` use coordinates for the 16 by 16 size.
    setFixedSize(kind() == MaskChipIconKind::Swatch ? QSize(12, 16) : QSize(16, 16));
}

void CardMaskChipIcon::setColor(std::optional<QColor> color) {
    m_color = std::move(color);
    update();
}

void CardMaskChipIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = m_color.value_or(QColor(Qt::white));
    switch (kind()) {
        case MaskChipIconKind::Swatch:
            paintCardMaskSwatch(p, m_mask, size(), ink);
            return;
        case MaskChipIconKind::PortraitCrop: {
            // A tall frame with its corners marked.
            p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1.5, 1.5);
            p.drawLine(QPointF(1, 4), QPointF(3.5, 4));
            p.drawLine(QPointF(12.5, 12), QPointF(15, 12));
            return;
        }
        case MaskChipIconKind::Picture: {
            // A framed landscape: a sun and a hill.
            p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
            // The sun and the hill are plain fills; with the frame's 1.6 wide pen still set they
            // would grow and run into the frame.
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawEllipse(QPointF(5.5, 6), 1.5, 1.5);
            QPainterPath hill;
            hill.moveTo(2.5, 12.5);
            hill.lineTo(7, 8);
            hill.lineTo(9.5, 10.5);
            hill.lineTo(11, 9);
            hill.lineTo(13.5, 12.5);
            hill.closeSubpath();
            p.drawPath(hill);
            return;
        }
    }
}

// ---- CardMaskChip -------------------------------------------------------------------------------

CardMaskChip::CardMaskChip(CardMask mask, QWidget* parent)
    : QAbstractButton(parent),
      m_mask(mask),
      m_icon(new CardMaskChipIcon(mask, std::nullopt, this)) {
    setCheckable(true);
    // The chips share a parent, and auto-exclusive buttons would uncheck each other on a click.
    // Which chip is checked is left to the setting.
    setAutoExclusive(false);
    setText(labelText(mask));
    // Reads the text back, so it has to follow `setText`.
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
}

QSize CardMaskChip::sizeHint() const {
    const QFontMetrics fm(font());
    // Left margin 10, icon slot 16, gap 6, the label, right margin 12. The first three add up to
    // 32, the x at which `paintEvent` starts the label, so these numbers must change together.
    return QSize(10 + 16 + 6 + fm.horizontalAdvance(text()) + 12, 30);
}

void CardMaskChip::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // Centres the icon in its 16 wide slot, so labels line up whichever icon is used: a 12 wide
    // swatch goes to x = 12, a 16 wide icon to x = 10.
    m_icon->move(10 + (16 - m_icon->width()) / 2, (height() - m_icon->height()) / 2);
}

void CardMaskChip::paintEvent(QPaintEvent*) {
    const auto& look = widgets::currentThemeLook();
    const QColor accent = widgets::toQColor(look.accent);
    // Disabled is tested first, so a checked chip in a disabled setting still gets the muted ink.
    const QColor ink = !isEnabled()  ? widgets::toQColor(look.textTertiary)
                       : isChecked() ? accent
                                     : widgets::toQColor(look.textPrimary);
    m_icon->setColor(ink);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = isChecked() ? accent : widgets::toQColor(look.surfaceHigh);
    // The checked chip is a light tint of the accent, 40 of 255, so the label drawn in the full
    // accent stays readable on it.
    fill.setAlpha(isChecked() ? 40 : 255);
    p.setBrush(fill);
    p.setPen(QPen(isChecked() ? accent : widgets::toQColor(look.border), 1));
    // The half pixel inset puts the 1 wide border on pixel centres, which keeps it sharp. The
    // radius 15 is half of the hinted height 30 and gives fully round ends.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    p.setPen(ink);
    p.drawText(QRect(32, 0, width() - 40, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- CardMaskPreview ----------------------------------------------------------------------------

CardMaskPreview::CardMaskPreview(graph::Member member, QWidget* parent)
    : QWidget(parent), m_card(new MemberCardView(std::move(member), CardSize::Portrait, {}, this)) {
    setFixedWidth(kPreviewWidth);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->addWidget(m_card);
    // The height is worked out once from the width and then fixed, so the surrounding layout
    // cannot distort the card.
    m_card->setFixedSize(kPreviewWidth - 8, m_card->heightForWidth(kPreviewWidth - 8));
    // Asks the card for the mask because `member` was moved into it in the initialiser list.
    setAccessibleName(tr("Card mask preview: ") + labelText(m_card->member().cardMask));
}

void CardMaskPreview::setMember(graph::Member member) {
    // Has to come before the next line, which moves `member` away.
    setAccessibleName(tr("Card mask preview: ") + labelText(member.cardMask));
    m_card->setMember(std::move(member));
}

void CardMaskPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1E4D2B));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

// ---- CardMaskSetting ----------------------------------------------------------------------------

CardMaskSetting::CardMaskSetting(CardMask current, std::function<void(CardMask)> onChanged,
                                 graph::Member member, ImageFieldFactory imageField, bool enabled,
                                 QWidget* parent)
    : members::ui::CardMaskBlock(parent),
      m_current(current),
      m_onChanged(std::move(onChanged)),
      m_makeImageField(std::move(imageField)),
      m_preview(new CardMaskPreview(previewMember(std::move(member), current), this)),
      m_imageSlot(new QWidget(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* title = new QLabel(tr("Card mask"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall, -1, 600);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    column->addWidget(title);
    auto* note = new QLabel(tr("Cuts the card to this shape with no box or border around it; the "
                               "table shows through around it."),
                            this);
    note->setWordWrap(true);
    widgets::setTextStyle(note, shell::TextRole::BodySmall, 11);
    widgets::setTextRole(note, widgets::TextColorRole::Tertiary);
    column->addWidget(note);
    column->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    for (size_t i = 0; i < std::size(kMasks); ++i) {
        auto* chip = new CardMaskChip(kMasks[i], this);
        // Chips are disabled one by one, and the image slot further down as a whole; the title,
        // note and preview keep their normal look.
        chip->setEnabled(enabled);
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            // Qt has already toggled a checkable button when `clicked` arrives, so this puts the
            // check back to match `m_current`. With Oval current, a click on Star unchecks Star
            // again and reports it, and Star is checked once `setCurrent` answers. A click on Oval
            // restores its check and reports nothing.
            chip->setChecked(chip->mask() == m_current);
            if (chip->mask() == m_current) return;
            if (m_onChanged) m_onChanged(chip->mask());
        });
        grid->addWidget(chip, int(i / 2), int(i % 2));
        m_chips.push_back(chip);
    }
    // The stretch gives spare width to the chips, while the preview keeps its fixed width.
    row->addLayout(grid, 1);
    row->addWidget(m_preview, 0, Qt::AlignTop);
    column->addLayout(row);
    // This layout must exist before `sync` runs, because `sync` adds the picture field to it.
    auto* slot = new QVBoxLayout(m_imageSlot);
    slot->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_imageSlot);
    // A field created later as a child of the slot is disabled along with it.
    m_imageSlot->setEnabled(enabled);
    // Runs last because it uses the chips, the slot and the slot's layout.
    sync();
}

void CardMaskSetting::setCurrent(CardMask mask, graph::Member member) {
    m_current = mask;
    // The mask passed in wins over the one in `member`, so preview and chips cannot disagree.
    m_preview->setMember(previewMember(std::move(member), mask));
    sync();
}

void CardMaskSetting::sync() {
    // `setChecked` emits `toggled` but not `clicked`, so this does not call back into the editor.
    for (auto* chip : m_chips) chip->setChecked(chip->mask() == m_current);
    const bool custom = m_current == CardMask::Custom;
    // An existing field is kept while the mask stays custom, so repeated updates from the editor
    // do not throw away its state.
    if (custom && !m_imageField && m_makeImageField) {
        m_imageField = m_makeImageField(m_imageSlot);
        // The factory may return null; the slot then stays hidden, and the next `sync` with the
        // custom mask asks again.
        if (m_imageField) m_imageSlot->layout()->addWidget(m_imageField);
    } else if (!custom && m_imageField) {
        delete m_imageField;
        // The pointer must be cleared: it decides below whether the slot shows and, on a later
        // change to custom, whether a new field is made.
        m_imageField = nullptr;
    }
    // Hiding the empty slot also removes its top margin of 8 from the column.
    m_imageSlot->setVisible(m_imageField != nullptr);
    // The border colour depends on the current mask, so the panel itself needs a repaint too.
    update();
}

void CardMaskSetting::paintEvent(QPaintEvent*) {
    const auto& look = widgets::currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor edge = m_current == CardMask::None ? widgets::toQColor(look.border)
                                              : widgets::toQColor(look.accent);
    if (m_current != CardMask::None) edge.setAlphaF(0.55f);
    p.setPen(QPen(edge, 1));
    p.setBrush(widgets::toQColor(look.surfaceHigh));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

state::Override cardMaskSettingOverride() {
    return members::ui::cardMaskBuilderProvider.overrideWithValue(members::ui::CardMaskBuilder(
        [](members::ui::CardMaskHost host, QWidget* parent) -> members::ui::CardMaskBlock* {
            // `host` is the lambda's own copy, so its callbacks and member can be moved out. The
            // new widget belongs to `parent` in the usual Qt way.
            return new CardMaskSetting(host.current, std::move(host.onChanged),
                                       std::move(host.member), std::move(host.imageField),
                                       host.enabled, parent);
        }));
}

}  // namespace tambrel::deck::ui
