#pragma once

// Small pieces that show one front event: the detail page's header row, its block of times, the
// section label, the editor's time field row, the member page's event row, the detail page's
// back button and member rows.

#include <QtWidgets/QWidget>
#include <functional>

#include "graph/front_event.h"
#include "graph/member.h"
#include "shell/color.h"

class QLabel;

namespace tambrel {
struct Terminology;
}

namespace tambrel::widgets {
class LabeledTapSurface;
}

namespace tambrel::fronts::ui {

// The small letter-spaced heading of a block: 11 px, semibold, muted.
[[nodiscard]] QLabel* frontSectionLabel(const QString& text, QWidget* parent = nullptr);

// A dot (live: the live colour with a glow; else the event's colour), "LIVE" or "PAST", and a
// bordered chip with the front word in capitals, "CO-" before it for two or more members.
class FrontEventHeaderRow : public QWidget {
    Q_OBJECT
public:
    FrontEventHeaderRow(const graph::FrontEvent& event, const Terminology& words, shell::Argb color,
                        QWidget* parent = nullptr);
    [[nodiscard]] QLabel* stateLabel() const { return m_state; }
    [[nodiscard]] QLabel* chip() const { return m_chip; }

private:
    QLabel* m_state;
    QLabel* m_chip;
};

// "STARTED", "ENDED" (or "ENDS" while live, with ", ongoing, " for no end) and "DURATION", each
// over its value. The duration of an open event is measured to `now`.
class FrontEventTimesBlock : public QWidget {
    Q_OBJECT
public:
    FrontEventTimesBlock(const graph::FrontEvent& event, graph::Instant now,
                         QWidget* parent = nullptr);
    [[nodiscard]] QLabel* endLabel() const { return m_endLabel; }
    [[nodiscard]] QLabel* endValue() const { return m_endValue; }
    [[nodiscard]] QLabel* duration() const { return m_duration; }

private:
    QLabel* m_endLabel;
    QLabel* m_endValue;
    QLabel* m_duration;
};

// One time of the editor: a bordered box with the label, the value and an optional trailing
// control, tapped to pick the time. Highlighted values take the live colour; a value before the
// start takes the danger colour, on the border too, and says so in the spoken label.
class FrontTimeFieldRow : public QWidget {
    Q_OBJECT
public:
    FrontTimeFieldRow(const QString& label, std::function<void()> onTap,
                      QWidget* trailing = nullptr, QWidget* parent = nullptr);
    void setValue(const QString& value, bool highlighted, bool beforeStart);
    [[nodiscard]] QLabel* value() const { return m_value; }
    [[nodiscard]] widgets::LabeledTapSurface* surface() const { return m_surface; }
    [[nodiscard]] bool beforeStart() const { return m_beforeStart; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lays the trailing control over its slot in the box.
    void placeTrailing();

    QString m_label;
    QWidget* m_box;
    // The trailing control lies over the tap surface, not in it: the surface takes every press
    // made on what it holds, so a button inside it could never be pressed.
    QWidget* m_trailing = nullptr;
    QWidget* m_trailingSlot = nullptr;
    QLabel* m_value;
    widgets::LabeledTapSurface* m_surface;
    bool m_beforeStart = false;
    bool m_highlighted = false;
};

// The member page's row of one event: a dot (accent when live, else the member's colour), the
// start as "Mar 9 · 9:05 am", below it the status in italics or "co-front", and at the right a
// short duration and "now" while live.
class MemberFrontEventRow : public QWidget {
    Q_OBJECT
public:
    MemberFrontEventRow(const graph::FrontEvent& event, shell::Argb memberColor, graph::Instant now,
                        QWidget* parent = nullptr);
    [[nodiscard]] QLabel* when() const { return m_when; }
    [[nodiscard]] QLabel* duration() const { return m_duration; }
    // Shows the duration to `now` again (the live row's tick).
    void retime(graph::Instant now);

private:
    graph::FrontEvent m_event;
    QLabel* m_when;
    QLabel* m_duration;
};

// A member of the detail page: a bar in its colour, its avatar, its name and pronouns, and a
// chevron; a tap opens "/member/" + id.
[[nodiscard]] QWidget* memberLinkRow(const graph::Member& member, QWidget* parent);

}  // namespace tambrel::fronts::ui
