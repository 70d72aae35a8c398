#pragma once

// How tags are drawn everywhere: one tag's chip, a member's tags as a strip that folds away what
// does not fit behind a "+N" badge, and a tag's ancestors as a chain of links. None of them
// writes: they report taps to their callers.

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/tag_record.h"
#include "tags/ui/tag_chip_metrics.h"

class QPushButton;

namespace tambrel::fronts::ui {
class ChipFlowLayout;
}

namespace tambrel::tags::ui {

// The name of the service an imported tag came from: "PluralKit", "SimplyPlural", "Florality",
// "Ampersand", and "import" for any other source.
[[nodiscard]] QString importSourceName(std::string_view source);

// The chip's one accessible label: "Tag " + label, and ", imported from " + the source's name
// for an imported tag.
[[nodiscard]] QString tagChipAccessibleName(const graph::TagRecord& tag);

// One tag: its symbol, its label in one line (cut with an ellipsis at `labelWidth` when given)
// and a download mark for an imported tag, on a rounded box in the tag's colours for the
// current look. Sizes follow the window's width (tagChipScale). A chip with a tap action is a
// focusable button; a tap anywhere on it runs the action.
class TagChip : public QWidget {
    Q_OBJECT
public:
    TagChip(graph::TagRecord tag, bool compact, std::optional<double> labelWidth = std::nullopt,
            std::function<void()> onTap = {}, QWidget* parent = nullptr);

    [[nodiscard]] const graph::TagRecord& tag() const { return m_tag; }
    [[nodiscard]] bool isButton() const { return static_cast<bool>(m_onTap); }
    [[nodiscard]] const TagChipMetrics& metrics() const { return m_metrics; }
    // The label as drawn (cut to the label width).
    [[nodiscard]] QString shownLabel() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setScaleFrom(double windowWidth);
    [[nodiscard]] QFont chipFont() const;

    graph::TagRecord m_tag;
    bool m_compact;
    std::optional<double> m_labelWidth;
    std::function<void()> m_onTap;
    double m_windowWidth = 0;
    TagChipMetrics m_metrics;
};

struct TagStripSettings {
    int limit = 0;
    bool compact = false;
    std::optional<double> labelWidth = std::nullopt;
    bool collapsible = true;
    int layout = 0;  // 1: one row; anything else wraps
    std::function<void(const graph::TagRecord&)> onTap = {};
};

// What a strip shows for `count` tags: how many chips, the number on the "+N" badge (0: no
// badge), whether "less" shows, and whether it wraps. In the one-row layout `chipWidths` are
// the estimated widths of the visible tags, `badgeWidth` that of the badge and `available` the
// row's width (none: unbounded).
struct TagStripPlan {
    int chips = 0;
    int badge = 0;
    bool less = false;
    bool wrap = true;
    bool operator==(const TagStripPlan&) const = default;
};
[[nodiscard]] TagStripPlan planTagStrip(int count, const TagStripSettings& settings, bool expanded,
                                        const std::vector<double>& chipWidths, double badgeWidth,
                                        double spacing, std::optional<double> available);

// A list of tags as chips that honours a display limit: the badge "+N" opens every tag and
// "less" folds them again. Empty for no tags. Its only state is whether it is open.
class TagChipStrip : public QWidget {
    Q_OBJECT
public:
    TagChipStrip(std::vector<graph::TagRecord> tags, TagStripSettings settings,
                 QWidget* parent = nullptr);

    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] std::vector<TagChip*> chips() const;
    [[nodiscard]] QPushButton* badge() const { return m_badge; }  // null when not shown
    [[nodiscard]] QPushButton* lessButton() const { return m_less; }  // null when not shown
    [[nodiscard]] const TagStripPlan& plan() const { return m_plan; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] TagStripPlan planFor(std::optional<double> width) const;
    [[nodiscard]] double estimateChipWidth(const graph::TagRecord& tag) const;
    [[nodiscard]] double badgeWidth() const;

    std::vector<graph::TagRecord> m_tags;
    TagStripSettings m_settings;
    bool m_expanded = false;
    TagStripPlan m_plan;
    QWidget* m_body = nullptr;
    QPushButton* m_badge = nullptr;
    QPushButton* m_less = nullptr;
};

// The ancestors of a tag, root first, each a compact chip that opens its own page
// ("/tag/<id>"), each followed by a chevron; wraps.
class TagPath : public QWidget {
    Q_OBJECT
public:
    explicit TagPath(const std::vector<graph::TagRecord>& ancestors, QWidget* parent = nullptr);
    [[nodiscard]] std::vector<TagChip*> chips() const;
};

// Pushes "/tag/<id>" on the router of the page `context` sits on.
void openTagPage(const QWidget* context, const std::string& tagId);

}  // namespace tambrel::tags::ui
