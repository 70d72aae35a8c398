/*
 * Turns a tag's four counts into a row of chips that wraps to the width it gets. tagCounts decides
 * which counts are shown and in what order, the strip makes a chip from each, and a private layout
 * places them. That layout runs one placement routine for both measuring and arranging, so the
 * height it reports matches the rows it makes. The counts are read once, in the strip's
 * constructor; new numbers need a new strip.
 */
#include "widgets/tag_count_strip.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLayout>
#include <memory>

#include "shell/theme_data.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr int kSpacing = 8;

// Lays its items out left to right and starts a new row where the next one would not fit.
class WrapLayout final : public QLayout {
public:
    explicit WrapLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // The layout owns its items, and QLayout does not free them for a subclass. takeAt returns
    // null once the list is empty, which ends the loop. The chips themselves belong to their
    // parent widget.
    ~WrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.push_back(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int i) const override {
        return i >= 0 && i < count() ? m_items[static_cast<size_t>(i)] : nullptr;
    }
    QLayoutItem* takeAt(int i) override {
        if (i < 0 || i >= count()) return nullptr;
        QLayoutItem* item = m_items[static_cast<size_t>(i)];
        m_items.erase(m_items.begin() + i);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of place: it measures the rows without moving an item.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The size of the largest single item, so the strip can shrink until one chip fills a row. The
    // height of several rows comes from heightForWidth instead.
    QSize minimumSize() const override {
        QSize size;
        for (const auto* item : m_items) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Returns the height used and moves the items only when apply is set. With width 100 and items
    // 40, 45 and 30 wide, the second starts at 48 and ends at 93, so it fits; the third would
    // start at 101 and wraps to x 0.
    int place(const QRect& rect, bool apply) const {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (auto* item : m_items) {
            const QSize hint = item->sizeHint();
            // QRect::right() is one less than x plus width, hence the + 1. The first test keeps an
            // item wider than the whole row from leaving an empty row before it.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + kSpacing;
                rowHeight = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + kSpacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    std::vector<QLayoutItem*> m_items;
};

}  // namespace

std::vector<TagCount> tagCounts(int64_t direct, int64_t subtree, int64_t childTags,
                                int64_t archived) {
    const auto word = [](const char* label) {
        return QCoreApplication::translate("tambrel::widgets::TagCountStrip", label);
    };
    std::vector<TagCount> out{{word("DIRECT"), direct}};
    // Equal numbers mean that the subtree adds nothing to the direct count: 5 and 5 give one chip,
    // 5 and 8 give two.
    if (subtree > direct) out.push_back({word("SUBTREE"), subtree});
    if (childTags > 0) out.push_back({word("CHILD TAGS"), childTags});
    if (archived > 0) out.push_back({word("ARCHIVED"), archived});
    return out;
}

TagCountChip::TagCountChip(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), m_value(new QLabel(value, this)), m_label(new QLabel(label, this)) {
    setObjectName(QStringLiteral("tagCountChip"));
    // Without this attribute a plain QWidget subclass does not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setSurfaceRole(this, SurfaceRole::Raised);
    setStyleSheet(QStringLiteral("#tagCountChip { border-radius: 10px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(6);
    setTextStyle(m_value, shell::TextRole::BodyMedium, 14, 700);
    setTextRole(m_value, TextColorRole::Primary);
    setTextStyle(m_label, shell::TextRole::LabelSmall, 11);
    setTextRole(m_label, TextColorRole::Tertiary);
    layout->addWidget(m_value);
    layout->addWidget(m_label);
    setAccessibleName(label + QLatin1Char(' ') + value);
}

TagCountStrip::TagCountStrip(int64_t direct, int64_t subtree, int64_t childTags, int64_t archived,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tagCountStrip"));
    auto* layout = new WrapLayout(this);
    for (const auto& count : tagCounts(direct, subtree, childTags, archived))
        layout->addWidget(new TagCountChip(count.label, QString::number(count.value), this));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

std::vector<TagCountChip*> TagCountStrip::chips() const {
    std::vector<TagCountChip*> out;
    // Children come back in the order they were added, which is the order of tagCounts.
    for (auto* chip : findChildren<TagCountChip*>(QString(), Qt::FindDirectChildrenOnly))
        out.push_back(chip);
    return out;
}

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("sectionLabel"));
    setTextStyle(this, shell::TextRole::LabelSmall, 11, 600, 2);
    setTextRole(this, TextColorRole::Tertiary);
    setAccessibleName(text);
    setAccessibleDescription(tr("Heading"));
}

}  // namespace tambrel::widgets
