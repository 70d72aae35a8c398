#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"
#include "images/image_asset.h"
#include "shell/color.h"

class QPainter;
class QGraphicsDropShadowEffect;

namespace tambrel::shell {
struct ThemeLook;
}

namespace tambrel::images {
class RemoteImageCache;
}

namespace tambrel::images::ui {

// ---- Decisions ------------------------------------------------------------------------------

// The member's display colour: its own colour when it has one set, else its first tag's, else
// its stored colour value.
[[nodiscard]] shell::Argb avatarDisplayColor(const graph::Member& member);

// The ring and glow around an avatar. Emphasis (the member is fronting, selected) draws a
// thicker ring in the look's live colour and a stronger glow.
struct AvatarFrame {
    shell::Argb ringColor = 0;
    double ringWidth = 0;
    double glowOpacity = 0;
    double glowBlur = 0;
    bool operator==(const AvatarFrame&) const = default;
};
[[nodiscard]] AvatarFrame avatarFrame(const graph::Member& member, bool emphasised,
                                      std::optional<double> ringWidth,
                                      std::optional<shell::Argb> ringColor,
                                      const shell::ThemeLook& look);

// The soft glow an avatar of `diameter` casts in `frame`'s colour, as the avatar's own glow
// draws it: a picture `avatarGlowMargin(frame)` wider on every side than the avatar, to be drawn
// with its centre on the avatar's centre.
[[nodiscard]] QImage avatarGlow(const AvatarFrame& frame, double diameter, qreal dpr = 1.0);
[[nodiscard]] int avatarGlowMargin(const AvatarFrame& frame);

// The decoded picture's width and height: the size in physical pixels, truncated.
[[nodiscard]] int avatarPixelSize(double size, double devicePixelRatio);

// The profile avatar URL when set, else the avatar URL; none when neither is.
[[nodiscard]] std::optional<std::string> avatarRemoteUrl(const graph::Member& member);

// The member's stored avatar among a store's records: the first primary avatar it owns.
[[nodiscard]] std::optional<ImageAsset> storedAvatarOf(const std::vector<ImageAsset>& assets,
                                                       std::string_view memberId);

// Where the picture comes from first. A stored avatar wins unless the member has a profile
// avatar URL; without a stored one the remote picture, and without an address the fallback.
enum class AvatarSource { Stored, Remote, Fallback };
[[nodiscard]] AvatarSource firstAvatarSource(const graph::Member& member,
                                             const std::optional<ImageAsset>& stored);

// The character pictures a member based on a named character gets. The default answers named
// characters from the generated systems' catalogue (the slugs with plush art) and paints a
// generated figure in the tint; the painters of the character art give their own to a container
// by overriding characterArtProvider, so each container draws with the art it was made with.
class CharacterArt {
public:
    virtual ~CharacterArt() = default;
    [[nodiscard]] virtual std::optional<std::string> namedCharacterSlugFor(
        std::string_view name) const;
    // Paints the picture of `slug` (a named character's when `named`) into the circle `rect`.
    virtual void paint(QPainter& painter, const QRectF& rect, const std::string& slug,
                       shell::Argb tint, bool named) const;
};
extern const state::Provider<std::shared_ptr<const CharacterArt>> characterArtProvider;

// The picture in place of a photo: a character picture for a member with a base character (the
// named one unless the member is a plush), else the initial.
struct AvatarFallback {
    enum class Kind { NamedCharacter, GeneratedCharacter, Initial };
    Kind kind = Kind::Initial;
    std::string text;  // the slug, or the initial
    bool operator==(const AvatarFallback&) const = default;
};
[[nodiscard]] AvatarFallback avatarFallback(const graph::Member& member, const CharacterArt& art);

// The first code point of the trimmed name in upper case; "?" for a blank name.
[[nodiscard]] QString avatarInitial(std::string_view name);

// A picture file's bytes decoded and cut to cover a square of `pixels`; null when they do not
// decode or announce more than 8192 pixels a side. Safe on a worker.
[[nodiscard]] QImage decodeAvatarPicture(const std::string& bytes, int pixels);

// Fetches an avatar address with the browser-like picture headers, through the bounded picture
// download (http and https only, 5 MiB, 4 s). None when there is no picture there.
[[nodiscard]] QCoro::Task<std::optional<std::string>> fetchAvatarBytes(std::string url);

// The bytes of the picture at a remote address, asked for with the browser-like picture headers:
// through the container's remote image cache when there is one (its saved copy at once, revalidated
// in the background, so lists rebuilt do not fetch again), else one bounded download. None when
// there is no picture to be had; the failure is logged under `logArea` by its kind only, since
// addresses may carry tokens. UI thread.
[[nodiscard]] QCoro::Task<std::optional<std::string>> fetchRemotePictureBytes(
    std::shared_ptr<RemoteImageCache> cache, std::string url, std::string logArea);

// ---- The view -------------------------------------------------------------------------------

// The circular picture of a member wherever members are listed: the member's stored avatar from
// the viewed system's image store, else the picture at its avatar address, else its character
// picture or initial; framed by a ring in the member's colour and a soft glow. It follows the
// store of the container above it (redrawing when the store loads or changes) and the look.
//
// Every failure to get a picture falls through to the next source; the initial cannot fail.
// UI thread only.
class MemberAvatar : public QWidget {
    Q_OBJECT
public:
    MemberAvatar(graph::Member member, double size, bool emphasised = false,
                 QWidget* parent = nullptr);
    ~MemberAvatar() override;

    void setMember(graph::Member member);
    void setRing(std::optional<double> width, std::optional<shell::Argb> color);
    // The profile's portrait: a rounded square instead of a circle. Framed, its corners round by
    // 25 with a 3 px border in the member's colour and a soft dark shadow; unframed, by 28 with
    // neither.
    void setPortrait(bool framed);
    // The portrait's corner radius; none for the round avatar.
    [[nodiscard]] std::optional<double> portraitRadius() const;
    // A picture file tried before the remote address (pages that show a member not in a store).
    void setLocalFile(std::optional<QString> path);
    // Leaves the glow to whoever shows the avatar: a view of many avatars paints their glows
    // itself (avatarGlow) instead of one blur per avatar and frame. For good once called.
    void dropOwnGlow();
    // Starts finding the picture without being shown: for a view that keeps the avatar hidden
    // and draws it itself (render). A shown avatar starts on its own.
    void load();

    [[nodiscard]] const graph::Member& member() const { return m_member; }
    [[nodiscard]] double diameter() const { return m_size; }
    [[nodiscard]] AvatarFrame frame() const;
    // What is drawn now.
    [[nodiscard]] AvatarSource shown() const { return m_shown; }
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    [[nodiscard]] AvatarFallback fallback() const;
    [[nodiscard]] QSize sizeHint() const override;

signals:
    // A look-up of the sources finished (whatever it found).
    void pictureResolved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void bindOnce();
    void resolve();
    void applyFrame();
    void setPicture(QImage picture, AvatarSource source);

    graph::Member m_member;
    double m_size;
    bool m_emphasised;
    std::optional<double> m_ringWidth;
    std::optional<shell::Argb> m_ringColor;
    std::optional<bool> m_portraitFramed;
    std::optional<QString> m_localFile;
    QImage m_picture;
    AvatarSource m_shown = AvatarSource::Fallback;
    uint64_t m_generation = 0;
    bool m_bound = false;
    state::Container* m_container = nullptr;
    QGraphicsDropShadowEffect* m_glow;
};

}  // namespace tambrel::images::ui
