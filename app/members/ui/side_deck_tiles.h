#pragma once

// The member tiles of the side deck's strip that belong to the members room: a member with field
// conflicts (glowing, opens its resolver), the header button that rejects every listed conflict,
// and a member template (used with a tap). The side deck builds them and hands them their
// callbacks.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "graph/member.h"
#include "members/conflict_review.h"

class QLabel;
class QVariantAnimation;
class QGraphicsDropShadowEffect;

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class LabeledTapSurface;
}

namespace tambrel::images::ui {
class MemberAvatar;
}

namespace tambrel::members::ui {

// A small turning arc in the accent colour, drawn while something runs.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_angle = 0;
};

// The glow of a conflict tile at eased animation value x in [0, 1].
struct ConflictGlow {
    double borderOpacity;
    double shadowOpacity;
    double blurRadius;
};
[[nodiscard]] ConflictGlow conflictGlowAt(double x);

// One member with conflicts: the sources badge (and "Archived" for an archived member), the
// avatar, the shown name and the count line; the whole tile runs `onTap`. Its border and shadow
// pulse in the accent colour, 1.1 s each way, for as long as the tile lives.
class FieldConflictTile : public QWidget {
    Q_OBJECT
public:
    FieldConflictTile(ConflictMemberEntry entry, std::function<void()> onTap,
                      QWidget* parent = nullptr);

    // "1 field differ", "3 fields · Other system".
    [[nodiscard]] static QString countLine(const ConflictMemberEntry& entry);

    [[nodiscard]] widgets::LabeledTapSurface* surface() const { return m_surface; }
    [[nodiscard]] QLabel* badge() const { return m_badge; }
    [[nodiscard]] QLabel* archivedMark() const { return m_archived; }  // null unless archived
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* countLabel() const { return m_count; }
    [[nodiscard]] QVariantAnimation* glow() const { return m_glow; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyGlow(double x);

    widgets::LabeledTapSurface* m_surface = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_archived = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_count = nullptr;
    QVariantAnimation* m_glow = nullptr;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
    double m_borderOpacity = 0.35;
};

// The side deck header's "Reject all conflicts": after a confirmation, rejects every conflict of
// the listed members in their own systems (rejectAllConflicts). While that runs it shows a
// spinner and takes no taps. A failure is shown in the snack bar; the rejections made stay.
//
// Requires: `container` outlives the button. UI thread only.
class RejectAllConflictsButton : public QWidget {
    Q_OBJECT
public:
    RejectAllConflictsButton(state::Container& container, std::vector<ConflictMemberEntry> entries,
                             QWidget* parent = nullptr);

    // "This keeps your current values for N conflicting field(s) across M member(s). ..."
    [[nodiscard]] static QString confirmationText(const std::vector<ConflictMemberEntry>& entries);

    [[nodiscard]] QToolButton* button() const { return m_button; }
    [[nodiscard]] bool isBusy() const { return m_busy; }

signals:
    // The rejections ran (all of them, or up to a failure).
    void finished();

private:
    void confirm();
    void run();
    void setBusy(bool busy);

    state::Container* m_container;
    std::vector<ConflictMemberEntry> m_entries;
    QToolButton* m_button;
    BusySpinner* m_spinner;
    bool m_busy = false;
};

// A member template: the "TEMPLATE" badge with "Template actions", the avatar (a spinner while
// applying), the shown name on two lines at most, and "Tap to use" or "Applying…". A tap while
// idle runs `use` and takes no further taps until it completes; the actions button works in
// both states.
class MemberTemplateTile : public QWidget {
    Q_OBJECT
public:
    MemberTemplateTile(graph::Member member, std::function<QCoro::Task<void>()> use,
                       std::function<void()> actions, QWidget* parent = nullptr);

    [[nodiscard]] bool isApplying() const { return m_applying; }
    [[nodiscard]] widgets::LabeledTapSurface* surface() const { return m_surface; }
    [[nodiscard]] QToolButton* actionsButton() const { return m_actions; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* hintLabel() const { return m_hint; }
    [[nodiscard]] QLabel* badgeLabel() const { return m_badge; }
    [[nodiscard]] images::ui::MemberAvatar* avatar() const { return m_avatar; }
    [[nodiscard]] BusySpinner* spinner() const { return m_spinner; }

signals:
    void applyingChanged(bool applying);

private:
    void tapped();
    void setApplying(bool applying);
    void applyBadgeLook();

    std::function<QCoro::Task<void>()> m_use;
    bool m_applying = false;
    widgets::LabeledTapSurface* m_surface = nullptr;
    QToolButton* m_actions = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_badge = nullptr;
    images::ui::MemberAvatar* m_avatar = nullptr;
    BusySpinner* m_spinner = nullptr;
};

}  // namespace tambrel::members::ui
