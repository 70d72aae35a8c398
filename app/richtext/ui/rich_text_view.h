#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPolygonF>
#include <QtGui/QRegion>
#include <QtGui/QTransform>
#include <QtWidgets/QTextBrowser>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "graph/card_ref.h"
#include "graph/member.h"
#include "richtext/ui/rich_text_document.h"
#include "shell/app_links.h"

class QPainter;
class QTextBlock;

namespace tambrel::richtext::ui {

using MemberTapCallback = std::function<void(const std::string& memberId)>;

// Fetches the bytes of a web picture: none when there are none to show. The default is the
// bounded picture download; tests put a fake in its place.
using RichTextPictureFetch =
    std::function<QCoro::Task<std::optional<std::string>>(std::string url)>;
extern const state::Provider<RichTextPictureFetch> richTextPictureFetchProvider;

// Follows a link tapped in rendered text shown by `view`: "member:" links go to the member
// callback; an in-app card link to a member of this system (empty system part or
// `activePkSystemId`) opens the member through the callback when there is one, any other card
// link its detail page on the view's router, or the snack bar says why it cannot; http, https
// and mailto addresses are handed to the platform. Anything else does nothing.
void openInternalLink(QWidget* view, std::optional<std::string_view> target,
                      const MemberTapCallback& onMemberTap, std::string_view activePkSystemId);

// Every free text of the app: the text read in the device's markdown flavour
// (markdownFlavorProvider), MFM drawn from its parsed tree, the markdown flavours through Qt's
// markdown engine with the app's underline and card-link syntaxes. Raw HTML shows as text; in-app
// links become chips naming their card; pictures come only from the image store ("asset:") and
// https, with a placeholder while they load and when they cannot be shown.
//
// The view is as tall as its text at its width and never scrolls by itself. It finds the state
// container through its ancestors (containerOf) when it is first shown; without one it reads
// simplyPlural and shows only web pictures. It follows the flavour, the active system's
// PluralKit id and the image store from then on.
//
// UI thread only.
class RichTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit RichTextView(QWidget* parent = nullptr);
    explicit RichTextView(const QString& text, QWidget* parent = nullptr);
    ~RichTextView() override;

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    // The active system's members, for chip names and MFM mentions.
    void setMembers(std::vector<graph::Member> members);
    // The same, sharing a list that does not change (a large roster is not copied).
    void setMembers(std::shared_ptr<const std::vector<graph::Member>> members);
    // Whether the reader can select text (markdown flavours only); off by default.
    void setSelectable(bool selectable);
    void setOnMemberTap(MemberTapCallback onMemberTap);
    // A preview of markdown being written: MFM is read as GitHub markdown, the text can be
    // selected, and a tap on a link does nothing. Off by default.
    void setSourcePreview(bool preview);

    [[nodiscard]] MarkdownFlavor flavor() const { return m_flavor; }
    [[nodiscard]] const std::string& activePkSystemId() const { return m_activePkSystemId; }
    // The tappable runs of the shown document, by their index.
    [[nodiscard]] const std::vector<RichTextLink>& links() const { return m_links; }
    // Whether MFM blur runs are hidden now.
    [[nodiscard]] bool blurred() const { return m_blurred; }
    // Whether moving MFM functions are being drawn in motion: the text has some, the view is
    // shown and the platform has not asked for reduced motion.
    [[nodiscard]] bool animating() const { return m_motionTimer.isActive(); }

    // The frames of the code blocks, in the view's coordinates: each run of code paragraphs in
    // one rounded box across the text's width.
    [[nodiscard]] std::vector<QRectF> codeBlockFrames() const;

    // Where the run with that index is laid out, a box per line, in the view's coordinates.
    [[nodiscard]] std::vector<QRectF> linkBounds(int index) const;
    // The openable chip under the pointer, lit with its rounded tap area; -1 when none.
    [[nodiscard]] int hoveredChip() const { return m_hoveredChip; }

    // Does what a tap on the run with that index does.
    void activateLink(int index);
    // Opens a card: a member of this system through the member callback when there is one, else
    // its page. None when that was done, else why it was not.
    std::optional<shell::CardRouteResult> openCardRef(const graph::CardRef& ref);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // The text's height at that width.
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

signals:
    // The document was built anew (text, flavour, system, pictures or width changed).
    void rebuilt();

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Picture {
        enum class State { Loading, Ready, Missing };
        State state = State::Loading;
        QImage image;
    };

    void paintBorders(QPainter& painter, const QTextBlock& block, const QPointF& origin);
    void paintRubies(QPainter& painter, const QTextBlock& block, const QPointF& origin);
    void paintBlurs(QPainter& painter, const QTextBlock& block, const QPointF& origin);
    void paintMotions(QPainter& painter, const QTextBlock& block, const QPointF& origin,
                      double seconds, bool still);
    void updateMotionTimer();
    // The event's position on the content a turned or moved function drew there, when it is on
    // one; a tap then reaches the link the reader sees.
    [[nodiscard]] QPointF untransformed(const QPointF& at) const;
    void bindOnce();
    void scheduleRebuild();
    void rebuild();
    void updateHeight();
    [[nodiscard]] QImage pictureFor(const QString& src);
    void startFetch(const QString& src, const QString& url, bool asset);
    friend QCoro::Task<void> fetchPicture(QPointer<RichTextView> self, QString src, QString url,
                                          bool asset);

    QString m_text;
    std::shared_ptr<const std::vector<graph::Member>> m_members;
    MemberTapCallback m_onMemberTap;
    MarkdownFlavor m_flavor = MarkdownFlavor::SimplyPlural;
    std::string m_activePkSystemId;
    bool m_blurred = true;
    bool m_selectable = false;
    bool m_sourcePreview = false;
    bool m_bound = false;
    bool m_rebuildPending = false;
    int m_builtWidth = -1;
    // The last answer of heightForWidth: width, document revision, height.
    mutable std::tuple<int, int, int> m_heightCache{-1, -1, 0};
    mutable bool m_measuring = false;
    state::Container* m_container = nullptr;
    std::vector<RichTextLink> m_links;
    QHash<QString, PictureRules> m_pictureRules;
    QHash<QString, Picture> m_pictures;
    // MFM motion: whether the document has any, and moving ones; the clock of their cycles
    // (started when the text is shown anew) and the frame timer.
    bool m_hasMotions = false;
    bool m_hasMoving = false;
    QElapsedTimer m_shownFor;
    QTimer m_motionTimer;
    // Where the last frame drew moving content, and the still transforms it drew content
    // through (their drawn outline and the way back), both on the viewport.
    QRegion m_movingArea;
    std::vector<std::pair<QPolygonF, QTransform>> m_turned;
    int m_hoveredChip = -1;
};

}  // namespace tambrel::richtext::ui
