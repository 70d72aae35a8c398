/*
 * Shows markdown or MFM text in a read-only widget as tall as its content. rebuild() turns the
 * text, flavour, members and theme into a new document and a list of links; changes reach it
 * directly or through scheduleRebuild(). Layout asks loadResource() for pictures, and pictureFor()
 * answers at once with a picture or a placeholder while fetchPicture() stores its result and
 * schedules another rebuild. paintEvent() adds what the text layout does not draw and records
 * where turned content lies, so the mouse handlers can map the pointer back. Clicked anchors carry
 * an index into m_links for activateLink().
 */
#include "richtext/ui/rich_text_view.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGlyphRun>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtWidgets/QScrollBar>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "images/image_download.h"
#include "images/image_store_providers.h"
#include "richtext/ui/mfm_blur.h"
#include "richtext/ui/mfm_border.h"
#include "richtext/ui/mfm_motion.h"
#include "richtext/ui/open_card_link.h"
#include "richtext/ui/rich_text_markup.h"
#include "shell/internal_links.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::richtext::ui {

namespace {

// Counted above and below, so the finished image is 16 taller than the picture in it.
constexpr int kPictureMargin = 8;
constexpr int kPictureRadius = 6;
constexpr int kPlaceholderHeight = 120;
// Limits only pictures whose address gives no size; a written size may be taller.
constexpr int kPictureHeightCap = 320;
// The frame of code blocks: it starts this far left of their text, corners rounded so.
constexpr double kCodeInset = 8;
constexpr double kCodeRadius = 6;
// The frame interval of moving MFM functions: about 30 frames a second.
constexpr int kMotionFrameMs = 33;

// A mouse event moved to where the text under the pointer is laid out; whether it was taken
// goes back to the original.
class MappedMouse {
public:
    // Makes a second event only when the position differs; in the usual case get() hands out the
    // original. The original has to outlive this object, since the destructor writes to it.
    MappedMouse(QMouseEvent* event, const QPointF& at) : m_original(event) {
        if (at == event->position()) return;
        m_moved.emplace(event->type(), at, event->globalPosition(), event->button(),
                        event->buttons(), event->modifiers(), event->pointingDevice());
    }
    ~MappedMouse() {
        // Qt looks at the event it sent to decide whether the parent gets it too, so the copy's
        // answer has to be carried back.
        if (m_moved) m_original->setAccepted(m_moved->isAccepted());
    }
    MappedMouse(const MappedMouse&) = delete;
    MappedMouse& operator=(const MappedMouse&) = delete;
    [[nodiscard]] QMouseEvent* get() { return m_moved ? &*m_moved : m_original; }

private:
    QMouseEvent* m_original;
    std::optional<QMouseEvent> m_moved;
};

// A four-pointed star of radius r about c, as sparkles twinkle.
QPainterPath sparklePath(const QPointF& c, double r) {
    QPainterPath path;
    // Control points this close to the centre pull the sides inwards. With a radius of 10 the tips
    // lie 10 out and the control points 2.8 out on both axes.
    const double waist = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + waist, c.y() - waist, c.x() + r, c.y());
    path.quadTo(c.x() + waist, c.y() + waist, c.x(), c.y() + r);
    path.quadTo(c.x() - waist, c.y() + waist, c.x() - r, c.y());
    path.quadTo(c.x() - waist, c.y() - waist, c.x(), c.y() - r);
    path.closeSubpath();
    return path;
}

// Puts a document's picture name through the same QUrl round trip that a name has made when it
// reaches loadResource(). Without it a rule could be stored under one spelling and looked up under
// another.
QString pictureKey(const QString& name) { return QUrl(name).toString(); }

// A framed placeholder of the picture's size: a spinner while it loads, else an icon and the
// notice that the picture is not here.
QImage placeholderPicture(int width, int height, bool loading) {
    const shell::ThemeData& theme = widgets::currentThemeData();
    const shell::ThemeLook& look = theme.look;
    QImage out(width, height + 2 * kPictureMargin, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the one-wide outline on whole pixels and keeps it inside the image.
    const QRectF frame(0.5, kPictureMargin + 0.5, width - 1, height - 1);
    p.setPen(QPen(widgets::toQColor(look.border), 1));
    p.setBrush(widgets::toQColor(theme.cardColor));
    p.drawRoundedRect(frame, kPictureRadius, kPictureRadius);
    if (loading) {
        const QRectF ring(frame.center().x() - 9, frame.center().y() - 9, 18, 18);
        p.setPen(QPen(widgets::toQColor(look.accent), 1.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles count in sixteenths of a degree: from twelve o'clock, three quarters of a turn
        // clockwise. The ring is a still image and does not spin.
        p.drawArc(ring, 90 * 16, -270 * 16);
        return out;
    }
    const QColor muted = widgets::toQColor(look.textTertiary);
    const QPixmap glyph = widgets::iconPixmap(widgets::IconKind::Image, muted, 24);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    const QRectF textArea = frame.adjusted(12, 0, -12, 0);
    const QString notice = RichTextView::tr("This image has not reached this device yet.");
    const QRectF textBox = p.boundingRect(textArea, Qt::AlignHCenter | Qt::TextWordWrap, notice);
    // Icon, a gap of 6 and the wrapped notice form one column, which is centred on the frame. The
    // text is measured first because its height depends on how it wraps.
    const double column = glyph.height() + 6 + textBox.height();
    const double top = frame.center().y() - column / 2;
    p.drawPixmap(QPointF(frame.center().x() - glyph.width() / 2.0, top), glyph);
    p.setPen(muted);
    p.drawText(
        QRectF(textArea.left(), top + glyph.height() + 6, textArea.width(), textBox.height()),
        Qt::AlignHCenter | Qt::TextWordWrap, notice);
    return out;
}

// The picture fitted inside width x height with its aspect kept, corners rounded, with the
// margin above and below.
QImage framedPicture(const QImage& image, int width, int height) {
    QImage out(std::max(1, width), std::max(1, height) + 2 * kPictureMargin,
               QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // For an image of 200 by 100 in a space of 100 by 100 the fitted size is 100 by 50. It is
    // drawn at y = 8 + 25 = 33 in an output 100 wide and 116 tall.
    const QSize fitted = image.size().scaled(width, height, Qt::KeepAspectRatio);
    const QRectF target((width - fitted.width()) / 2.0,
                        kPictureMargin + (height - fitted.height()) / 2.0, fitted.width(),
                        fitted.height());
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(target, kPictureRadius, kPictureRadius);
    p.setClipPath(clip);
    p.drawImage(target, image);
    return out;
}

// Takes the address by value, so the coroutine's own frame keeps it alive while the download is
// pending.
QCoro::Task<std::optional<std::string>> boundedDownload(std::string url) {
    auto downloading = images::downloadImageBytes(std::move(url));
    co_return co_await std::move(downloading);
}

}  // namespace

// The download function for views that have a container; fetchPicture() calls boundedDownload()
// itself when there is none.
const state::Provider<RichTextPictureFetch> richTextPictureFetchProvider{
    "richTextPictureFetchProvider", [](state::Ref&) -> RichTextPictureFetch {
        return [](std::string url) { return boundedDownload(std::move(url)); };
    }};

// Carries out what the resolver makes of a link's target: call the member callback, push a route,
// show a message or hand the address to the platform. The OpenMember case calls the callback
// without testing it, so it relies on the resolver giving that kind only when told that a callback
// exists.
void openInternalLink(QWidget* view, std::optional<std::string_view> target,
                      const MemberTapCallback& onMemberTap, std::string_view activePkSystemId) {
    using Kind = shell::InternalLinkAction::Kind;
    const shell::InternalLinkAction action = shell::resolveInternalLink(
        target, static_cast<bool>(onMemberTap), activePkSystemId, activePkSystemId);
    switch (action.kind) {
        case Kind::Nothing:
            return;
        case Kind::OpenMember:
            onMemberTap(action.value);
            return;
        case Kind::PushRoute:
            // A view outside a router cannot navigate, so the reader gets a notice instead of a
            // click without effect.
            if (shell::Router* router = widgets::routerOf(view)) {
                router->push(action.value);
            } else {
                widgets::showFailureSnackBar(view, toQString(shell::kLinkCannotOpen));
            }
            return;
        case Kind::ShowMessage:
            widgets::showAppSnackBar(view, toQString(action.value));
            return;
        case Kind::OpenExternal:
            // What the platform makes of the address is its own affair; nothing is shown.
            QDesktopServices::openUrl(QUrl(toQString(action.value), QUrl::StrictMode));
            return;
    }
}

// Gets the bytes of one picture, decodes them and stores the outcome under src, the full address
// with any size suffix. All arguments are values because the coroutine outlives the call that
// started it. Whatever goes wrong on the way ends as Missing, and either outcome schedules a
// rebuild, so the loading placeholder is replaced.
QCoro::Task<void> fetchPicture(QPointer<RichTextView> self, QString src, QString url, bool asset) {
    std::optional<std::string> bytes;
    try {
        // The container and the fetch function are taken from the view before the first wait;
        // after a wait the view may be gone.
        state::Container* container = self->m_container;
        const RichTextPictureFetch fetch =
            container ? container->read(richTextPictureFetchProvider)
                      : RichTextPictureFetch([](std::string u) { return boundedDownload(u); });
        if (asset) {
            // Without a container there is no store, so an asset ends as Missing, while a web
            // picture can still be downloaded.
            const images::ImageStorePtr store =
                container ? container->read(images::viewImageStoreProvider) : nullptr;
            if (store) {
                auto loading = store->load();
                const std::vector<images::ImageAsset> assets = co_await std::move(loading);
                const std::string id = url.toStdString();
                for (const images::ImageAsset& record : assets) {
                    if (record.id != id) continue;
                    // The local file comes first. If it is not there or reading it yields nothing,
                    // bytes stays empty and the record's remote address is tried next.
                    if (!record.localPath.empty() &&
                        QFileInfo::exists(QString::fromStdString(record.localPath))) {
                        auto reading = store->readBytes(record);
                        bytes = co_await std::move(reading);
                    }
                    if (!bytes && record.remoteUrl && !record.remoteUrl->empty()) {
                        auto fetching = fetch(*record.remoteUrl);
                        bytes = co_await std::move(fetching);
                    }
                    break;
                }
            }
        } else {
            auto fetching = fetch(url.toStdString());
            bytes = co_await std::move(fetching);
        }
    } catch (const std::exception&) {
        // A picture that cannot be had shows the missing placeholder; nothing is reported.
        bytes.reset();
    }
    // The view may have been destroyed during a wait; the QPointer is null then and the result is
    // dropped.
    if (!self) co_return;
    RichTextView::Picture picture;
    picture.state = RichTextView::Picture::State::Missing;
    if (bytes) {
        QImage image = QImage::fromData(QByteArray::fromStdString(*bytes));
        // Bytes that do not decode as an image leave the state at Missing, the same as a failed
        // download.
        if (!image.isNull()) {
            picture.state = RichTextView::Picture::State::Ready;
            picture.image = std::move(image);
        }
    }
    // The rebuild makes the layout ask for the picture again, and pictureFor() then finds this
    // entry.
    self->m_pictures[src] = std::move(picture);
    self->scheduleRebuild();
}

RichTextView::RichTextView(QWidget* parent) : RichTextView(QString(), parent) {}

RichTextView::RichTextView(const QString& text, QWidget* parent)
    : QTextBrowser(parent), m_text(text) {
    setObjectName(QStringLiteral("richTextView"));
    setReadOnly(true);
    // With its own link opening on, the browser would load the clicked address as a new document
    // in place of the text. Off, a click only emits anchorClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The layout asks heightForWidth() for the height. Together with the hidden scroll bars this
    // makes the view as tall as its text, and an outer area does the scrolling.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    setSelectable(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // An anchor such as "rt:3" has the path "3", an index into m_links. Other schemes and
        // paths that are not numbers do nothing.
        if (url.scheme() != QLatin1String("rt")) return;
        bool ok = false;
        const int index = url.path().toInt(&ok);
        if (ok) activateLink(index);
    });
    // Colours of the theme are built into the document and its pictures, so a repaint alone would
    // keep the old ones.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { scheduleRebuild(); });
    m_motionTimer.setInterval(kMotionFrameMs);
    connect(&m_motionTimer, &QTimer::timeout, this, [this] {
        // Reduced motion can be switched on while the timer runs. One full repaint then shows the
        // functions at rest, and no more ticks follow.
        if (widgets::lookNotifier().reducedMotion()) {
            m_motionTimer.stop();
            viewport()->update();
            return;
        }
        // Only where moving content was and will be: the rest of a long text stays as it is.
        if (m_movingArea.isEmpty()) {
            viewport()->update();
        } else {
            viewport()->update(m_movingArea);
        }
    });
    m_shownFor.start();
    // Built at once and not scheduled, so a new view can be measured as soon as it exists.
    rebuild();
}

RichTextView::~RichTextView() = default;

void RichTextView::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    rebuild();
}

void RichTextView::setMembers(std::vector<graph::Member> members) {
    setMembers(std::make_shared<const std::vector<graph::Member>>(std::move(members)));
}

// The list is shared and not copied. Null is allowed and means no members are known. Lists are not
// compared, so each call rebuilds.
void RichTextView::setMembers(std::shared_ptr<const std::vector<graph::Member>> members) {
    m_members = std::move(members);
    rebuild();
}

// Stores the wish and works out the flags from it, the flavour and the preview state: rendered MFM
// text cannot be selected, but its source preview can. The code that changes flavour or preview
// calls this again with the stored wish.
void RichTextView::setSelectable(bool selectable) {
    m_selectable = selectable;
    Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    if (m_selectable && (m_sourcePreview || m_flavor != MarkdownFlavor::Mfm)) {
        flags |= Qt::TextSelectableByMouse;
    }
    setTextInteractionFlags(flags);
}

// Needs no rebuild, because the callback is looked up when a link is activated.
void RichTextView::setOnMemberTap(MemberTapCallback onMemberTap) {
    m_onMemberTap = std::move(onMemberTap);
}

void RichTextView::setSourcePreview(bool preview) {
    if (preview == m_sourcePreview) return;
    m_sourcePreview = preview;
    setSelectable(m_selectable);
    rebuild();
}

// Acts on the link with this index in the current document. Indexes out of range are ignored, and
// in a source preview links do nothing.
void RichTextView::activateLink(int index) {
    if (m_sourcePreview) return;
    if (index < 0 || static_cast<size_t>(index) >= m_links.size()) return;
    // A copy, because the actions below can rebuild the view, directly through the blur toggle or
    // through what a callback does, and a rebuild replaces m_links.
    const RichTextLink link = m_links[static_cast<size_t>(index)];
    const std::string target = link.target.toStdString();
    switch (link.kind) {
        case RichTextLink::Kind::Link:
            if (m_flavor == MarkdownFlavor::Mfm && target.starts_with("tambrel:")) {
                // MFM links into the app say nothing when they cannot be opened.
                if (const auto ref = graph::parseCardLink(target)) (void)openCardRef(*ref);
                return;
            }
            openInternalLink(this, target, m_onMemberTap, m_activePkSystemId);
            return;
        case RichTextLink::Kind::Chip:
            if (const auto ref = graph::parseCardLink(target)) (void)openCardRef(*ref);
            return;
        case RichTextLink::Kind::Mention: {
            // A mention carries a name and not an id. Names are compared without regard to case,
            // and when two members share one the first in the list is taken.
            if (!m_onMemberTap || !m_members) return;
            const QString wanted = link.target.toLower();
            for (const graph::Member& m : *m_members) {
                if (QString::fromStdString(m.name).toLower() == wanted) {
                    m_onMemberTap(m.id);
                    return;
                }
            }
            return;
        }
        case RichTextLink::Kind::BlurToggle:
            // One flag covers the whole view, so a click on one blurred run uncovers or covers
            // them all.
            m_blurred = !m_blurred;
            rebuild();
            return;
    }
}

// Returns nothing when the reference was opened, and otherwise the result that says why not. The
// callers here drop that result, so such a link stays silent.
std::optional<shell::CardRouteResult> RichTextView::openCardRef(const graph::CardRef& ref) {
    // The callback is used only for members of the active system, and an empty system counts as
    // the active one. A member of another system goes through openCardLink().
    if (ref.kind == graph::CardKind::Member &&
        (ref.system.empty() || ref.system == m_activePkSystemId) && m_onMemberTap) {
        m_onMemberTap(ref.id);
        return std::nullopt;
    }
    shell::CardRouteResult result = openCardLink(this, ref, m_activePkSystemId);
    if (std::holds_alternative<shell::CardRoute>(result)) return std::nullopt;
    return result;
}

// Finds the container through the widget's parents and follows the providers the view depends on.
// As the view may be created before it has a parent, this runs on each show and change of parent
// until a container is found; from then on m_bound stops it, so nothing is watched twice.
void RichTextView::bindOnce() {
    if (m_bound) return;
    m_container = ::tambrel::ui::containerOf(this);
    if (!m_container) return;
    m_bound = true;
    auto* binding = new ::tambrel::ui::ProviderBinding(this, *m_container);
    // Each source on its own: a container without one (preferences not open, no image store)
    // leaves that part at its default and the text is still shown.
    const auto follow = [](const char* what, auto&& watch) {
        try {
            watch();
        } catch (const std::exception& error) {
            log(LogLevel::Warning, "rich text",
                std::string(what) + " not followed: " + error.what());
        }
    };
    follow("flavour", [&] {
        binding->watch(markdownFlavorProvider, [this](const MarkdownFlavor& flavor) {
            if (flavor == m_flavor) return;
            m_flavor = flavor;
            // Whether text can be selected depends on the flavour, so the interaction flags are
            // worked out again.
            setSelectable(m_selectable);
            scheduleRebuild();
        });
    });
    follow("system", [&] {
        binding->watch(systems::systemProvider,
                       [this](const std::optional<graph::SystemProfile>& s) {
                           std::string pk = s && s->pkSystemId ? *s->pkSystemId : std::string();
                           // A profile can change in ways that do not matter here; only a new id
                           // is worth a rebuild.
                           if (pk == m_activePkSystemId) return;
                           m_activePkSystemId = std::move(pk);
                           scheduleRebuild();
                       });
    });
    // A picture that reaches the store later replaces its placeholder.
    follow("image store", [&] {
        // The first call only sets this flag, so pictures already loading are not thrown away when
        // the watch begins. It is shared because it has to outlive bindOnce().
        auto seen = std::make_shared<bool>(false);
        binding->watch(images::viewImageStoreRevisionProvider, [this, seen](const int64_t&) {
            if (!*seen) {
                *seen = true;
                return;
            }
            // Only entries from the store are forgotten, including those already shown; the next
            // layout asks for them again. Web pictures do not depend on the store and stay.
            for (auto it = m_pictures.begin(); it != m_pictures.end();) {
                if (it.key().startsWith(QLatin1String("asset:"), Qt::CaseInsensitive)) {
                    it = m_pictures.erase(it);
                } else {
                    ++it;
                }
            }
            scheduleRebuild();
        });
    });
}

// Gathers several changes in one turn of the event loop into one rebuild: three pictures arriving
// together lay the text out once. If rebuild() is called directly in the meantime, the queued call
// finds the flag cleared and does nothing. With the view as its context, the call is dropped when
// the view is destroyed.
void RichTextView::scheduleRebuild() {
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending) rebuild();
    });
}

// Makes a new document from the current state and puts it in place of the old one. The order
// matters: build the content, collect the picture rules, install the document, and only then
// follow its size and reset what belonged to the old layout. Link indexes, turned areas and the
// hovered chip are valid for one document only.
void RichTextView::rebuild() {
    m_rebuildPending = false;
    RichTextContext context;
    context.theme = widgets::currentThemeData();
    context.members = m_members;
    context.activePkSystemId = m_activePkSystemId;
    context.blurred = m_blurred;

    // A fresh document, laid out only once its pictures' rules are known.
    auto* doc = new QTextDocument(this);
    doc->setDocumentMargin(0);
    // A preview of markdown being written shows it as markdown, also for MFM readers.
    if (m_sourcePreview) {
        m_links = buildMarkdownDocument(*doc, m_text, m_flavor, context, MarkdownReading::Preview);
    } else if (m_flavor == MarkdownFlavor::Mfm) {
        m_links = buildMfmDocument(*doc, m_text, context);
    } else {
        m_links = buildMarkdownDocument(*doc, m_text, m_flavor, context);
    }
    // Gathered before setDocument(), because laying the document out calls pictureFor(), which
    // looks the rules up here.
    m_pictureRules.clear();
    m_hasMotions = false;
    m_hasMoving = false;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.hasProperty(kMotionProperty)) {
                m_hasMotions = true;
                // Still functions such as a fixed turn set only m_hasMotions, which asks for extra
                // painting; m_hasMoving is what runs the timer.
                for (const auto& entry :
                     f.property(kMotionProperty).value<MfmMotionStack>().motions) {
                    if (mfmMotionMoves(entry.second)) m_hasMoving = true;
                }
            }
            if (!f.isImageFormat()) continue;
            m_pictureRules.insert(pictureKey(f.toImageFormat().name()),
                                  static_cast<PictureRules>(f.intProperty(kPictureRulesProperty)));
        }
    }
    // Text without a colour of its own follows the palette, and the clear base lets what lies
    // behind the view show through.
    QPalette pal = palette();
    pal.setColor(QPalette::Text, widgets::toQColor(context.theme.look.textPrimary));
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);

    // The control deletes its own first document itself; earlier ones of ours go here.
    const QPointer<QTextDocument> old = document();
    setDocument(doc);
    // Deferred because a rebuild can start inside a click on the old document, as the blur toggle
    // does, and that click is still being handled.
    if (old && old->parent() == this) old->deleteLater();
    // The width the pictures were made for; resizeEvent() compares against it.
    m_builtWidth = viewport()->width();
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateHeight(); });
    updateHeight();
    // These hold positions and indexes of the old document. Left in place, they would send clicks
    // to the wrong spot until the next paint, or light a chip that now has another index.
    m_movingArea = QRegion();
    m_turned.clear();
    m_hoveredChip = -1;
    m_shownFor.start();
    updateMotionTimer();
    viewport()->update();
    emit rebuilt();
}

void RichTextView::updateHeight() {
    // The height follows the width through heightForWidth; layouts ask again after this. A
    // measurement at another width relays the document out: that is no change of the text.
    if (m_measuring) return;
    // A new font (the widget's, given to the document) changes heights without a new revision.
    m_heightCache = {-1, -1, 0};
    updateGeometry();
}

// Lays the shown document out at the asked width, reads its height and puts the old width back.
// Layouts ask often, so the last answer is kept by text width and document revision;
// updateHeight() clears it for changes that leave the revision alone.
int RichTextView::heightForWidth(int width) const {
    QTextDocument* doc = document();
    const int textWidth = std::max(1, width - 2 * frameWidth());
    const auto& [cachedWidth, cachedRevision, cachedHeight] = m_heightCache;
    if (cachedWidth == textWidth && cachedRevision == doc->revision()) return cachedHeight;
    const qreal shown = doc->textWidth();
    m_measuring = true;
    doc->setTextWidth(textWidth);
    // Rounded up, so 100.2 becomes 101 and the last line is not cut off at the bottom.
    const int h = static_cast<int>(std::ceil(doc->size().height())) + 2 * frameWidth();
    // The view is still painted at its own width, so a trial measurement must not leave the text
    // wrapped for another.
    if (shown != textWidth) doc->setTextWidth(shown);
    m_measuring = false;
    m_heightCache = {textWidth, doc->revision(), h};
    return h;
}

// The width is at least 200, so a view that has not been laid out yet does not ask for the great
// height of a very narrow column.
QSize RichTextView::sizeHint() const {
    const int w = std::max(200, width());
    return {w, heightForWidth(w)};
}

QSize RichTextView::minimumSizeHint() const { return {40, heightForWidth(std::max(40, width()))}; }

bool RichTextView::event(QEvent* event) {
    // Done before the base class sees the event, so a flavour or system that is already known can
    // schedule its rebuild early.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) bindOnce();
    if (event->type() == QEvent::Show) {
        // Shown anew: the moving functions start their cycles again.
        m_shownFor.start();
        updateMotionTimer();
    } else if (event->type() == QEvent::Hide) {
        // A hidden view has nothing to animate; showing it again restarts the timer.
        m_motionTimer.stop();
    }
    return QTextBrowser::event(event);
}

void RichTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // Pictures are drawn for the width; a new width draws them again.
    if (!m_pictureRules.isEmpty() && viewport()->width() != m_builtWidth) scheduleRebuild();
    updateHeight();
}

void RichTextView::updateMotionTimer() {
    if (m_hasMoving && isVisible() && !widgets::lookNotifier().reducedMotion()) {
        // Calling start() on a running QTimer begins its interval anew, so repeated calls could
        // keep holding back the next frame.
        if (!m_motionTimer.isActive()) m_motionTimer.start();
    } else {
        m_motionTimer.stop();
    }
}

// Gives one frame, in viewport coordinates, for each unbroken run of code blocks. A block of code
// is a row of text blocks, one per line, so neighbours are united until a block without the
// property ends the run; two runs with a paragraph between them get two frames.
std::vector<QRectF> RichTextView::codeBlockFrames() const {
    std::vector<QRectF> frames;
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    bool open = false;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        if (!bf.boolProperty(kCodeBlockProperty)) {
            open = false;
            continue;
        }
        const QRectF r = layout->blockBoundingRect(b).translated(offset);
        // To the text's right edge, whatever the block's own margins.
        const QRectF box(QPointF(r.left() + bf.leftMargin() - kCodeInset, r.top()),
                         QPointF(offset.x() + document()->textWidth(), r.bottom()));
        if (open) {
            frames.back() = frames.back().united(box);
        } else {
            frames.push_back(box);
            open = true;
        }
    }
    return frames;
}

// Paints in layers: code fills, the text itself, then code outlines, the lit chip, and block by
// block quote bars, borders, blurred runs, readings and moved content. The walk covers the whole
// document even when only a part is repainted, so the recorded moving and turned areas are
// complete after each paint.
void RichTextView::paintEvent(QPaintEvent* event) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const std::vector<QRectF> codeFrames = codeBlockFrames();
    // Kept in its own scope because a widget takes only one active painter at a time: this one has
    // to end before the base class opens its own.
    if (!codeFrames.empty()) {
        // The fill of code blocks goes under their text.
        QPainter under(viewport());
        under.setRenderHint(QPainter::Antialiasing);
        under.setPen(Qt::NoPen);
        under.setBrush(widgets::toQColor(look.surface));
        for (const QRectF& frame : codeFrames) {
            under.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), kCodeRadius, kCodeRadius);
        }
    }
    QTextBrowser::paintEvent(event);
    // Reduced motion holds every moving function at rest; turned and moved content stays so.
    const bool still = widgets::lookNotifier().reducedMotion();
    const double seconds = still ? 0 : m_shownFor.elapsed() / 1000.0;
    // paintMotions() fills both again for each block. Clearing them inside it would leave only the
    // last block's areas.
    if (m_hasMotions) {
        m_movingArea = QRegion();
        m_turned.clear();
    }
    // The bar along the start of quotes and the frame of code blocks.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(widgets::toQColor(look.border), 1));
    p.setBrush(Qt::NoBrush);
    for (const QRectF& frame : codeFrames) {
        p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), kCodeRadius, kCodeRadius);
    }
    if (m_hoveredChip >= 0) {
        // The chip's tap area, lit while the pointer is on it.
        QColor lit = widgets::toQColor(look.accent);
        lit.setAlphaF(0.14f);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(lit);
        for (const QRectF& box : linkBounds(m_hoveredChip)) {
            const QRectF area = box.adjusted(-3, 1, 3, -1);
            p.drawRoundedRect(area, std::min(8.0, area.height() / 2),
                              std::min(8.0, area.height() / 2));
        }
        p.restore();
    }
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        const QRectF r = layout->blockBoundingRect(b).translated(offset);
        if (bf.hasProperty(kQuoteDepthProperty)) {
            // The bar is 3 wide and starts 10 left of the quoted text, but never left of the
            // view's edge.
            const double x = std::max(0.0, r.left() + bf.leftMargin() - 10);
            p.fillRect(QRectF(x, r.top(), 3, r.height()), widgets::toQColor(accentShadeOf(look)));
        }
        paintBorders(p, b, r.topLeft());
        paintBlurs(p, b, r.topLeft());
        paintRubies(p, b, r.topLeft());
        if (m_hasMotions) paintMotions(p, b, r.topLeft(), seconds, still);
    }
}

// Draws the small reading above its base text. The property holds an id and the reading; a base
// split into several fragments by other formatting shares the id, so its parts are united and the
// reading is drawn once over the whole.
void RichTextView::paintRubies(QPainter& p, const QTextBlock& block, const QPointF& origin) {
    struct Ruby {
        QString reading;
        QFont font;
        QRectF base;
    };
    std::map<int, Ruby> rubies;
    const QTextLayout* layout = block.layout();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QVariantList ruby = f.charFormat().property(kRubyProperty).toList();
        if (ruby.size() != 2 || ruby.at(1).toString().isEmpty()) continue;
        const int start = f.position() - block.position();
        Ruby& r = rubies[ruby.at(0).toInt()];
        if (r.reading.isEmpty()) {
            r.reading = ruby.at(1).toString();
            r.font = rubyFont(f.charFormat().font());
        }
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // The part of the fragment on this line, in block positions. A fragment at [5, 12) on
            // lines [0, 8) and [8, 20) gives [5, 8) and then [8, 12); on other lines the start is
            // not below the end and the line is skipped.
            const int s = std::max(start, line.textStart());
            const int e = std::min(start + f.length(), line.textStart() + line.textLength());
            if (s >= e) continue;
            const double x1 = line.cursorToX(s);
            const double x2 = line.cursorToX(e);
            r.base = r.base.united(QRectF(x1, line.y(), x2 - x1, line.ascent()));
        }
    }
    if (rubies.empty()) return;
    p.save();
    p.setPen(widgets::toQColor(widgets::currentThemeLook().textSecondary));
    for (const auto& [id, r] : rubies) {
        if (r.base.isEmpty()) continue;
        p.setFont(r.font);
        const QFontMetricsF metrics(r.font);
        // Centred over the base, its bottom on the top of the base's letters.
        const QRectF box(origin.x() + r.base.left(), origin.y() + r.base.top() - metrics.height(),
                         r.base.width(), metrics.height());
        // A reading wider than its base runs out evenly on both sides, which is why clipping is
        // off.
        p.drawText(box, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextDontClip, r.reading);
    }
    p.restore();
}

// Draws the runs marked for blurring as blurred images over the text. The colour comes from the
// property and not from the glyphs' own format. Each fragment has an image of its own, even when
// it wraps over several lines.
void RichTextView::paintBlurs(QPainter& p, const QTextBlock& block, const QPointF& origin) {
    const QTextLayout* layout = block.layout();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QVariant color = f.charFormat().property(kBlurColorProperty);
        if (!color.isValid()) continue;
        const int start = f.position() - block.position();
        // The run's glyphs in its own colour, drawn aside with room for the blur to spread.
        std::vector<QGlyphRun> runs;
        QRectF bounds;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int s = std::max(start, line.textStart());
            const int e = std::min(start + f.length(), line.textStart() + line.textLength());
            if (s >= e) continue;
            for (const QGlyphRun& run : line.glyphRuns(s, e - s)) {
                runs.push_back(run);
                bounds = bounds.united(run.boundingRect());
            }
        }
        // A run of nothing but spaces has no visible glyphs and would need an image without size.
        if (runs.empty() || bounds.isEmpty()) continue;
        // A Gaussian has almost faded out three sigmas from its middle; with less room the blur
        // would end in a hard edge. A sigma of 2 would give 6 pixels on each side.
        const double room = 3 * kMfmBlurSigma;
        const QRect area = bounds.adjusted(-room, -room, room, room).toAlignedRect();
        QImage sharp(area.size(), QImage::Format_ARGB32_Premultiplied);
        sharp.fill(Qt::transparent);
        {
            QPainter offscreen(&sharp);
            // Whole-pixel bounds and this shift let the image go back to the same place without
            // being resampled.
            offscreen.translate(-area.topLeft());
            offscreen.setPen(color.value<QColor>());
            for (const QGlyphRun& run : runs) offscreen.drawGlyphRun(QPointF(0, 0), run);
        }
        p.drawImage(origin + QPointF(area.topLeft()), gaussianBlur(sharp, kMfmBlurSigma));
    }
}

// Frames bordered text, line by line. The property is a list of six values: id, style, width,
// colour, radius and clip. A list of any other length is taken as no border.
void RichTextView::paintBorders(QPainter& p, const QTextBlock& block, const QPointF& origin) {
    // The runs of one border, as [start, end) positions in the block.
    struct Run {
        QVariantList shape;
        int start;
        int end;
    };
    std::vector<Run> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QVariantList shape = f.charFormat().property(kBorderProperty).toList();
        if (shape.size() != 6) continue;
        const int start = f.position() - block.position();
        // Formatting inside a border splits it into fragments. With one id, [3, 6) and [6, 9) join
        // into [3, 9); the check that they touch keeps separate stretches from being framed as
        // one.
        if (!runs.empty() && runs.back().shape.at(0) == shape.at(0) && runs.back().end == start) {
            runs.back().end = start + f.length();
        } else {
            runs.push_back({shape, start, start + f.length()});
        }
    }
    const QTextLayout* layout = block.layout();
    for (const Run& run : runs) {
        MfmBorder border;
        border.style = static_cast<MfmBorderStyle>(run.shape.at(1).toInt());
        border.width = run.shape.at(2).toDouble();
        border.color = run.shape.at(3).toUInt();
        border.radius = run.shape.at(4).toDouble();
        border.clip = run.shape.at(5).toBool();
        // One frame per line the run covers.
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int s = std::max(run.start, line.textStart());
            const int e = std::min(run.end, line.textStart() + line.textLength());
            if (s >= e) continue;
            const double x1 = line.cursorToX(s);
            const double x2 = line.cursorToX(e);
            // Sideways the run's own spaces hold the frame; up and down it reaches past the line.
            const double inset = borderInset(border);
            // With an inset of 3, a line at y = 20 with a height of 18 gets a box from 17 to 41.
            const QRectF box(origin.x() + x1, origin.y() + line.y() - inset, x2 - x1,
                             line.height() + 2 * inset);
            paintBorder(p, borderGeometry(border, box));
        }
    }
}

// Draws text under MFM motion functions from its glyph runs, turned, moved and coloured for the
// given time. The first pass collects the glyphs and each function's content box; the second
// draws. They cannot be one pass, because a function may cover several fragments and turns them
// about a box that is known only after the last of them.
void RichTextView::paintMotions(QPainter& p, const QTextBlock& block, const QPointF& origin,
                                double seconds, bool still) {
    struct Piece {
        MfmMotionStack stack;
        QColor color;
        double fontSize;
        std::vector<QGlyphRun> runs;
    };
    std::vector<Piece> pieces;
    // Each function's content box in the block: the union of its glyphs where they are laid out.
    std::map<int, QRectF> boxes;
    const QTextLayout* layout = block.layout();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QTextCharFormat format = f.charFormat();
        const QVariant color = format.property(kMotionColorProperty);
        if (!color.isValid()) continue;
        Piece piece{format.property(kMotionProperty).value<MfmMotionStack>(),
                    color.value<QColor>(),
                    static_cast<double>(format.hasProperty(QTextFormat::FontPixelSize)
                                            ? format.intProperty(QTextFormat::FontPixelSize)
                                            : 22),
                    {}};
        const int start = f.position() - block.position();
        QRectF bounds;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int s = std::max(start, line.textStart());
            const int e = std::min(start + f.length(), line.textStart() + line.textLength());
            if (s >= e) continue;
            for (const QGlyphRun& run : line.glyphRuns(s, e - s)) {
                piece.runs.push_back(run);
                bounds = bounds.united(run.boundingRect());
            }
        }
        // Fragments without glyphs are left out and do not widen a function's box.
        if (piece.runs.empty()) continue;
        // A fragment counts towards the box of each function around it, so an outer box also
        // covers what its inner functions hold.
        for (const auto& [id, motion] : piece.stack.motions) boxes[id] = boxes[id].united(bounds);
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) return;

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QTransform toViewport = QTransform::fromTranslate(origin.x(), origin.y());
    std::map<int, bool> sparkled;
    for (const Piece& piece : pieces) {
        // The innermost function turns its content first, the outer ones turn the result.
        QTransform t;
        QColor color = piece.color;
        bool moving = false;
        // The stack lists the outermost function first, hence the walk from the back. In a product
        // of QTransforms the left one is applied first, so multiplying on the right adds the next
        // function outwards.
        for (auto m = piece.stack.motions.rbegin(); m != piece.stack.motions.rend(); ++m) {
            const auto& [id, motion] = *m;
            if (mfmMotionMoves(motion)) {
                moving = true;
                // Under reduced motion only the moving functions are skipped; a fixed turn around
                // them still applies.
                if (still) continue;
            }
            t = t * mfmMotionTransform(motion, boxes[id], piece.fontSize, seconds);
            color = mfmRainbowColor(motion, color, seconds);
        }
        // The glyphs are in block coordinates: the functions act there, and the shift to the
        // viewport comes last.
        p.setTransform(t * toViewport);
        p.setPen(color);
        for (const QGlyphRun& run : piece.runs) p.drawGlyphRun(QPointF(0, 0), run);
        QRectF drawn;
        for (const QGlyphRun& run : piece.runs) drawn = drawn.united(run.boundingRect());
        const QPolygonF outline = (t * toViewport).map(QPolygonF(drawn));
        if (moving) {
            // Room for the whole cycle: turns, swells and jumps reach beyond the resting box.
            const double reach = std::max(drawn.width(), drawn.height()) / 2 + piece.fontSize;
            m_movingArea +=
                toViewport.mapRect(drawn).adjusted(-reach, -reach, reach, reach).toAlignedRect();
        } else if (!t.isIdentity() && t.isInvertible()) {
            // Maps a point of the viewport back to where the plain text lies: into the block,
            // through the reversed functions, and out again. If the block starts at the corner and
            // its content is doubled from there, (40, 20) becomes (20, 10). A transform that
            // flattens its content has no inverse and is left out.
            m_turned.emplace_back(outline, toViewport.inverted() * t.inverted() * toViewport);
        }
        // The stars below are mapped to the viewport by hand, so the painter's transform has to be
        // clear.
        p.setTransform(QTransform());
        if (still) continue;
        for (const auto& [id, motion] : piece.stack.motions) {
            // A sparkle function over several fragments is met once per fragment; marking its id
            // keeps its stars from being drawn again over the same box.
            if (motion.kind != MfmMotionKind::Sparkle || sparkled[id]) continue;
            sparkled[id] = true;
            p.setPen(Qt::NoPen);
            for (const MfmSparkle& star : mfmSparkles(motion, boxes[id], seconds)) {
                if (star.radius <= 0) continue;
                QColor glow = piece.color;
                glow.setAlphaF(static_cast<float>(glow.alphaF() * star.opacity));
                p.setBrush(glow);
                p.drawPath(toViewport.map(sparklePath(star.centre, star.radius)));
            }
        }
    }
    p.restore();
}

// Turns a pointer position into the one where the text under it was laid out, by the outlines of
// the last paint. Only content at rest is recorded; moving content is hit where it rests. Outside
// the outlines the point comes back unchanged.
QPointF RichTextView::untransformed(const QPointF& at) const {
    // The last drawn on top wins, as the reader sees it.
    for (auto it = m_turned.rbegin(); it != m_turned.rend(); ++it) {
        if (it->first.containsPoint(at, Qt::OddEvenFill)) return it->second.map(at);
    }
    return at;
}

void RichTextView::mousePressEvent(QMouseEvent* event) {
    // Press and release are mapped alike, since a click counts as one on a link only when both
    // find the same anchor.
    MappedMouse mapped(event, untransformed(event->position()));
    QTextBrowser::mousePressEvent(mapped.get());
}

void RichTextView::mouseReleaseEvent(QMouseEvent* event) {
    MappedMouse mapped(event, untransformed(event->position()));
    QTextBrowser::mouseReleaseEvent(mapped.get());
}

// Follows the pointer to light the chip under it. The anchor is looked up at the mapped position,
// so a turned chip reacts where it is seen. Other links and positions without a link give -1.
void RichTextView::mouseMoveEvent(QMouseEvent* event) {
    MappedMouse mapped(event, untransformed(event->position()));
    QTextBrowser::mouseMoveEvent(mapped.get());
    const QUrl anchor(anchorAt(mapped.get()->position().toPoint()));
    int chip = -1;
    bool ok = false;
    const int index = anchor.scheme() == QLatin1String("rt") ? anchor.path().toInt(&ok) : -1;
    if (ok && index >= 0 && static_cast<size_t>(index) < m_links.size() &&
        m_links[static_cast<size_t>(index)].kind == RichTextLink::Kind::Chip) {
        chip = index;
    }
    // Repaints only when the chip changes and not for each move of the pointer.
    if (chip != m_hoveredChip) {
        m_hoveredChip = chip;
        viewport()->update();
    }
}

void RichTextView::leaveEvent(QEvent* event) {
    QTextBrowser::leaveEvent(event);
    // No move event comes after the pointer has left, so the chip would stay lit.
    if (m_hoveredChip >= 0) {
        m_hoveredChip = -1;
        viewport()->update();
    }
}

// Gives the boxes of a link in viewport coordinates, one for each line it covers. A chip consists
// of several fragments, such as its dot and its label, which share a link index; those that touch
// on one line within half a pixel become one box, so the highlight has no seams.
std::vector<QRectF> RichTextView::linkBounds(int index) const {
    std::vector<QRectF> out;
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout* docLayout = document()->documentLayout();
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        const QPointF origin = docLayout->blockBoundingRect(b).topLeft() + offset;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            if (!format.hasProperty(kLinkIndexProperty) ||
                format.intProperty(kLinkIndexProperty) != index) {
                continue;
            }
            const int start = f.position() - b.position();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int s = std::max(start, line.textStart());
                const int e = std::min(start + f.length(), line.textStart() + line.textLength());
                if (s >= e) continue;
                const QRectF box(origin.x() + line.cursorToX(s), origin.y() + line.y(),
                                 line.cursorToX(e) - line.cursorToX(s), line.height());
                // Runs side by side on one line make one box.
                if (!out.empty() && std::abs(out.back().top() - box.top()) < 0.5 &&
                    std::abs(out.back().right() - box.left()) < 0.5) {
                    out.back() = out.back().united(box);
                } else {
                    out.push_back(box);
                }
            }
        }
    }
    return out;
}

QVariant RichTextView::loadResource(int type, const QUrl& name) {
    // Nothing but pictures is served, and the base class is not called: its version would try to
    // read the name as a file.
    if (type != QTextDocument::ImageResource) return {};
    return pictureFor(name.toString());
}

// Gives the image for a picture name right away, as layout cannot wait: the picture when it is
// Ready, a placeholder while it is Loading or Missing. The first request for a web or asset
// address also starts the fetch, and the rebuild after it asks again.
QImage RichTextView::pictureFor(const QString& src) {
    const PictureRules rules = m_pictureRules.value(src, PictureRules::Markdown);
    const ImageAddress address = splitImageSize(src);
    const QUrl url(address.url, QUrl::StrictMode);
    // An empty name, or one without a scheme, takes up a single clear pixel and no placeholder.
    if (src.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
        none.fill(Qt::transparent);
        return none;
    }
    const QString scheme = url.scheme().toLower();
    const QString assetId = url.path().trimmed();
    const bool asset = scheme == QLatin1String("asset") && !assetId.isEmpty();
    // Only the image store and https: a text from someone else never reaches a file on this
    // device or a plain-text address.
    const bool web = scheme == QLatin1String("https");
    // The key is the whole address with its size, so one picture written in two sizes is fetched
    // and held twice.
    auto found = m_pictures.find(src);
    if (found == m_pictures.end()) {
        Picture fresh;
        fresh.state = asset || web ? Picture::State::Loading : Picture::State::Missing;
        // Stored before the fetch starts, so layouts that ask meanwhile find the Loading entry and
        // do not start a second fetch. A Missing entry is found in the same way and is not tried
        // again while it stays here.
        found = m_pictures.insert(src, fresh);
        if (asset || web) {
            startDetached(fetchPicture(QPointer<RichTextView>(this), src,
                                       asset ? assetId : address.url, asset),
                          "rich text", "picture");
        }
    }
    const Picture& picture = found.value();
    const int available = std::max(40, viewport()->width() - 4);
    const bool sized = address.width || address.height;
    if (picture.state != Picture::State::Ready) {
        int w = static_cast<int>(address.width.value_or(available));
        if (rules == PictureRules::Mfm) w = std::min(w, available);
        const int h = static_cast<int>(address.height.value_or(kPlaceholderHeight));
        return placeholderPicture(std::max(1, w), std::max(1, h),
                                  picture.state == Picture::State::Loading);
    }
    const QSize natural = picture.image.size();
    const double aspect = natural.height() > 0 ? double(natural.width()) / natural.height() : 1;
    double w = 0;
    double h = 0;
    if (sized) {
        // One given side sets the other by the aspect: a height of 100 for a picture of 1600 by
        // 800 gives a width of 200. With both given they are taken as written, and framedPicture()
        // fits the picture inside.
        w = address.width.value_or(address.height.value_or(0) * aspect);
        h = address.height.value_or(w / aspect);
        if (rules == PictureRules::Mfm && w > available) {
            // Height first, as it needs the old width: 800 by 400 with 600 available becomes 300
            // high and then 600 wide.
            h = h * available / w;
            w = available;
        }
    } else {
        if (rules == PictureRules::Markdown) {
            // In markdown a stored picture keeps its natural width, while one from the web is
            // stretched or shrunk to the width of the view.
            w = asset ? natural.width() : available;
        } else {
            w = std::min<double>(natural.width(), available);
        }
        h = w / aspect;
        // A web picture of 400 by 800 in a width of 600 would be 1200 high; it is cut to a height
        // of 320 and a width of 160, so the aspect is kept.
        if (h > kPictureHeightCap) {
            h = kPictureHeightCap;
            w = h * aspect;
        }
    }
    return framedPicture(picture.image, std::max(1, static_cast<int>(std::lround(w))),
                         std::max(1, static_cast<int>(std::lround(h))));
}

}  // namespace tambrel::richtext::ui
