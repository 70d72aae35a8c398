/*
 * Draws the small pictures of a timeline's markers (avatar or short text, name label, glow) and
 * keeps each under a key of what it was drawn from, so a repeated request returns the held image.
 * An avatar marker goes through a per-member face record, which holds the decoded picture or the
 * fallback to draw until one arrives. A new or changed face starts a look-up that tries the stored
 * image first and then the remote address, in coroutines that may outlive the face or this object.
 * Store reads and look-ups are therefore numbered, and a result is taken only if its number is
 * still the current one. When a face's picture changes, the changed callback runs and the next
 * marker request builds a different key.
 */
#include "fronts/ui/legacy_marker_pictures.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "core/async/on_worker.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/ui/provider_binding.h"
#include "fronts/ui/front_lane_marker.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "shell/theme_look.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

using images::ui::AvatarFallback;

// The kinds of marker picture, the first part of their key.
enum class MarkerKind { Picture, Initial, Character, ShortText };

// Sizes are rounded up so that a fractional scale cuts nothing off: 33 wide at a ratio of 1.25 is
// 41.25 and becomes 42 device pixels. With the ratio set on the image, callers go on painting in
// logical units. The fill is needed because a new QImage holds undefined pixels.
QImage blankPicture(double width, double height, qreal dpr) {
    QImage image(static_cast<int>(std::ceil(width * dpr)),
                 static_cast<int>(std::ceil(height * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

// The avatar as MemberAvatar paints itself at 40 px: the picture or the fallback inside the
// circle, then the ring.
void paintAvatar(QPainter& p, const QImage* picture, const AvatarFallback& fallback,
                 const images::ui::CharacterArt& art, shell::Argb ringColor, double ringWidth,
                 const QFont& baseFont) {
    constexpr double size = FrontLaneMarker::kSize;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, size, size);
    QPainterPath clip;
    clip.addEllipse(circle);
    p.save();
    p.setClipPath(clip);
    if (picture != nullptr) {
        p.drawImage(circle, *picture);
    } else if (fallback.kind == AvatarFallback::Kind::Initial) {
        QColor disc = widgets::toQColor(ringColor);
        disc.setAlphaF(0.25);
        p.fillRect(circle, disc);
        // Bold, in the ring colour, shrunk until it fits inside the ring with some room.
        const QString text = QString::fromStdString(fallback.text);
        // At a size of 40 the margin is min(8, 7.2) on each side, which leaves 25.6 for the text,
        // and the font starts at 20 px. A text measured 30 wide gives a scale of about 0.85 and so
        // 17 px. The lower bounds of 1 keep the divisions and the font size valid for empty
        // bounds.
        const double room = std::max(1.0, size - 2 * std::min(8.0, size * 0.18));
        QFont font = baseFont;
        font.setWeight(QFont::Bold);
        font.setPixelSize(std::max(1, static_cast<int>(size * 0.5)));
        const QRectF bounds = QFontMetricsF(font).tightBoundingRect(text);
        const double scale = std::min(
            {1.0, room / std::max(1.0, bounds.width()), room / std::max(1.0, bounds.height())});
        if (scale < 1) font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale)));
        p.setFont(font);
        p.setPen(widgets::toQColor(ringColor));
        p.drawText(circle, Qt::AlignCenter, text);
    } else {
        art.paint(p, circle, fallback.text, ringColor,
                  fallback.kind == AvatarFallback::Kind::NamedCharacter);
    }
    // Ends the clip to the circle before the ring is drawn, so the ring's smoothed outer edge is
    // not cut by it.
    p.restore();
    // A pen is centred on its path, so the ellipse moves in by half the ring width: a ring 2 wide
    // is drawn 1 inside, and its outer edge meets the circle.
    const double inset = ringWidth / 2;
    p.setPen(QPen(widgets::toQColor(ringColor), ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
}

// The parts of a member its avatar picture is found from.
bool sameFace(const graph::Member& a, const graph::Member& b) {
    // These are the fields faceOf copies into a face, and the two lists must stay alike. A field
    // used for finding the picture but not compared here would leave the old picture standing when
    // it changes.
    return a.name == b.name && a.base == b.base && a.fumo == b.fumo && a.avatarUrl == b.avatarUrl &&
           a.profileAvatarUrl == b.profileAvatarUrl;
}

// Never returns null: if the provider throws or holds nothing, a default-made CharacterArt stands
// in, so callers dereference the result unchecked.
std::shared_ptr<const images::ui::CharacterArt> characterArt(state::Container& container) {
    try {
        if (auto art = container.read(images::ui::characterArtProvider)) return art;
    } catch (const std::exception& e) {
        logError("fronts", std::string("character art unavailable: ") + e.what());
    }
    return std::make_shared<const images::ui::CharacterArt>();
}

}  // namespace

// The host is the QObject parent and so owns this object. The lookChanged handler leaves the faces
// alone, since their pictures and fallbacks are found from the member and not from the look.
LegacyMarkerPictures::LegacyMarkerPictures(state::Container& container, QWidget& host,
                                           std::function<void()> changed)
    : QObject(&host), m_container(container), m_host(host), m_changed(std::move(changed)) {
    // Every picture is made in the look of its moment.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        m_markers.clear();
        m_names.clear();
        m_glows.clear();
        m_changed();
    });
    m_binding = new tambrel::ui::ProviderBinding(&host, container);
    // The viewed system's store: a panel showing another system shows that system's pictures.
    m_binding->rebuildOn([this] { readStore(); }, images::viewImageStoreProvider,
                         images::viewImageStoreRevisionProvider, images::imageStoreWarmedProvider);
}

// The binding's callback captures this object, so the binding must not outlive it.
LegacyMarkerPictures::~LegacyMarkerPictures() { delete m_binding; }

// The returned reference points into m_markers, which a look change clears, so use it at once and
// do not keep it. The entry must have a symbol when the look asks for no avatar, and a member when
// it does, as both are dereferenced unchecked.
const QImage& LegacyMarkerPictures::marker(const LegacyTimelineEntry& entry,
                                           const shell::ThemeLook& look, qreal dpr) {
    const FrontLaneMarkerLook marker =
        frontLaneMarkerLook(entry.color, entry.live, entry.symbol, look);
    MarkerKey key;
    const Face* face = nullptr;
    if (!marker.avatar) {
        key = {static_cast<int>(MarkerKind::ShortText),
               *entry.symbol,
               0,
               marker.ringColor,
               marker.ringWidth,
               marker.textColor,
               dpr};
    } else {
        // Asked for on every call, also when the marker is already held: this marks the face as
        // used, starts a look-up if the member changed, and gives the picture number the key
        // needs.
        face = &faceOf(*entry.member);
        if (!face->picture.isNull()) {
            // The picture enters the key by its number, not its pixels. setPicture gives each new
            // picture a fresh number, so a marker drawn from the former one no longer matches.
            key = {static_cast<int>(MarkerKind::Picture),
                   QString(),
                   face->pictureId,
                   marker.ringColor,
                   marker.ringWidth,
                   0,
                   dpr};
        } else {
            const MarkerKind kind = face->fallback.kind == AvatarFallback::Kind::Initial
                                        ? MarkerKind::Initial
                                        : MarkerKind::Character;
            // The named and the generated character of one slug draw differently.
            const int named = face->fallback.kind == AvatarFallback::Kind::NamedCharacter;
            // The third part holds a picture number for pictures and the named flag here. The kind
            // comes first in the key, so the two meanings cannot be confused, nor can an initial
            // and a character with the same text.
            key = {static_cast<int>(kind),
                   QString::fromStdString(face->fallback.text),
                   static_cast<uint64_t>(named),
                   marker.ringColor,
                   marker.ringWidth,
                   0,
                   dpr};
        }
    }
    if (const QImage* held = m_markers.find(key)) return *held;
    constexpr double size = FrontLaneMarker::kSize;
    QImage image = blankPicture(size, size, dpr);
    {
        // The inner block ends the painter before the image is moved into the cache.
        QPainter p(&image);
        if (face == nullptr) {
            FrontLaneMarker::paintShortText(p, marker, *entry.symbol, m_host.font());
        } else {
            const std::shared_ptr<const images::ui::CharacterArt> art = characterArt(m_container);
            paintAvatar(p, face->picture.isNull() ? nullptr : &face->picture, face->fallback, *art,
                        marker.ringColor, marker.ringWidth, m_host.font());
        }
    }
    return m_markers.insert(std::move(key), std::move(image));
}

const QImage& LegacyMarkerPictures::name(const QString& label, const shell::ThemeLook& look,
                                         qreal dpr) {
    // The same four parts must make up the key in addName, or a picture added there would not be
    // found here.
    NameKey key{label, nameInk(look), look.background, dpr};
    if (const QImage* held = m_names.find(key)) return *held;
    return m_names.insert(std::move(key), drawName(label, look, m_host.font(), dpr));
}

// Uses only its arguments and no cache, so the result can be handed to addName later under the
// same label, look and ratio.
QImage LegacyMarkerPictures::drawName(const QString& label, const shell::ThemeLook& look,
                                      const QFont& font, qreal dpr) {
    QImage image = blankPicture(kLegacyMarkerWidth, kLegacyNameHeight, dpr);
    QPainter p(&image);
    const QFont f = nameFont(font);
    p.setFont(f);
    // The name stands on the page's own colour: under an avatar it may lie over the pill of an
    // earlier front of its lane, which it would not read on.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(widgets::toQColor(look.background));
    p.drawRoundedRect(nameBackdrop(label, font), 3, 3);
    p.setPen(widgets::toQColor(nameInk(look)));
    p.drawText(QRectF(0, 0, kLegacyMarkerWidth, kLegacyNameHeight),
               Qt::AlignHCenter | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(label, Qt::ElideRight, kLegacyMarkerWidth));
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

shell::Argb LegacyMarkerPictures::nameInk(const shell::ThemeLook& look) {
    // A name is read at a glance beside its avatar, in a small size and often in thin strokes
    // (a Japanese name's): the look's strongest text colour.
    return look.textPrimary;
}

QFont LegacyMarkerPictures::nameFont(const QFont& font) {
    QFont f = font;
    f.setPixelSize(11);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return f;
}

// Measures the same elided text, font and alignment that drawName paints, so the area matches the
// drawn name. The intersection keeps it within the picture.
QRectF LegacyMarkerPictures::nameTextArea(const QString& label, const QFont& font) {
    const QFontMetricsF fm(nameFont(font));
    const QRectF picture(0, 0, kLegacyMarkerWidth, kLegacyNameHeight);
    return fm.boundingRect(picture, Qt::AlignHCenter | Qt::AlignVCenter,
                           fm.elidedText(label, Qt::ElideRight, kLegacyMarkerWidth)) &
           picture;
}

QRectF LegacyMarkerPictures::nameBackdrop(const QString& label, const QFont& font) {
    const QRectF picture(0, 0, kLegacyMarkerWidth, kLegacyNameHeight);
    // Two units more at the sides and one above and below: a text area of 30 by 10 gets a backdrop
    // of 34 by 12, unless the picture's edge cuts it.
    return nameTextArea(label, font).adjusted(-2, -1, 2, 1) & picture;
}

// Takes a name picture drawn beforehand. It must have been drawn for this very label, look and
// ratio, as nothing here checks that. A picture already held stays and the new one is dropped.
void LegacyMarkerPictures::addName(const QString& label, const shell::ThemeLook& look, qreal dpr,
                                   QImage picture) {
    NameKey key{label, nameInk(look), look.background, dpr};
    if (!m_names.contains(key)) (void)m_names.insert(std::move(key), std::move(picture));
}

const QImage& LegacyMarkerPictures::glow(const images::ui::AvatarFrame& frame, qreal dpr) {
    // The marker size is the same for all glows and so is not part of the key.
    const GlowKey key{frame.ringColor, frame.glowOpacity, frame.glowBlur, dpr};
    if (const QImage* held = m_glows.find(key)) return *held;
    return m_glows.insert(key, images::ui::avatarGlow(frame, FrontLaneMarker::kSize, dpr));
}

// Finds or makes the member's face and stamps it with a rising use count, by which dropUnusedFaces
// later tells the longest unused. A changed member loses its old picture at once, so the fallback
// is drawn until the new look-up delivers.
LegacyMarkerPictures::Face& LegacyMarkerPictures::faceOf(const graph::Member& member) {
    auto [it, made] = m_faces.try_emplace(member.id);
    Face& face = it->second;
    face.used = ++m_faceUses;
    // The face just made is named as the one to keep, because the reference to it is still used
    // below.
    if (made && m_faces.size() > kMaxFaces) dropUnusedFaces(member.id);
    if (made || !sameFace(face.member, member)) {
        // Only what the picture is found from: a chart in view holds a thousand members.
        face.member = graph::Member();
        face.member.id = member.id;
        face.member.name = member.name;
        face.member.base = member.base;
        face.member.fumo = member.fumo;
        face.member.avatarUrl = member.avatarUrl;
        face.member.profileAvatarUrl = member.profileAvatarUrl;
        face.fallback = images::ui::avatarFallback(member, *characterArt(m_container));
        if (!face.picture.isNull()) {
            // m_faceBytes is the sum of the sizes of all held face pictures, so each place that
            // drops or replaces one must adjust it.
            m_faceBytes -= face.picture.sizeInBytes();
            face.picture = QImage();
            face.pictureId = ++m_pictureIds;
        }
        lookUp(member.id, face);
    }
    return face;
}

void LegacyMarkerPictures::readStore() {
    // Counted up before anything else, so a load still running for an earlier store ends without
    // effect. If store 1 is loading when store 2 is read, the load of 1 resumes, sees 2 and
    // returns.
    const uint64_t generation = ++m_storeGeneration;
    std::shared_ptr<images::ImageAssetStore> store;
    try {
        store = m_container.read(images::viewImageStoreProvider);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "remote images",
            std::string("avatar store unavailable: ") + e.what());
    }
    if (!store) {
        m_store = nullptr;
        m_stored.clear();
        // Having no store also counts as read; otherwise lookUp would keep returning early and no
        // member would get its picture from an address.
        m_storeRead = true;
        for (auto& [id, face] : m_faces) lookUp(id, face);
        return;
    }
    startDetached(loadStore(generation, std::move(store)), "fronts", "legacy marker avatars");
}

// The store is taken by value so that it lives through the wait. After the wait this object may be
// gone, so everything goes through the guarded pointer, checked first.
QCoro::Task<void> LegacyMarkerPictures::loadStore(uint64_t generation,
                                                  std::shared_ptr<images::ImageAssetStore> store) {
    QPointer<LegacyMarkerPictures> self(this);
    std::vector<images::ImageAsset> assets;
    try {
        auto loading = store->load();
        assets = co_await std::move(loading);
    } catch (const std::exception&) {
        // The store's own load logs its failure; the avatars go on to their addresses.
    }
    if (!self || generation != self->m_storeGeneration) co_return;
    self->m_store = std::move(store);
    self->m_stored.clear();
    // Each member's first primary avatar, as storedAvatarOf finds it.
    for (const images::ImageAsset& a : assets) {
        if (a.role == images::ImageRole::Avatar && a.isPrimary)
            self->m_stored.try_emplace(a.ownerId, a);
    }
    // Set before the loop, since lookUp does nothing while it is false. The faces looked up here
    // include those made while the store was loading.
    self->m_storeRead = true;
    for (auto& [id, face] : self->m_faces) self->lookUp(id, face);
}

void LegacyMarkerPictures::lookUp(const std::string& memberId, Face& face) {
    // Until the store is read the fallback is drawn; its read looks every face up.
    if (!m_storeRead) return;
    // The new number makes any fetch still running for this face stale. The face keeps its present
    // picture until the new result arrives, so a re-read of the store does not flash the fallback.
    const uint64_t generation = face.lookup = ++m_lookups;
    std::optional<images::ImageAsset> stored;
    if (const auto it = m_stored.find(memberId); it != m_stored.end()) stored = it->second;
    if (images::ui::firstAvatarSource(face.member, stored) == images::ui::AvatarSource::Fallback) {
        // Neither source can give a picture, so a former one is removed here and the fallback
        // shows again.
        setPicture(memberId, generation, QImage());
        return;
    }
    const int pixels =
        images::ui::avatarPixelSize(FrontLaneMarker::kSize, m_host.devicePixelRatioF());
    // Everything the fetch needs is copied into it, because the face can be dropped or changed
    // while it waits.
    startDetached(
        fetchPicture(memberId, generation, face.member, m_store, std::move(stored), pixels),
        "fronts", "legacy marker avatar");
}

QCoro::Task<void> LegacyMarkerPictures::fetchPicture(std::string memberId, uint64_t generation,
                                                     graph::Member member,
                                                     std::shared_ptr<images::ImageAssetStore> store,
                                                     std::optional<images::ImageAsset> stored,
                                                     int pixels) {
    QPointer<LegacyMarkerPictures> self(this);
    // True while this object and the face exist and no newer look-up has begun. It must be asked
    // after every wait and before self is used again: a fetch numbered 7 ends here once its face
    // has been looked up as 8.
    const auto current = [&] {
        if (!self) return false;
        const auto it = self->m_faces.find(memberId);
        return it != self->m_faces.end() && it->second.lookup == generation;
    };
    QImage picture;
    if (store &&
        images::ui::firstAvatarSource(member, stored) == images::ui::AvatarSource::Stored) {
        std::optional<std::string> bytes;
        try {
            auto reading = store->readBytes(*stored);
            bytes = co_await std::move(reading);
        } catch (const std::exception&) {
            // A stored picture that cannot be read falls through to the address.
        }
        if (!current()) co_return;
        if (bytes) {
            // The worker gets only the bytes and the pixel size, nothing of this object, which may
            // be destroyed while the decoding runs.
            auto work = [b = std::move(*bytes), pixels] {
                return images::ui::decodeAvatarPicture(b, pixels);
            };
            auto decoding = onWorker<QImage>(std::move(work));
            picture = co_await std::move(decoding);
            if (!current()) co_return;
        }
    }
    // Reached with a null picture when there was no stored avatar, when reading it failed or gave
    // no bytes, or when decoding gave a null image. Each case goes on to the address.
    if (picture.isNull()) {
        if (const auto url = images::ui::avatarRemoteUrl(member)) {
            std::shared_ptr<images::RemoteImageCache> cache;
            try {
                // self needs no check here: either nothing has been awaited yet, or current() has
                // just returned true with no wait since.
                cache = self->m_container.read(images::avatarCacheManagerProvider);
            } catch (const std::exception& e) {
                log(LogLevel::Warning, "remote images",
                    std::string("avatar cache unavailable: ") + e.what());
            }
            auto fetching = images::ui::fetchRemotePictureBytes(cache, *url, "remote images");
            std::optional<std::string> bytes = co_await std::move(fetching);
            if (!current()) co_return;
            if (bytes) {
                auto work = [b = std::move(*bytes), pixels] {
                    return images::ui::decodeAvatarPicture(b, pixels);
                };
                auto decoding = onWorker<QImage>(std::move(work));
                picture = co_await std::move(decoding);
                if (!current()) co_return;
            }
        }
    }
    // The picture may still be null if every source failed; setPicture then puts the face back on
    // its fallback.
    self->setPicture(memberId, generation, std::move(picture));
}

void LegacyMarkerPictures::setPicture(const std::string& memberId, uint64_t generation,
                                      QImage picture) {
    const auto it = m_faces.find(memberId);
    if (it == m_faces.end() || it->second.lookup != generation) return;
    Face& face = it->second;
    // Null over null changes nothing that is drawn, so the callback is not run. This matters when
    // faceOf looks up a member without a picture during a marker request: the request would
    // otherwise ask for another redraw itself.
    if (picture.isNull() && face.picture.isNull()) return;
    // The old size goes off before the move overwrites the picture, and the new one is added after
    // it. A null image counts as 0 bytes.
    m_faceBytes -= face.picture.sizeInBytes();
    face.picture = std::move(picture);
    face.picture.setDevicePixelRatio(m_host.devicePixelRatioF());
    face.pictureId = ++m_pictureIds;
    m_faceBytes += face.picture.sizeInBytes();
    // The face just filled is kept, even if it is large, since it is about to be drawn.
    if (m_faceBytes > kFaceBudget) dropUnusedFaces(memberId);
    m_changed();
}

// Dropping a face loses no more than work: when its member is next asked for, faceOf makes it anew
// and looks it up again. The kept face is never dropped, even if it alone exceeds the byte bound.
void LegacyMarkerPictures::dropUnusedFaces(const std::string& keep) {
    // The longest unused go until a quarter of both bounds is free: a look-up still running
    // for one of them finds it gone and ends.
    std::vector<std::pair<uint64_t, const std::string*>> order;
    order.reserve(m_faces.size());
    for (const auto& [id, face] : m_faces) {
        // Points at the map's own keys to avoid copying them. Each id is listed once and not read
        // again after its face is erased.
        if (id != keep) order.emplace_back(face.used, &id);
    }
    std::sort(order.begin(), order.end());
    // Going well below the bounds keeps the next few faces from setting off this sort again. A
    // bound of 100 would be brought down to 75.
    const size_t countTarget = kMaxFaces - kMaxFaces / 4;
    const qsizetype bytesTarget = kFaceBudget - kFaceBudget / 4;
    for (const auto& [used, id] : order) {
        // Both bounds must be met, so a few large pictures or many small ones can each keep the
        // loop going.
        if (m_faces.size() <= countTarget && m_faceBytes <= bytesTarget) break;
        const auto it = m_faces.find(*id);
        m_faceBytes -= it->second.picture.sizeInBytes();
        m_faces.erase(it);
    }
}

}  // namespace tambrel::fronts::ui
