#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "shell/color.h"

class QLabel;

namespace tambrel::members::ui {

// A picture that is pressed to change it: the picture cropped to fill the button (a circle for
// a round one), or a plain area with a pencil while there is none.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    PictureButton(QSize size, bool round, QWidget* parent = nullptr);

    // Shows the picture of these bytes; empty or undecodable bytes show the plain area.
    void setPicture(const QByteArray& bytes);
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    [[nodiscard]] QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    bool m_round;
    QPixmap m_picture;
};

// The head of the system profile editor: the banner with the round avatar over its lower left
// corner, each pressed to pick a new picture, then the name in the accent colour and the
// pronouns, each only while not empty.
class SystemProfileHeader : public QWidget {
    Q_OBJECT
public:
    explicit SystemProfileHeader(QWidget* parent = nullptr);

    void setPictures(const QByteArray& banner, const QByteArray& avatar);
    void setTexts(const QString& name, const QString& pronouns, shell::Argb nameColor);

    [[nodiscard]] PictureButton* bannerButton() const { return m_banner; }
    [[nodiscard]] PictureButton* avatarButton() const { return m_avatar; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* pronounsLabel() const { return m_pronouns; }

signals:
    void bannerPickRequested();
    void avatarPickRequested();

private:
    PictureButton* m_banner;
    PictureButton* m_avatar;
    QLabel* m_name;
    QLabel* m_pronouns;
};

}  // namespace tambrel::members::ui
