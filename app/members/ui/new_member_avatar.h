#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>

namespace tambrel::members::ui {

// The 100 x 100 picture at the top of a new member's editor: the picture at the avatar link
// once it has loaded, cover-fitted in a circle; the person badge while there is no link, while
// it loads and when it cannot be shown.
class NewMemberAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 100;
    explicit NewMemberAvatar(QWidget* parent = nullptr);

    // Loads the trimmed link (none when empty); an older load that finishes later is dropped.
    void setLink(const QString& link);
    [[nodiscard]] bool showsPicture() const { return !m_picture.isNull(); }
    [[nodiscard]] QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_link;
    QImage m_picture;
    uint64_t m_generation = 0;
};

}  // namespace tambrel::members::ui
