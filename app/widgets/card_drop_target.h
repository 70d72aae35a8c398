#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "widgets/carried_card.h"
#include "widgets/drop_verb.h"

namespace tambrel::widgets {

class DropZoneLayer;

// What a drop target shows while something hovers over it.
struct DropHover {
    Carried carried;
    DropVerb verb;
};

// A widget that takes dropped cards (or containers): it asks its owner whether it accepts what is
// carried, which verb a drop at the pointer would be, and what a drop does, and reports the verb's
// zone to the nearest drop-zone layer so the overlay can draw it. The owner draws the hover
// itself, following hoverChanged(); the target paints nothing and lays its one content widget
// over its whole area.
//
// It finds its layer when it is shown or moved under another parent, and registers there, so the
// layer's drags reach it; it withdraws its zone when it goes. UI thread only.
class CardDropTarget : public QWidget {
    Q_OBJECT
public:
    using Accept = std::function<bool(const Carried&)>;
    using VerbFor = std::function<DropVerb(const Carried&, QPointF local, QSizeF size)>;
    using Drop = std::function<void(const Carried&, const DropVerb&)>;

    explicit CardDropTarget(QWidget* parent = nullptr);
    ~CardDropTarget() override;

    // No accept test accepts everything.
    void setAccept(Accept accept) { m_accept = std::move(accept); }
    void setVerbFor(VerbFor verbFor) { m_verbFor = std::move(verbFor); }
    void setOnDrop(Drop drop) { m_drop = std::move(drop); }
    void setOnLeave(std::function<void()> leave) { m_leave = std::move(leave); }
    // Takes `content` as a child filling the target; the old content is hidden and deleted later.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }

    [[nodiscard]] const std::optional<DropHover>& hover() const { return m_hover; }
    [[nodiscard]] bool isAccepting() const { return m_accepting; }
    [[nodiscard]] DropZoneLayer* layer() const;

    // Something the verb depends on changed: the verb is computed again for the last hover at the
    // layer's pointer, after the current event.
    void refreshVerb();

    // Called by the layer as a drag passes.
    bool dragEnter(const Carried& carried);
    void dragMove(const Carried& carried, QPointF global);
    void dragDrop(const Carried& carried, QPointF global);
    void dragLeave();

signals:
    void hoverChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void findLayer();
    [[nodiscard]] std::optional<DropVerb> verbAt(const Carried& carried, QPointF global) const;

    Accept m_accept;
    VerbFor m_verbFor;
    Drop m_drop;
    std::function<void()> m_leave;
    QWidget* m_content = nullptr;
    std::optional<DropHover> m_hover;
    bool m_accepting = false;
    bool m_refreshScheduled = false;
    QPointer<DropZoneLayer> m_layer;
};

}  // namespace tambrel::widgets
