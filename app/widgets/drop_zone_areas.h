#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>

#include "graph/card_ref.h"
#include "widgets/card_drop_target.h"

class QLabel;

namespace tambrel::widgets {

class DropZoneLayer;

// Keeps the drop overlay's bottom parts clear of a bottom bar: while shown under a layer host it
// registers its inset (32 unless told) with the nearest layer, and withdraws it when hidden, moved
// to another host or gone. Owns its child, laid over its whole area, and takes the child's size.
class DropZoneInset : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultInset = 32;

    explicit DropZoneInset(QWidget* child, double inset = kDefaultInset, QWidget* parent = nullptr);
    ~DropZoneInset() override;
    [[nodiscard]] DropZoneLayer* layer() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void attach(DropZoneLayer* layer);

    QWidget* m_child;
    double m_inset;
    QPointer<DropZoneLayer> m_layer;
};

// Whether the pinned-card zone takes a carried card: tag and journal entry cards only.
[[nodiscard]] bool pinnedZoneAccepts(graph::CardKind kind);

// The zone at the end of a card list (tag and journal cards) into which such a card can be
// dropped: a 4 high gap while compact (the list already has entries) and nothing hovers, else a
// rounded box reading "Drop zone", or "Drop into deck" while a card hovers. The dropped card goes
// to the callback; its owner adds it to the list.
class PinnedCardDropZone : public CardDropTarget {
    Q_OBJECT
public:
    static constexpr int kCompactHeight = 4;
    static constexpr int kMarginX = 12;
    static constexpr int kMarginY = 8;
    static constexpr int kPaddingX = 12;
    static constexpr int kPaddingY = 4;
    static constexpr double kRadius = 10;

    PinnedCardDropZone(bool compact, std::function<void(const graph::CardRef&)> onDropped,
                       QWidget* parent = nullptr);

    void setCompact(bool compact);
    [[nodiscard]] bool isCompact() const { return m_compact; }
    // What the box reads now; empty while it is the compact gap.
    [[nodiscard]] QString text() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    bool m_compact;
    std::function<void(const graph::CardRef&)> m_onDropped;
};

}  // namespace tambrel::widgets
