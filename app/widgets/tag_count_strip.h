#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace tambrel::widgets {

// The chips of a tag's counts, in order: "DIRECT" always, "SUBTREE" only when the subtree holds
// more than the tag itself, "CHILD TAGS" and "ARCHIVED" only when not 0.
struct TagCount {
    QString label;
    int64_t value = 0;
    bool operator==(const TagCount&) const = default;
};
[[nodiscard]] std::vector<TagCount> tagCounts(int64_t direct, int64_t subtree, int64_t childTags,
                                              int64_t archived);

// One count: the value in bold at 14, then the label at 11, on a rounded box.
class TagCountChip : public QWidget {
    Q_OBJECT
public:
    TagCountChip(const QString& label, const QString& value, QWidget* parent = nullptr);
    [[nodiscard]] QString label() const { return m_label->text(); }
    [[nodiscard]] QString value() const { return m_value->text(); }

private:
    QLabel* m_value;
    QLabel* m_label;
};

// The counter strip of the tag detail screen: the chips of tagCounts, wrapping onto further
// rows with 8 between chips both ways.
class TagCountStrip : public QWidget {
    Q_OBJECT
public:
    TagCountStrip(int64_t direct, int64_t subtree, int64_t childTags, int64_t archived,
                  QWidget* parent = nullptr);
    [[nodiscard]] std::vector<TagCountChip*> chips() const;
};

// A section's label: small semi-bold capitals spaced apart, named to screen readers as a
// heading.
class SectionLabel : public QLabel {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace tambrel::widgets
