/*
 * Shows a member as a round or portrait avatar and finds the picture for it, falling back to a
 * drawn figure or an initial. The first show, or an explicit load(), binds the widget to its
 * container; resolve() then copies what the search needs and starts a detached lookup. The lookup
 * tries the stored picture, a local file and the remote address in turn, decodes on a worker
 * thread and hands its result to setPicture(), which repaints. Each resolve() raises a generation
 * number, and a lookup that finds itself outdated after a wait ends without touching the widget.
 * The free functions hold the choices of frame, source and fallback, so they work without a
 * widget.
 */
#include "images/ui/member_avatar.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/error_kind.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "devmode/synth/catalogue.h"
#include "images/image_download.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "shell/theme_look.h"
#include "widgets/look.h"

namespace tambrel::images::ui {

namespace {

// The accent ring is the finer one: the look's colour carries the emphasis, while a plain ring
// in the member's own tint is drawn wider and glows stronger so the tint reads at small sizes.
constexpr double kEmphasisedRing = 1.8;
constexpr double kPlainRing = 2.5;
// Checked against the size a picture announces, before it is decoded. At four bytes a pixel, a
// square of this side already takes 256 MiB.
constexpr int kMaxPictureSide = 8192;

// Adds the browser-like picture headers to every request before the inner client sends it.
class BrowserHeaderClient final : public HttpClient {
public:
    // The inner client is held by reference, so it has to outlive this wrapper and the requests
    // still running through it.
    explicit BrowserHeaderClient(HttpClient& inner) : m_inner(inner) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // The headers are appended after those the request already has; none is replaced.
        for (const auto& header : browserImageHeaders()) request.headers.push_back(header);
        return m_inner.send(std::move(request));
    }

private:
    HttpClient& m_inner;
};

bool isBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || QChar::isSpace(c);
}

// The generated figure: a head and shoulders in the tint over a disc of it, the shades drawn
// from the slug so two characters differ.
void paintGeneratedFigure(QPainter& p, const QRectF& r, const std::string& slug, shell::Argb tint) {
    // A 32-bit FNV-1a hash over the slug's bytes. The unsigned product wraps by definition, so a
    // slug gives the same figure on each run and platform.
    uint32_t h = 2166136261u;
    for (const unsigned char c : slug) h = (h ^ c) * 16777619u;
    const QColor base = widgets::toQColor(tint);
    QColor back = base;
    back.setAlphaF(0.25);
    p.fillRect(r, back);
    // A factor between 100, which leaves the colour as it is, and 139, which makes it 39 percent
    // brighter.
    QColor figure = base.lighter(100 + static_cast<int>(h % 40));
    p.setPen(Qt::NoPen);
    p.setBrush(figure);
    const double s = r.width();
    // Uses the hash from bit 8 upwards, so head size and shade vary fairly independently. The
    // radius is 0.17 to 0.21 of the width: 17 to 21 for a width of 100.
    const double headR = s * (0.17 + (h >> 8) % 5 * 0.01);
    p.drawEllipse(QPointF(r.center().x(), r.top() + s * 0.40), headR, headR);
    // The shoulders reach down to 1.24 times the width, past the bottom of a square rectangle. The
    // caller's clip cuts them off and also turns the filled background into a disc.
    p.drawEllipse(QRectF(r.left() + s * 0.18, r.top() + s * 0.64, s * 0.64, s * 0.6));
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------------------

shell::Argb avatarDisplayColor(const graph::Member& member) {
    // The member's own colour wins, then that of the first tag. With neither, the colour field is
    // returned with whatever value it holds.
    if (member.hasColor) return member.color;
    if (!member.tags.empty()) return member.tags.front().color;
    return member.color;
}

// An explicit ring colour or width wins over emphasis, and emphasis over the member's own look.
// The glow's strength and blur depend on emphasis alone, so a custom ring keeps them.
AvatarFrame avatarFrame(const graph::Member& member, bool emphasised,
                        std::optional<double> ringWidth, std::optional<shell::Argb> ringColor,
                        const shell::ThemeLook& look) {
    AvatarFrame f;
    f.ringColor = ringColor ? *ringColor : emphasised ? look.live : avatarDisplayColor(member);
    f.ringWidth = ringWidth ? *ringWidth : emphasised ? kEmphasisedRing : kPlainRing;
    f.glowOpacity = emphasised ? 0.25 : 0.45;
    f.glowBlur = emphasised ? 8 : 12;
    return f;
}

// Room for the blur on each side, plus one pixel for rounding: a blur of 12 gives 13, a blur of 8
// gives 9.
int avatarGlowMargin(const AvatarFrame& frame) {
    return static_cast<int>(std::ceil(frame.glowBlur)) + 1;
}

namespace {

// One pass of a box blur of `radius` along rows (or, `vertical`, columns) of a premultiplied
// picture: three passes come close to a Gaussian.
void boxBlurPass(QImage& image, int radius, bool vertical) {
    // Slides a window along each line and keeps a running sum, so the cost per pixel does not grow
    // with the radius. The averages are right only for premultiplied colours; with plain ones,
    // transparent pixels would tint the edge.
    const int w = image.width();
    const int h = image.height();
    const int lines = vertical ? w : h;
    const int length = vertical ? h : w;
    // A copy of the line being blurred. The results are written back in place, and the window
    // still needs the old values of pixels already overwritten.
    std::vector<uint32_t> line(static_cast<size_t>(length));
    // The divisor stays the full window even at the borders, where positions outside the line add
    // nothing. Outside therefore counts as transparent, and the glow fades there.
    const int span = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> QRgb* {
            return vertical ? reinterpret_cast<QRgb*>(image.scanLine(i)) + l
                            : reinterpret_cast<QRgb*>(image.scanLine(l)) + i;
        };
        for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = *at(i);
        int sum[4] = {0, 0, 0, 0};
        const auto add = [&](int i, int sign) {
            if (i < 0 || i >= length) return;
            const uint32_t p = line[static_cast<size_t>(i)];
            sum[0] += sign * static_cast<int>(qAlpha(p));
            sum[1] += sign * static_cast<int>(qRed(p));
            sum[2] += sign * static_cast<int>(qGreen(p));
            sum[3] += sign * static_cast<int>(qBlue(p));
        };
        // Fills the window for pixel 0; positions left of the line are skipped by add().
        for (int i = -radius; i <= radius; ++i) add(i, 1);
        for (int i = 0; i < length; ++i) {
            *at(i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
            // Moves the window one pixel on for the next round. With radius 3, after pixel 0 the
            // value at -3 leaves and the one at 4 enters, giving -2 to 4 for pixel 1.
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

}  // namespace

// Renders the glow as a picture of its own, larger than the avatar by the margin on each side. For
// diameter 40, blur 12 and a ratio of 2, the side is (40 + 26) × 2 = 132 device pixels.
QImage avatarGlow(const AvatarFrame& frame, double diameter, qreal dpr) {
    const int margin = avatarGlowMargin(frame);
    const int side = static_cast<int>(std::ceil((diameter + 2 * margin) * dpr));
    QImage glow(side, side, QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the blur passes write
        // to the pixels directly.
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        QColor color = widgets::toQColor(frame.ringColor);
        color.setAlphaF(static_cast<float>(frame.glowOpacity));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Coordinates are multiplied by the ratio by hand because the image gets its device pixel
        // ratio only at the end.
        p.drawEllipse(QRectF(margin * dpr, margin * dpr, diameter * dpr, diameter * dpr));
    }
    // The shadow's blur radius spreads it about half as far again as a box of a third of it.
    const int radius = std::max(1, static_cast<int>(std::lround(frame.glowBlur * dpr / 3.0)));
    // Three box passes spread the disc by at most three radii. A blur of 12 at ratio 1 gives
    // radius 4 and a spread of 12, which fits the margin of 13, so the glow is not cut off.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(glow, radius, false);
        boxBlurPass(glow, radius, true);
    }
    glow.setDevicePixelRatio(dpr);
    return glow;
}

// Rounds down: size 33 at a ratio of 1.25 gives 41. A result of 0 is possible for tiny sizes, and
// the decoder answers that with a null image.
int avatarPixelSize(double size, double devicePixelRatio) {
    return static_cast<int>(size * devicePixelRatio);
}

// The profile's address comes before the member's own; an empty string counts as no address.
std::optional<std::string> avatarRemoteUrl(const graph::Member& member) {
    if (member.profileAvatarUrl && !member.profileAvatarUrl->empty())
        return member.profileAvatarUrl;
    if (member.avatarUrl && !member.avatarUrl->empty()) return member.avatarUrl;
    return std::nullopt;
}

// Takes the first match in list order. An avatar that is not primary is ignored even when it is
// the member's only one.
std::optional<ImageAsset> storedAvatarOf(const std::vector<ImageAsset>& assets,
                                         std::string_view memberId) {
    for (const auto& a : assets) {
        if (a.ownerId == memberId && a.role == ImageRole::Avatar && a.isPrimary) return a;
    }
    return std::nullopt;
}

// A profile address outranks the stored picture, while a plain avatar address does not: with a
// stored picture and only avatarUrl set, the answer is Stored. This names the first choice; when a
// stored picture cannot be read or decoded, lookUp() moves on.
AvatarSource firstAvatarSource(const graph::Member& member,
                               const std::optional<ImageAsset>& stored) {
    const bool profileUrl = member.profileAvatarUrl && !member.profileAvatarUrl->empty();
    if (stored && !profileUrl) return AvatarSource::Stored;
    return avatarRemoteUrl(member) ? AvatarSource::Remote : AvatarSource::Fallback;
}

std::optional<std::string> CharacterArt::namedCharacterSlugFor(std::string_view name) const {
    return synth::namedCharacterSlugFor(name);
}

// This base art ignores the last argument, so a named character gets the same generated figure as
// the others. A container can supply different art through characterArtProvider.
void CharacterArt::paint(QPainter& painter, const QRectF& rect, const std::string& slug,
                         shell::Argb tint, bool) const {
    paintGeneratedFigure(painter, rect, slug, tint);
}

// The text of the result depends on its kind: a slug for the two character kinds, the letter to
// draw for an initial. A member with a base but with fumo set skips the named lookup and always
// gets the generated kind.
AvatarFallback avatarFallback(const graph::Member& member, const CharacterArt& art) {
    if (member.base && !member.base->empty()) {
        if (!member.fumo) {
            if (auto named = art.namedCharacterSlugFor(*member.base))
                return {AvatarFallback::Kind::NamedCharacter, *named};
        }
        return {AvatarFallback::Kind::GeneratedCharacter, synth::slugify(*member.base)};
    }
    return {AvatarFallback::Kind::Initial, avatarInitial(member.name).toStdString()};
}

// Works on whole code points, because taking the first UTF-16 unit would cut a character such as
// an emoji in half. "  ash" gives "A"; an empty or blank name gives a question mark. Upper-casing
// can lengthen the text, as "ß" becomes "SS", so the result is a string and not one character.
QString avatarInitial(std::string_view name) {
    const std::u32string points =
        QString::fromUtf8(name.data(), qsizetype(name.size())).toStdU32String();
    for (const char32_t c : points) {
        if (isBlank(c)) continue;
        return QString::fromUcs4(&c, 1).toUpper();
    }
    return QStringLiteral("?");
}

QImage decodeAvatarPicture(const std::string& bytes, int pixels) {
    if (pixels <= 0) return {};
    // Wraps the caller's bytes without copying them. That holds because the buffer and the reader
    // end with this function, while the bytes outlive it.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, so photos taken sideways come out upright.
    reader.setAutoTransform(true);
    // Reads the size without decoding the pixels. A format that cannot tell its size yields an
    // invalid one and is refused, since the limit could not be checked.
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.width() > kMaxPictureSide ||
        announced.height() > kMaxPictureSide)
        return {};
    // Decoding straight at the covering size spares the memory of the full picture.
    const QSize cover = announced.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding);
    // Only shrinks while decoding. For 4000 × 3000 and 100 pixels the covering size is 133 × 100;
    // smaller pictures are enlarged by the smooth scaling below.
    if (cover.width() < announced.width()) reader.setScaledSize(cover);
    QImage image = reader.read();
    if (image.isNull()) return {};
    image = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cuts the centre square out of the covering picture: at 133 × 100 it starts 16 pixels from
    // the left.
    const QRect square((image.width() - pixels) / 2, (image.height() - pixels) / 2, pixels, pixels);
    return image.copy(square).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Both clients are locals of the coroutine, so they stay alive in its frame while the download
// that refers to them is awaited.
QCoro::Task<std::optional<std::string>> fetchAvatarBytes(std::string url) {
    const ImageDownloadLimits limits;
    // The platform client never holds more than the limit of an answer.
    PlatformHttpClient platform(limits.maxBytes);
    BrowserHeaderClient client(platform);
    auto downloading = downloadImageBytes(client, std::move(url), limits);
    co_return co_await std::move(downloading);
}

namespace {
constexpr uint64_t kFetchFailuresLoggedInFull = 5;
constexpr uint64_t kFetchFailureCountEvery = 100;
}  // namespace

// Returns the bytes, or nothing when the download throws or the cached file cannot be opened, so
// callers need no handling for a failed fetch. The parameters are taken by value because the
// coroutine may outlive the caller's arguments.
QCoro::Task<std::optional<std::string>> fetchRemotePictureBytes(
    std::shared_ptr<RemoteImageCache> cache, std::string url, std::string logArea) {
    std::optional<std::string> bytes;
    try {
        if (cache) {
            auto downloading = downloadThroughAvatarCache(cache, url, browserImageHeaders());
            const QString path = co_await std::move(downloading);
            // The cache hands back a file path, and the file is read on a worker thread so that a
            // slow disk does not hold up the caller.
            auto reading = QtConcurrent::run(
                [](QString p) -> std::optional<std::string> {
                    QFile file(p);
                    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
                    return file.readAll().toStdString();
                },
                path);
            bytes = co_await std::move(reading);
        } else {
            auto fetching = fetchAvatarBytes(url);
            bytes = co_await std::move(fetching);
        }
    } catch (const std::exception& e) {
        // A deck of pictures from an unreachable host fails once per card: the log keeps the
        // first few and then a count now and then, not a line for every card. The count is the
        // cache's, so each container keeps its own; a lone download is told in full.
        const uint64_t seen = cache ? cache->countFetchFailure() : 1;
        // Failures 1 to 5 get a line each, 6 to 99 none, and then the 100th, 200th and so on
        // report the count. Without a cache the count is always 1, so each failure is logged.
        if (seen <= kFetchFailuresLoggedInFull) {
            log(LogLevel::Warning, logArea,
                std::string("picture fetch failed: ") + errorKindName(e));
        } else if (seen % kFetchFailureCountEvery == 0) {
            log(LogLevel::Warning, logArea,
                std::to_string(seen) +
                    " picture fetches failed so far (the latest: " + errorKindName(e) + ")");
        }
    }
    co_return bytes;
}

// ---- The view -------------------------------------------------------------------------------

namespace {

// What one lookup works with, copied from the widget at the start. The lookup can then run on
// after the widget has changed or gone, and the shared pointers keep the store and the cache alive
// meanwhile. Either may be null: without a store that step is skipped, without a cache the picture
// is downloaded directly.
struct Lookup {
    ImageStorePtr store;
    std::shared_ptr<RemoteImageCache> cache;
    graph::Member member;
    std::optional<QString> localFile;
    int pixels = 0;
};

// The bytes move into the worker's call, so no buffer is shared between threads. Bytes that cannot
// be decoded come back as a null image.
QCoro::Task<QImage> decodeOnWorker(std::string bytes, int pixels) {
    auto decoding = QtConcurrent::run(
        [](std::string b, int px) { return decodeAvatarPicture(b, px); }, std::move(bytes), pixels);
    co_return co_await std::move(decoding);
}

// Tries the sources in order and calls apply at most once. A stored picture or local file that
// cannot be used leads on to the next source, while an outdated lookup ends without calling apply,
// since the newer one will.
QCoro::Task<void> lookUp(QPointer<MemberAvatar> self, uint64_t generation, Lookup in,
                         std::function<bool(uint64_t)> current,
                         std::function<void(QImage, AvatarSource)> apply) {
    std::optional<ImageAsset> stored;
    if (in.store) {
        try {
            auto loading = in.store->load();
            const auto assets = co_await std::move(loading);
            stored = storedAvatarOf(assets, in.member.id);
        } catch (const std::exception&) {
            // The store's own load logs its failure; the avatar goes on to the address.
        }
        // The widget may have been deleted or given another member during the wait. The same check
        // follows the later waits before a result is applied.
        if (!self || !current(generation)) co_return;
    }
    if (firstAvatarSource(in.member, stored) == AvatarSource::Stored) {
        std::optional<std::string> bytes;
        try {
            auto reading = in.store->readBytes(*stored);
            bytes = co_await std::move(reading);
        } catch (const std::exception&) {
        }
        if (bytes) {
            auto decoding = decodeOnWorker(std::move(*bytes), in.pixels);
            QImage picture = co_await std::move(decoding);
            if (!self || !current(generation)) co_return;
            if (!picture.isNull()) co_return apply(std::move(picture), AvatarSource::Stored);
        }
    }
    // A local file is tried after a stored picture but before the remote address, even when the
    // member has a profile address.
    if (in.localFile) {
        QFile file(*in.localFile);
        const QFileInfo info(*in.localFile);
        // Accepts absolute paths to regular files only, up to the size allowed for downloads, so a
        // huge file is not read into memory.
        if (info.isAbsolute() && info.isFile() && info.size() <= ImageDownloadLimits{}.maxBytes &&
            file.open(QIODevice::ReadOnly)) {
            auto decoding = decodeOnWorker(file.readAll().toStdString(), in.pixels);
            QImage picture = co_await std::move(decoding);
            if (!self || !current(generation)) co_return;
            // A local file is reported as Stored as well; the source does not tell the two apart.
            if (!picture.isNull()) co_return apply(std::move(picture), AvatarSource::Stored);
        }
    }
    const auto url = avatarRemoteUrl(in.member);
    // Applying a null image matters here: it clears the picture of a previous member, which would
    // otherwise stay on screen.
    if (!url) co_return apply(QImage(), AvatarSource::Fallback);
    auto fetching = fetchRemotePictureBytes(in.cache, *url, "remote images");
    std::optional<std::string> bytes = co_await std::move(fetching);
    if (!self || !current(generation)) co_return;
    if (!bytes) co_return apply(QImage(), AvatarSource::Fallback);
    auto decoding = decodeOnWorker(std::move(*bytes), in.pixels);
    QImage picture = co_await std::move(decoding);
    if (!self || !current(generation)) co_return;
    apply(std::move(picture), picture.isNull() ? AvatarSource::Fallback : AvatarSource::Remote);
}

}  // namespace

MemberAvatar::MemberAvatar(graph::Member member, double size, bool emphasised, QWidget* parent)
    : QWidget(parent),
      m_member(std::move(member)),
      m_size(size),
      m_emphasised(emphasised),
      m_glow(new QGraphicsDropShadowEffect(this)) {
    // Nothing is looked up yet. The container is found through the parent widgets, so the search
    // waits until the avatar is shown or load() is called.
    setObjectName(QStringLiteral("memberAvatar"));
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    // A drop shadow is shifted down and to the right by default; without an offset it becomes an
    // even glow around the avatar.
    m_glow->setOffset(0, 0);
    setGraphicsEffect(m_glow);
    setAccessibleName(QString::fromStdString(m_member.shownName()));
    // An emphasised ring takes its colour from the current look, so the effect has to be given the
    // new colour as well as the widget being repainted.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        applyFrame();
        update();
    });
    applyFrame();
}

MemberAvatar::~MemberAvatar() = default;

QSize MemberAvatar::sizeHint() const {
    const int side = static_cast<int>(std::ceil(m_size));
    return QSize(side, side);
}

// Before the first binding only the member is kept, since the first show looks up its picture
// anyway. Afterwards the old picture stays visible until the new lookup delivers a result.
void MemberAvatar::setMember(graph::Member member) {
    m_member = std::move(member);
    setAccessibleName(QString::fromStdString(m_member.shownName()));
    applyFrame();
    if (m_bound) resolve();
    update();
}

// An empty value returns that part of the ring to its default. In portrait form neither value
// shows, because frame() overrides both.
void MemberAvatar::setRing(std::optional<double> width, std::optional<shell::Argb> color) {
    m_ringWidth = width;
    m_ringColor = color;
    applyFrame();
    update();
}

// Either value turns the avatar into a rounded square; true adds the border and shadow, false
// leaves them out. The field is an optional, so a test on it asks whether this was ever called,
// and the flag itself needs a dereference.
void MemberAvatar::setPortrait(bool framed) {
    m_portraitFramed = framed;
    applyFrame();
    update();
}

// No radius means the avatar is a circle. The painter relies on this to choose the shape of both
// the clip and the ring.
std::optional<double> MemberAvatar::portraitRadius() const {
    if (!m_portraitFramed) return std::nullopt;
    return *m_portraitFramed ? 25.0 : 28.0;
}

void MemberAvatar::setLocalFile(std::optional<QString> path) {
    m_localFile = std::move(path);
    if (m_bound) resolve();
}

// Worked out afresh on each call, so a change of look or member needs no cached copy refreshed. In
// portrait form, emphasis and the values of setRing() have no effect.
AvatarFrame MemberAvatar::frame() const {
    AvatarFrame f =
        avatarFrame(m_member, m_emphasised, m_ringWidth, m_ringColor, widgets::currentThemeLook());
    if (m_portraitFramed) {
        // The portrait's border is the member's colour; its shadow is a dark one.
        f.ringColor = avatarDisplayColor(m_member);
        f.ringWidth = *m_portraitFramed ? 3.0 : 0.0;
        f.glowOpacity = *m_portraitFramed ? 0.35 : 0.0;
        f.glowBlur = *m_portraitFramed ? 20 : 0;
    }
    return f;
}

// Works without a container too, with the built-in art standing in for the provided one.
AvatarFallback MemberAvatar::fallback() const {
    std::shared_ptr<const CharacterArt> art =
        m_container ? m_container->read(characterArtProvider) : nullptr;
    const CharacterArt none;
    return avatarFallback(m_member, art ? *art : none);
}

// Cannot be undone for this widget. The pointer must be cleared because the effect is deleted with
// its removal; applyFrame() then finds null and leaves the glow alone.
void MemberAvatar::dropOwnGlow() {
    if (!m_glow) return;
    setGraphicsEffect(nullptr);  // deletes the effect
    m_glow = nullptr;
}

// Brings the shadow effect in line with frame(). The ring needs no such step, since painting reads
// the frame itself, but a setter that changes the frame has to call this.
void MemberAvatar::applyFrame() {
    if (!m_glow) return;
    const AvatarFrame f = frame();
    QColor glow = m_portraitFramed ? QColor(Qt::black) : widgets::toQColor(f.ringColor);
    glow.setAlphaF(f.glowOpacity);
    m_glow->setColor(glow);
    m_glow->setBlurRadius(f.glowBlur);
    // With the effect disabled the widget is painted directly, without the detour through an
    // off-screen picture.
    m_glow->setEnabled(f.glowOpacity > 0);
}

// Starts the search without waiting for the first show. The widget must already sit below the
// widget carrying the container, because binding happens only once.
void MemberAvatar::load() { bindOnce(); }

void MemberAvatar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    bindOnce();
}

void MemberAvatar::bindOnce() {
    if (m_bound) return;
    // Set before anything else, and never reset. From here on setMember() and setLocalFile() start
    // lookups of their own.
    m_bound = true;
    m_container = ::tambrel::ui::containerOf(this);
    // Without a container there is neither store nor cache, but a local file or a remote address
    // can still provide the picture.
    if (!m_container) {
        resolve();
        return;
    }
    auto* binding = new ::tambrel::ui::ProviderBinding(this, *m_container);
    // The viewed system's store: a panel showing another system shows that system's pictures.
    binding->rebuildOn([this] { resolve(); }, viewImageStoreProvider,
                       viewImageStoreRevisionProvider, imageStoreWarmedProvider);
}

// Starts a new lookup and outdates those still running. It may be called as often as needed: only
// the newest generation can reach setPicture().
void MemberAvatar::resolve() {
    const uint64_t generation = ++m_generation;
    Lookup in;
    in.member = m_member;
    in.localFile = m_localFile;
    // In device pixels, so the picture is sharp on a high-density screen. The value is fixed when
    // the lookup starts.
    in.pixels = avatarPixelSize(m_size, devicePixelRatioF());
    if (m_container) {
        // Reading a provider can throw. The lookup then goes on with whatever was read before
        // that, so a missing store does not cost the member its remote picture.
        try {
            in.store = m_container->read(viewImageStoreProvider);
            in.cache = m_container->read(avatarCacheManagerProvider);
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "remote images",
                std::string("avatar store unavailable: ") + e.what());
        }
    }
    // The callbacks hold a guarded pointer instead of this, because the detached task may finish
    // after the widget is gone.
    QPointer<MemberAvatar> self(this);
    auto current = [self](uint64_t g) { return self && self->m_generation == g; };
    auto apply = [self](QImage picture, AvatarSource source) {
        if (self) self->setPicture(std::move(picture), source);
    };
    startDetached(lookUp(self, generation, std::move(in), current, apply), "images",
                  "member avatar");
}

// A null picture always counts as Fallback, whatever source was passed. The signal is sent in that
// case too, so a listener learns that the search has ended.
void MemberAvatar::setPicture(QImage picture, AvatarSource source) {
    m_picture = std::move(picture);
    m_picture.setDevicePixelRatio(devicePixelRatioF());
    m_shown = m_picture.isNull() ? AvatarSource::Fallback : source;
    update();
    emit pictureResolved();
}

void MemberAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const AvatarFrame f = frame();
    // Uses the exact size, not the widget's rounded-up side, so a fractional size is drawn as
    // given.
    const QRectF circle(0, 0, m_size, m_size);
    const std::optional<double> radius = portraitRadius();
    QPainterPath clip;
    if (radius) {
        clip.addRoundedRect(circle, *radius, *radius);
    } else {
        clip.addEllipse(circle);
    }
    p.save();
    p.setClipPath(clip);
    if (!m_picture.isNull()) {
        p.drawImage(circle, m_picture);
    } else {
        const AvatarFallback fb = fallback();
        // The stand-in picture is the member's own colour whatever the ring is (the look's live
        // colour when emphasised, or a colour the caller set).
        const shell::Argb tint = avatarDisplayColor(m_member);
        if (fb.kind == AvatarFallback::Kind::Initial) {
            QColor disc = widgets::toQColor(tint);
            disc.setAlphaF(0.25);
            p.fillRect(circle, disc);
            // Bold, in the ring colour, shrunk until it fits inside the ring with some room.
            const QString text = QString::fromStdString(fb.text);
            // The inner width left for the letter: at size 40 the margin is 7.2 on each side and
            // leaves 25.6, at size 100 it is capped at 8 and leaves 84.
            const double room = std::max(1.0, m_size - 2 * std::min(8.0, m_size * 0.18));
            QFont font = p.font();
            font.setWeight(QFont::Bold);
            font.setPixelSize(std::max(1, static_cast<int>(m_size * 0.5)));
            QFontMetricsF metrics(font);
            const QRectF bounds = metrics.tightBoundingRect(text);
            // The factor never exceeds 1, so the letter only shrinks. At size 40 the font starts
            // at 20 pixels; bounds 32 wide give 0.8 and so 16 pixels. The lower limit of 1 avoids
            // dividing by zero for a glyph without ink.
            const double scale = std::min(
                {1.0, room / std::max(1.0, bounds.width()), room / std::max(1.0, bounds.height())});
            if (scale < 1)
                font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale)));
            p.setFont(font);
            p.setPen(widgets::toQColor(tint));
            p.drawText(circle, Qt::AlignCenter, text);
        } else {
            std::shared_ptr<const CharacterArt> art =
                m_container ? m_container->read(characterArtProvider) : nullptr;
            const CharacterArt fallbackArt;
            (art ? *art : fallbackArt)
                .paint(p, circle, fb.text, tint, fb.kind == AvatarFallback::Kind::NamedCharacter);
        }
    }
    p.restore();
    // Needed for the portrait without a border: a pen of width 0 does not vanish in Qt but draws a
    // line one pixel wide.
    if (f.ringWidth <= 0) return;
    // A pen is centred on its path, so the path moves inwards by half the width to keep the ring
    // inside the widget: 1.25 for a ring of 2.5.
    const double inset = f.ringWidth / 2;
    p.setPen(QPen(widgets::toQColor(f.ringColor), f.ringWidth));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = circle.adjusted(inset, inset, -inset, -inset);
    if (radius) {
        // The corner radius shrinks by the same inset, so the border's outer edge follows the
        // clip: with radius 25 and a ring of 3 the path has 23.5 and the outer edge 25.
        p.drawRoundedRect(ring, std::max(0.0, *radius - inset), std::max(0.0, *radius - inset));
    } else {
        p.drawEllipse(ring);
    }
}

// Reads nothing: a scope may give its own art (the deck's painters, a test's).
const state::Provider<std::shared_ptr<const CharacterArt>> characterArtProvider{
    "characterArtProvider",
    [](state::Ref&) {
        return std::shared_ptr<const CharacterArt>(std::make_shared<CharacterArt>());
    },
    {.dependencies = state::dependsOn()}};

}  // namespace tambrel::images::ui
