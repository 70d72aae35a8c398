#pragma once

// The faces of a custom front card. A custom front borrows the picture of one representative
// member (its primary member, else its first) unless it has a picture of its own, and shows how
// many other members it holds in a small count badge. Three layouts, by card size: compact
// (chibi), row (tinyRow, row, list) and large (the tall sizes) with a name plate over the
// picture. UI thread only.

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>
#include <optional>

#include "core/preferences/setting_enums.h"
#include "graph/front_event.h"
#include "graph/member.h"

namespace tambrel::deck::ui {

class CardImageView;

enum class CustomFrontFaceKind { Compact, Row, Large };

struct CustomFrontFaceDef {
    CustomFrontFaceKind kind = CustomFrontFaceKind::Large;
    bool showCount = false;  // row faces: the "N members" line
    bool operator==(const CustomFrontFaceDef&) const = default;
};
[[nodiscard]] CustomFrontFaceDef customFrontFaceDef(CardSize size);

// Whether the face looks up its representative member: not when the custom front has a picture
// address of its own or a stored avatar, nor when it names no member at all.
[[nodiscard]] bool faceBorrowsMember(const graph::CustomFront& cf, bool hasStoredAvatar);

// The member the picture is drawn for: the representative member with the custom front's label
// as its name, or, without one, the custom front itself (its id, label and picture address).
// The label is the custom front's name, or "?" when it has none.
[[nodiscard]] graph::Member faceImageMember(const graph::CustomFront& cf,
                                            const std::optional<graph::Member>& representative);

// The row face's second line: "1 member", "3 members"; empty for a custom front without members.
[[nodiscard]] QString customFrontMemberCountLine(const graph::CustomFront& cf);

// The small round badge with the number of members besides the representative one.
class FusedCountBadge : public QWidget {
    Q_OBJECT
public:
    explicit FusedCountBadge(int count, QWidget* parent = nullptr);
    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] QString text() const { return QString::number(m_count); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count;
};

// The name (and symbol) over the bottom of a large face: white, with a one-pixel black outline
// of four hard shadows.
class CustomFrontNamePlate : public QWidget {
    Q_OBJECT
public:
    CustomFrontNamePlate(QString name, QString symbol, QWidget* parent = nullptr);
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    // The height the plate needs at a width.
    [[nodiscard]] int plateHeight(int width) const;
    // The font the name is drawn in.
    [[nodiscard]] QFont nameFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QString m_symbol;
};

// One face of a custom front at a size, in the card's colour. The representative member (when
// the face borrows one) is given by the card, which follows it.
class CustomFrontFace : public QWidget {
    Q_OBJECT
public:
    CustomFrontFace(graph::CustomFront cf, CardSize size, QColor color,
                    std::optional<graph::Member> representative, QWidget* parent = nullptr);

    [[nodiscard]] const CustomFrontFaceDef& def() const { return m_def; }
    [[nodiscard]] FusedCountBadge* badge() const { return m_badge; }
    [[nodiscard]] CustomFrontNamePlate* namePlate() const { return m_plate; }
    [[nodiscard]] CardImageView* image() const { return m_image; }
    [[nodiscard]] const QString& label() const { return m_label; }
    // The row face's count line as shown (empty when none).
    [[nodiscard]] const QString& countLine() const { return m_countLine; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    graph::CustomFront m_cf;
    CustomFrontFaceDef m_def;
    QColor m_color;
    QString m_label;
    QString m_countLine;
    CardImageView* m_image = nullptr;
    FusedCountBadge* m_badge = nullptr;
    CustomFrontNamePlate* m_plate = nullptr;
};

}  // namespace tambrel::deck::ui
