#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"
#include "members/ui/card_mask_hook.h"

class QLabel;

namespace tambrel::deck::ui {

class MemberCardView;

// What stands for a mask on its chip: a portrait-crop icon for none, a picture icon for custom,
// the mask's filled swatch (12 by 16) for every drawn one.
enum class MaskChipIconKind { PortraitCrop, Picture, Swatch };
[[nodiscard]] MaskChipIconKind maskChipIconKind(graph::CardMask mask);

// The icon of a mask chip in `color` (white when none is given).
class CardMaskChipIcon : public QWidget {
    Q_OBJECT
public:
    explicit CardMaskChipIcon(graph::CardMask mask, std::optional<QColor> color = std::nullopt,
                              QWidget* parent = nullptr);
    [[nodiscard]] MaskChipIconKind kind() const { return maskChipIconKind(m_mask); }
    void setColor(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    graph::CardMask m_mask;
    std::optional<QColor> m_color;
};

// One choice of the mask setting: the icon and the mask's label.
class CardMaskChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardMaskChip(graph::CardMask mask, QWidget* parent = nullptr);
    [[nodiscard]] graph::CardMask mask() const { return m_mask; }
    [[nodiscard]] CardMaskChipIcon* icon() const { return m_icon; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    graph::CardMask m_mask;
    CardMaskChipIcon* m_icon;
};

// A 104 wide panel showing the member as a plain portrait card, so a changed mask shows at once.
class CardMaskPreview : public QWidget {
    Q_OBJECT
public:
    explicit CardMaskPreview(graph::Member member, QWidget* parent = nullptr);
    void setMember(graph::Member member);
    [[nodiscard]] MemberCardView* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MemberCardView* m_card;
};

// The "Card mask" setting of the member editor: the eight mask chips in enum order beside the
// preview, and for the custom mask the picture field the editor supplies (`imageField`, made
// when the custom mask is chosen; none: no field). Choosing a chip calls `onChanged`; a disabled
// setting offers no choice.
class CardMaskSetting : public members::ui::CardMaskBlock {
    Q_OBJECT
public:
    using ImageFieldFactory = std::function<QWidget*(QWidget* parent)>;
    CardMaskSetting(graph::CardMask current, std::function<void(graph::CardMask)> onChanged,
                    graph::Member member, ImageFieldFactory imageField = {}, bool enabled = true,
                    QWidget* parent = nullptr);

    // The editor's new state: the current mask and the member as edited.
    void setCurrent(graph::CardMask mask, graph::Member member) override;
    [[nodiscard]] graph::CardMask current() const { return m_current; }
    [[nodiscard]] const std::vector<CardMaskChip*>& chips() const { return m_chips; }
    [[nodiscard]] CardMaskPreview* preview() const { return m_preview; }
    [[nodiscard]] QWidget* imageField() const { return m_imageField; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    graph::CardMask m_current;
    std::function<void(graph::CardMask)> m_onChanged;
    ImageFieldFactory m_makeImageField;
    std::vector<CardMaskChip*> m_chips;
    CardMaskPreview* m_preview;
    QWidget* m_imageField = nullptr;
    QWidget* m_imageSlot;
};

// Installs CardMaskSetting as the member editor's "Card mask" setting.
[[nodiscard]] state::Override cardMaskSettingOverride();

}  // namespace tambrel::deck::ui
