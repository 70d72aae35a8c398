#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "shell/color.h"

class QLabel;
class QToolButton;

namespace tambrel::members::ui {

// A picture cropped to fill its rectangle (rounded corners) or its circle, or a plain area
// while there is none.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    // Shows the picture of these bytes; empty or undecodable bytes show the plain area.
    void setPicture(const QByteArray& bytes);
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    // Keeps `corner` (a child) in the top right corner.
    void setCornerWidget(QWidget* corner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap m_picture;
    QWidget* m_corner = nullptr;
};

// A round picture that is pressed to change it; a pencil stands in while there is none.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    PictureButton(int side, QWidget* parent = nullptr);

    void setPicture(const QByteArray& bytes);
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    [[nodiscard]] QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_side;
    QPixmap m_picture;
};

// The head of the system profile editor: the banner (its pencil button picks a new one) with
// the round avatar over its lower left corner (pressed to pick a new one), then the name in the
// accent colour and the pronouns, each only while not empty.
class SystemProfileHeader : public QWidget {
    Q_OBJECT
public:
    explicit SystemProfileHeader(QWidget* parent = nullptr);

    void setPictures(const QByteArray& banner, const QByteArray& avatar);
    // The name takes `nameColor` when it reads well on the background, else the primary text
    // colour; chosen again when the look changes.
    void setTexts(const QString& name, const QString& pronouns, shell::Argb nameColor);

    [[nodiscard]] PictureView* banner() const { return m_banner; }
    [[nodiscard]] QToolButton* bannerButton() const { return m_bannerButton; }
    [[nodiscard]] PictureButton* avatarButton() const { return m_avatar; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* pronounsLabel() const { return m_pronouns; }

signals:
    void bannerPickRequested();
    void avatarPickRequested();

private:
    void restyle();
    void colorName();

    shell::Argb m_nameColor = 0;
    PictureView* m_banner;
    QToolButton* m_bannerButton;
    PictureButton* m_avatar;
    QLabel* m_name;
    QLabel* m_pronouns;
};

}  // namespace tambrel::members::ui
