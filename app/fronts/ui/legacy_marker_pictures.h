#pragma once

// The pictures the legacy timeline draws its markers from, so that a chart of a thousand markers
// in view paints them without a widget each: the 40 × 40 marker (the member's avatar with its
// ring, or the ring with the tag symbol), the name under it and the avatar's soft glow. Each
// picture is made the first time it is drawn and kept for what it shows (the same initial in
// the same colours is one picture for every member that has it); a new look drops them all.
// What is kept is bounded whatever the number of members the chart has shown: the drawn
// pictures by the budgets below (least recently drawn go first, made again when next drawn),
// and the members' faces by kMaxFaces and kFaceBudget (a face that goes is looked up again).
//
// Avatars come from the same sources, in the same order, as MemberAvatar's: the member's stored
// avatar in the viewed system's store (unless it has a profile avatar address), else the
// picture at its address, else its character picture or initial, which is drawn until a
// picture is there and whenever none can be had. The store's records are read once and again
// on each of its revisions, not once per marker.
//
// Owned by the chart widget it draws for (`host`, which gives the font and is repainted through
// `changed` when a picture comes in). Requires: the container outlives this. UI thread only.

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "core/state/state_container.h"
#include "fronts/ui/legacy_timeline_view.h"
#include "fronts/ui/picture_cache.h"
#include "images/image_asset.h"
#include "images/ui/member_avatar.h"
#include "shell/color.h"
#include "shell/theme_look.h"

class QWidget;

namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

class LegacyMarkerPictures : public QObject {
public:
    // What the pictures may hold, in bytes: the markers hold some 650 at twice the pixels (2,600
    // at one), more than a chart shows at once; the names and glows as many at their own sizes.
    static constexpr qsizetype kMarkerBudget = qsizetype{16} << 20;
    static constexpr qsizetype kNameBudget = qsizetype{4} << 20;
    static constexpr qsizetype kGlowBudget = qsizetype{8} << 20;
    // Faces kept at most, and the bytes their avatar pictures may hold.
    static constexpr size_t kMaxFaces = 2048;
    static constexpr qsizetype kFaceBudget = qsizetype{16} << 20;

    LegacyMarkerPictures(state::Container& container, QWidget& host, std::function<void()> changed);
    ~LegacyMarkerPictures() override;

    // The marker of an entry with a member, FrontLaneMarker::kSize square at `dpr`.
    // Requires: entry.member.
    [[nodiscard]] const QImage& marker(const LegacyTimelineEntry& entry,
                                       const shell::ThemeLook& look, qreal dpr);
    // An entry's name as drawn under its marker: kLegacyMarkerWidth × kLegacyNameHeight.
    [[nodiscard]] const QImage& name(const QString& label, const shell::ThemeLook& look, qreal dpr);
    // The name picture of `label` in the ink of `look`, as name() makes it: pure, for a worker.
    [[nodiscard]] static QImage drawName(const QString& label, const shell::ThemeLook& look,
                                         const QFont& font, qreal dpr);
    // The colour a name is drawn in, on the look's background.
    [[nodiscard]] static shell::Argb nameInk(const shell::ThemeLook& look);
    // The font a name is drawn in, made from the chart's.
    [[nodiscard]] static QFont nameFont(const QFont& font);
    // Where the text of a name picture lies in it (the name elided to the picture's width).
    [[nodiscard]] static QRectF nameTextArea(const QString& label, const QFont& font);
    // The backdrop in the page's colour a name picture draws its text on (its text area, a
    // little wider), so that it reads over a pill beneath it.
    [[nodiscard]] static QRectF nameBackdrop(const QString& label, const QFont& font);
    // Keeps a name picture drawName made (elsewhere) for that label, look and dpr.
    void addName(const QString& label, const shell::ThemeLook& look, qreal dpr, QImage picture);
    [[nodiscard]] bool hasName(const QString& label, const shell::ThemeLook& look,
                               qreal dpr) const {
        return m_names.contains(NameKey{label, nameInk(look), look.background, dpr});
    }
    // The glow an avatar marker of that frame casts (images::ui::avatarGlow).
    [[nodiscard]] const QImage& glow(const images::ui::AvatarFrame& frame, qreal dpr);

    // What is held now: the drawn pictures' bytes of each kind, the faces and their pictures'
    // bytes.
    struct HeldBytes {
        qsizetype markers = 0;
        qsizetype names = 0;
        qsizetype glows = 0;
    };
    [[nodiscard]] HeldBytes heldBytes() const {
        return {m_markers.bytes(), m_names.bytes(), m_glows.bytes()};
    }
    [[nodiscard]] size_t faceCount() const { return m_faces.size(); }
    [[nodiscard]] qsizetype faceBytes() const { return m_faceBytes; }

private:
    // What a member's avatar picture depends on, and what is known of it.
    struct Face {
        graph::Member member;  // what of the member its picture is found from
        images::ui::AvatarFallback fallback;
        QImage picture;          // null: the fallback is drawn
        uint64_t pictureId = 0;  // new for each picture shown, to key the markers drawn from it
        uint64_t lookup = 0;     // the generation of the last look-up started
        uint64_t used = 0;       // when it was last drawn, to drop the longest unused
    };
    using MarkerKey = std::tuple<int, QString, uint64_t, shell::Argb, double, shell::Argb, qreal>;
    using NameKey = std::tuple<QString, shell::Argb, shell::Argb, qreal>;  // ink, backdrop
    using GlowKey = std::tuple<shell::Argb, double, double, qreal>;

    Face& faceOf(const graph::Member& member);
    void dropUnusedFaces(const std::string& keep);
    void readStore();
    QCoro::Task<void> loadStore(uint64_t generation,
                                std::shared_ptr<images::ImageAssetStore> store);
    void lookUp(const std::string& memberId, Face& face);
    QCoro::Task<void> fetchPicture(std::string memberId, uint64_t generation, graph::Member member,
                                   std::shared_ptr<images::ImageAssetStore> store,
                                   std::optional<images::ImageAsset> stored, int pixels);
    void setPicture(const std::string& memberId, uint64_t generation, QImage picture);

    state::Container& m_container;
    QWidget& m_host;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::function<void()> m_changed;
    PictureCache<MarkerKey> m_markers{kMarkerBudget};
    PictureCache<NameKey> m_names{kNameBudget};
    PictureCache<GlowKey> m_glows{kGlowBudget};
    std::unordered_map<std::string, Face> m_faces;
    qsizetype m_faceBytes = 0;  // of the faces' pictures
    uint64_t m_faceUses = 0;
    // The viewed store and its members' stored avatars; unread until `m_storeRead`.
    std::shared_ptr<images::ImageAssetStore> m_store;
    std::unordered_map<std::string, images::ImageAsset> m_stored;
    bool m_storeRead = false;
    uint64_t m_storeGeneration = 0;
    uint64_t m_lookups = 0;
    uint64_t m_pictureIds = 0;
};

}  // namespace tambrel::fronts::ui
