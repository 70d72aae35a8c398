#pragma once

#include <QtWidgets/QLayout>
#include <vector>

namespace tambrel::journal::ui {

// Lays its widgets out in lines, left to right, starting a new line when the next one does not
// fit; each line is centred when asked. Its height follows its width.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent, int spacing = 8, bool centred = false);
    ~WrapLayout() override;

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override { return static_cast<int>(m_items.size()); }
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;
    std::vector<QLayoutItem*> m_items;
    int m_spacing;
    bool m_centred;
};

}  // namespace tambrel::journal::ui
