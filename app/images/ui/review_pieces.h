#pragma once

// The small member views of review lists (PluralKit member linking and its like): a round
// avatar of a name, picture address and colour text, and the row one choice of the review takes.

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "graph/member.h"
#include "shell/color.h"

class QLabel;
class QVariantAnimation;

namespace tambrel::images::ui {

class MemberAvatar;

// A circle of `size` with a 1.5-pixel ring in the colour text's PluralKit colour (the look's
// tertiary text colour when it has none); inside, the picture at `avatarUrl` (fetched over http
// or https only, through the bounded picture download with the browser-like headers, cover fit,
// decoded at 36 times the screen's pixel ratio). Without an address, while the picture loads or
// when it fails: the name's first code point upper-cased ("?" for a blank name) in bold in the
// ring colour, on a disc of that colour at 25 %.
class MemberAvatarCircle : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRingWidth = 1.5;
    static constexpr int kDecodeSide = 36;

    MemberAvatarCircle(std::string name, std::string avatarUrl, std::string colorText,
                       int size = 44, QWidget* parent = nullptr);

    [[nodiscard]] shell::Argb ringColor() const;
    [[nodiscard]] QString initial() const;
    // The picture drawn now; null while the fallback is.
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    [[nodiscard]] QSize sizeHint() const override { return QSize(m_size, m_size); }

signals:
    // The look-up of the picture ended (whatever it found).
    void pictureResolved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fetch();

    std::string m_name;
    std::string m_url;
    std::string m_colorText;
    int m_size;
    QImage m_picture;
    bool m_started = false;
};

// The record a review row offers, when there is one.
struct PkReviewRecord {
    std::string name;
    std::string note;
    std::string avatarUrl;
    std::string colorText;
    // The local member the record stands for: its avatar is drawn as every other member list
    // draws it (the stored picture first), not from the address alone.
    std::optional<graph::Member> localMember;
};

// One choice of a review: a radio mark (its tap selects), then an area whose tap opens the
// choice, holding the avatar (the local member's, else a circle of the record or the label), the
// label, the record's note in italics when it has one, the trailing text and a chevron; the whole
// on a rounded box
// that eases between its selected and plain looks over 200 ms.
class PkReviewChoiceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 200;

    PkReviewChoiceRow(QString label, std::optional<PkReviewRecord> record, bool selected,
                      QString trailing, std::function<void()> onSelect,
                      std::function<void()> onOpen, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool selected() const { return m_selected; }
    // How far the box has eased towards the selected look: 0 to 1.
    [[nodiscard]] double selectedness() const { return m_progress; }
    [[nodiscard]] QWidget* radio() const { return m_radio; }
    [[nodiscard]] QWidget* openArea() const { return m_openArea; }
    // The circle of a record or label; null where the local member's avatar is drawn.
    [[nodiscard]] MemberAvatarCircle* avatar() const { return m_avatar; }
    [[nodiscard]] MemberAvatar* memberAvatar() const { return m_memberAvatar; }
    [[nodiscard]] QLabel* labelView() const { return m_label; }
    [[nodiscard]] QLabel* noteView() const { return m_note; }  // null without a note

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    bool m_selected;
    double m_progress;
    QWidget* m_radio = nullptr;
    QWidget* m_openArea = nullptr;
    MemberAvatarCircle* m_avatar = nullptr;
    MemberAvatar* m_memberAvatar = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_trailing = nullptr;
    QVariantAnimation* m_animation = nullptr;
};

}  // namespace tambrel::images::ui
