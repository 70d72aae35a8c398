#pragma once

#include <QtCore/QHash>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/card_mask_image.h"
#include "graph/member.h"
#include "widgets/emoji_aware_text.h"

class QPainter;

namespace tambrel::deck::ui {

// Which face a card size shows, and what it includes.
enum class CardFaceKind { Tall, Row, Chibi, Editor };
struct CardFaceDef {
    CardFaceKind kind = CardFaceKind::Tall;
    bool portrait = false;  // tall faces: the tall picture (every size but square)
    bool details = false;   // row faces: pronouns and tags
    bool tags = true;       // the face shows the card's tags at all
    bool operator==(const CardFaceDef&) const = default;
};
[[nodiscard]] CardFaceDef cardFaceDef(CardSize size);

// The layout of a tall face's name band at the available width `width`.
struct InfoBandMetrics {
    bool large = false;  // wider than 140
    double nameSize = 12;
    double pronounSize = 9;
    double inset = 8;  // left, right and bottom
    int tagAllowance = 0;
    double tagItemWidth = 76;
    double starSize = 9;
    bool operator==(const InfoBandMetrics&) const = default;
};
// `tagDisplayLimit` is the viewed system's limit on tags shown per card.
[[nodiscard]] InfoBandMetrics infoBandMetrics(double width, int tagDisplayLimit);

// The letter of the initials face: the first code point of the trimmed name in upper case, "?"
// when the trimmed name is empty.
[[nodiscard]] QString cardInitial(const std::string& name);
// The outlines of the initials faces draw, by font and letter: each read from the font once and
// filled again from here. One set serves every face (applicationLetterOutlines), as the fonts
// they come from serve the whole application; that also keeps two faces of one member alike, as
// the toolkit hands the same letter back a fraction of a pixel apart once its glyph cache holds
// it. Bounded; UI thread only.
class LetterOutlines {
public:
    static constexpr qsizetype kMaxKept = 512;
    // The outline of `letter` in `font` at the baseline origin, as text drawing fills it.
    [[nodiscard]] QPainterPath outline(const QFont& font, const QString& letter);
    [[nodiscard]] qsizetype size() const { return m_outlines.size(); }

private:
    QHash<QString, QPainterPath> m_outlines;
};

// The letter outlines every face draws from, owned by the application object and made with the
// first face that asks. Requires: the application object exists.
[[nodiscard]] LetterOutlines& applicationLetterOutlines();

// The picture fallback of members without a generated character: a 25 % fill of the colour over
// `rect` and the initial in `ink`, weight 700, scaled down to fit inside a 12 inset of
// `letterArea` (the part of `rect` the face's text leaves free). The letter's outline is read
// through `outlines`.
void paintCardInitialsFace(QPainter& painter, const QRectF& rect, const QRectF& letterArea,
                           const std::string& name, const QColor& color, const QColor& ink,
                           LetterOutlines& outlines);
// The colour of the initial of a card in `color` on a card surface `surface`: the colour itself
// when it stands out at 3:1 (a large letter) from the 25 % fill of the colour over the surface,
// else the colour made darker (on light fills) or lighter (on dark ones) until it does.
[[nodiscard]] QColor cardInitialInk(const QColor& color, const QColor& surface);

// The inputs every face is built from.
struct CardFaceInputs {
    graph::Member member;
    std::vector<graph::TagRecord> tags;
    QColor color;
    bool fronting = false;
    int tagDisplayLimit = 1;
    // The radius of the card's corners, which the face's picture and stripe are cut to where
    // they reach them; 0: the face is not cut (its holder cuts it, or nothing does).
    double cornerRadius = 0;
};

// A short text of a card (names and pronouns): the shared emoji-aware label, so the emoji of a
// name keep their colours and never take the outline drawn for text over a picture.
using CardText = widgets::EmojiAwareText;

// Where a card's picture comes from, in the order it is tried: the member's stored picture of
// the card's role (the tall picture of portrait cards, else the avatar), the card-art address
// (portrait cards), the stored avatar (portrait cards), the profile or avatar address; the
// fallback (the initial, or a generated character's art) when none gives a picture.
enum class CardPictureSource { Stored, CardArt, StoredAvatar, Remote, Fallback };

// The width card pictures are decoded at: the view's width in device pixels rounded up to a
// multiple of 64, from 128 to 2048; a width that is not finite counts as 512.
[[nodiscard]] int cardCacheWidth(double width, double devicePixelRatio);

// A stored or fetched card picture decoded with its aspect kept and its longer side at most
// `maxSide`; null when the bytes do not decode or announce more than 8192 pixels a side. Safe on a
// worker.
[[nodiscard]] QImage decodeCardPicture(const std::string& bytes, int maxSide);
// The part of a picture of `picture` that covers `target`: as large as fits, centred
// horizontally, its top at 0.45 of the spare height (faces sit in the upper half).
[[nodiscard]] QRectF cardPictureCrop(QSizeF picture, QSizeF target);

// The bottom fade and edge vignette card faces and profile pictures lay over their picture.
inline constexpr double kCardFadeDepth = 0.45;
inline constexpr double kCardVignette = 0.65;

// The picture of a card: the member's picture from the viewed system's store or its addresses,
// else its initial in its colour, or for a member based on a generated character that
// character's art, drawn to fill the widget (an oval for chibi cards). It follows the store of
// the container above it. UI thread only.
class CardImageView : public QWidget {
    Q_OBJECT
public:
    // `stripe`: a 2.5 wide band of the colour down the left edge (tall faces). `cardRole`: the
    // tall picture of portrait cards, else the avatar.
    CardImageView(graph::Member member, QColor color, bool oval, bool stripe, bool cardRole = false,
                  QWidget* parent = nullptr);
    ~CardImageView() override;
    [[nodiscard]] bool showsInitials() const;
    [[nodiscard]] CardPictureSource shown() const { return m_shown; }
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    // What the picture is cut to besides its own oval: a mask outline at the view's size or a
    // mask picture stretched to it (none: nothing).
    void setClip(CardClip clip);
    [[nodiscard]] const CardClip& clip() const { return m_clip; }
    // The outline of the card the view lies on, in the view's coordinates (none: uncut).
    void setCardOutline(std::optional<QPainterPath> outline);
    [[nodiscard]] const std::optional<QPainterPath>& cardOutline() const { return m_cardOutline; }
    // The part of the view the initial is fitted into, in the view's coordinates: above the
    // name and the rest of the text a face lays over its picture (none: the whole view).
    void setLetterArea(std::optional<QRectF> area);
    [[nodiscard]] QRectF letterArea() const;
    // The shading over the picture: the share of the height the bottom fade covers and the
    // opacity of the edge vignette (0 leaves either out). Cards and profile pictures take 0.45
    // and 0.65.
    void setShading(double fadeDepth, double vignette);
    [[nodiscard]] double fadeDepth() const { return m_fadeDepth; }
    [[nodiscard]] double vignette() const { return m_vignette; }

signals:
    // A look-up of the sources finished (whatever it found).
    void pictureResolved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void resolve();
    void setPicture(QImage picture, CardPictureSource source);
    // The face uncut, its fill, art and stripe in `color`, its initial in `ink`, and its shading
    // unless `shade` is false.
    void paintUncut(QPainter& p, const QColor& color, const QColor& ink, bool shade = true);
    // The shading over a picture of `size` at `dpr` (null when the view is not shaded).
    [[nodiscard]] QImage shadingPicture(QSizeF size, qreal dpr) const;
    // What paintUncut draws, for sharing the cut picture; empty for the fallback art.
    [[nodiscard]] QByteArray drawingKey(const void* art, const QColor& ink) const;
    [[nodiscard]] bool shaded() const;

    graph::Member m_member;
    QColor m_color;
    bool m_oval;
    bool m_stripe;
    bool m_cardRole;
    bool m_bound = false;
    uint64_t m_generation = 0;
    QImage m_picture;
    CardPictureSource m_shown = CardPictureSource::Fallback;
    CardClip m_clip;
    std::optional<QPainterPath> m_cardOutline;
    std::optional<QRectF> m_letterArea;
    const void* m_paintedArt = nullptr;  // the fallback art the layer was drawn with
    CutLayer m_layer;
    double m_fadeDepth = kCardFadeDepth;
    double m_vignette = kCardVignette;
};

// The rarity a member's card shows: the one its record carries, else, for a member generated
// from a catalogue character, that character's (the special entry is mythic); none otherwise.
[[nodiscard]] std::optional<graph::Rarity> rarityForCard(const graph::Member& member);

// The base of the four faces: a widget that lays out its parts by hand as it is resized, so the
// card can clip and mask it as one.
class CardFace : public QWidget {
    Q_OBJECT
public:
    CardFace(CardFaceDef def, CardFaceInputs inputs, QWidget* parent);
    ~CardFace() override;
    [[nodiscard]] const CardFaceDef& def() const { return m_def; }
    [[nodiscard]] const CardFaceInputs& inputs() const { return m_in; }
    // The fronting marker, when the face has one.
    [[nodiscard]] QWidget* frontingMarker() const { return m_marker; }
    [[nodiscard]] QWidget* picture() const { return m_picture; }
    [[nodiscard]] CardText* nameText() const { return m_name; }
    [[nodiscard]] CardText* pronounText() const { return m_pronouns; }
    [[nodiscard]] QWidget* rarityStars() const { return m_stars; }
    // The sparkles over the picture of a rare generated character's card, when it has them.
    [[nodiscard]] QWidget* raritySparkles() const { return m_sparkles; }
    // The tags shown (within the allowance), in order.
    [[nodiscard]] std::vector<std::string> shownTagLabels() const;
    // The picture of a custom mask (tall faces with the custom mask); null: unmasked.
    void setMaskPicture(MaskPicture picture);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildTall();
    void buildRow();
    void buildChibi();
    void buildEditor();
    void layoutTall();
    void layoutRow();
    void setTagStrip(int limit, double itemWidth, int lines);
    void addRarity(double starGap);

    CardFaceDef m_def;
    CardFaceInputs m_in;
    QWidget* m_picture = nullptr;
    QWidget* m_marker = nullptr;
    QWidget* m_stars = nullptr;
    QWidget* m_sparkles = nullptr;
    CardText* m_name = nullptr;
    CardText* m_pronouns = nullptr;
    QWidget* m_tagStrip = nullptr;
    std::vector<std::string> m_shownTags;
    int m_tagLimit = -1;
    CutLayer m_stripe;  // row faces: the stripe, cut to the card's corners
};

// The face for `size`: editor for editor; a tall face for square, portrait and portraitLarge
// (portrait unless square); a row face for tinyRow, row (with details) and list (with details,
// without tags); a chibi face for chibi.
[[nodiscard]] CardFace* memberCardFace(CardSize size, CardFaceInputs inputs, QWidget* parent);

}  // namespace tambrel::deck::ui
