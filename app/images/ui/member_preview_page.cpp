/*
 * Builds a full page from one MemberPreview and reports how the user left it. The constructor lays
 * out a pinned bar above a scroll area and leaves out the widgets whose data is blank. Back,
 * Escape and "Select" all lead to finish(), which emits closed a single time. openMemberPreview()
 * puts the page over the context's window, keeps it at that window's size, and on closed hides it,
 * schedules its deletion and passes the result on.
 */
#include "images/ui/member_preview_page.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "images/ui/member_avatar.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/theme_data.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/pk_color.h"
#include "widgets/tag_count_strip.h"

namespace tambrel::images::ui {

namespace {

// No value and a value of only whitespace both come back as an empty string, so callers need a
// single empty() test.
std::string trimmed(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text).trimmed().toStdString() : std::string();
}

// The shown name drawn with a thin outline around the letters, so it reads on any colour.
class OutlinedName final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own painting, so the text is drawn as one centred line and the label's
    // alignment and word wrap have no effect. Colours are read from the current look at each
    // paint, so the next repaint picks up a new look.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QFontMetricsF m(font());
        // Centres the text, but a name wider than the label starts at the left edge: width 200
        // with a 260 wide text gives -30, raised to 0, so the beginning stays readable. The path
        // is placed by its baseline, hence the ascent as y.
        const double x = (width() - m.horizontalAdvance(text())) / 2;
        path.addText(QPointF(std::max(0.0, x), m.ascent()), font(), text());
        const auto& look = widgets::currentThemeLook();
        p.setPen(QPen(widgets::toQColor(look.background), 1.2));
        p.setBrush(widgets::toQColor(look.textPrimary));
        p.drawPath(path);
    }
};

// Follows the size of the window it covers.
class FitToParent final : public QObject {
public:
    // Owned by the page, so it goes when the page does, and Qt then drops the event filter from
    // the host by itself.
    FitToParent(QWidget* page, QWidget* host) : QObject(page), m_page(page) {
        host->installEventFilter(this);
        // The filter hears of later resizes only, so the first size has to be set here.
        page->setGeometry(host->rect());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_page->setGeometry(static_cast<QWidget*>(watched)->rect());
        // False lets the host go on to handle its own resize.
        return false;
    }

private:
    QWidget* m_page;
};

}  // namespace

// With name "Ash" and display name "Ashes" the result is "Ashes (Ash)"; with display name " Ash "
// both trim to the same text and the result is just "Ash".
std::string previewShownName(const MemberPreview& preview) {
    const std::string name = trimmed(preview.name);
    const std::string display = trimmed(preview.displayName);
    if (!display.empty() && display != name) return display + " (" + name + ")";
    return name;
}

// The accent covers two cases: no colour given, and a text that pluralKitColor() gives no value
// for.
shell::Argb previewColor(const MemberPreview& preview, shell::Argb accent) {
    if (!preview.color) return accent;
    return widgets::pluralKitColor(*preview.color).value_or(accent);
}

MemberPreviewPage::MemberPreviewPage(MemberPreview preview, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memberPreviewPage"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    // The page must be able to hold the keyboard focus, or Escape would not reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    const auto& look = widgets::currentThemeLook();
    const shell::Argb color = previewColor(preview, look.accent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The bar with back and "Select" stays pinned while the header scrolls away under it.
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    m_back = new QToolButton;
    m_back->setObjectName(QStringLiteral("previewBack"));
    m_back->setIcon(
        widgets::icon(widgets::IconKind::Back, widgets::toQColor(look.textPrimary), 22));
    m_back->setToolTip(tr("Back"));
    m_back->setAccessibleName(tr("Back"));
    connect(m_back, &QToolButton::clicked, this, [this] { finish(std::nullopt); });
    barRow->addWidget(m_back);
    barRow->addStretch(1);
    // Without selectable, m_select stays null and the page can only close with no result.
    if (preview.selectable) {
        m_select = new QPushButton(tr("Select"));
        m_select->setObjectName(QStringLiteral("previewSelect"));
        QFont bold = m_select->font();
        bold.setBold(true);
        m_select->setFont(bold);
        widgets::setButtonRole(m_select, widgets::ButtonRole::Text);
        connect(m_select, &QPushButton::clicked, this, [this] { finish(true); });
        barRow->addWidget(m_select);
    }
    outer->addWidget(bar);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget;
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 24);
    body->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("previewHeader"));
    // Comes to 380 - 56 = 324 pixels, whichever of the optional labels are present.
    header->setFixedHeight(kHeaderHeight - 56);
    auto* headerCol = new QVBoxLayout(header);
    headerCol->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    headerCol->setSpacing(10);
    graph::Member shownMember;
    shownMember.id = preview.memberId.empty() ? std::string("preview") : preview.memberId;
    shownMember.name = preview.name;
    shownMember.avatarUrl = preview.avatarUrl;
    shownMember.color = color;
    // True even when the preview has no colour of its own, since `color` has already fallen back
    // to the accent.
    shownMember.hasColor = true;
    m_avatar = new MemberAvatar(shownMember, 112);
    if (preview.localAvatar) m_avatar->setLocalFile(QString::fromStdString(*preview.localAvatar));
    headerCol->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto* kind = new QLabel(preview.kindLabel);
    kind->setObjectName(QStringLiteral("previewKind"));
    // The tag is tinted with the member colour; its text keeps the look's own text colour (and
    // follows a new look), readable whatever the member colour is.
    kind->setStyleSheet(QStringLiteral("background:%1; border-radius:8px; padding:3px 8px;")
                            .arg(widgets::cssColor(shell::withOpacity(color, 0.2))));
    widgets::setTextStyle(kind, shell::TextRole::LabelSmall, 11, 700);
    headerCol->addWidget(kind, 0, Qt::AlignHCenter);
    m_name = new OutlinedName(QString::fromStdString(previewShownName(preview)));
    m_name->setObjectName(QStringLiteral("previewName"));
    widgets::setTextStyle(m_name, shell::TextRole::HeadlineSmall, 26, 700);
    m_name->setMinimumHeight(34);
    headerCol->addWidget(m_name);
    // Trimming only decides whether there is anything to show; the label itself gets the text as
    // given.
    if (preview.pronouns && !trimmed(preview.pronouns).empty()) {
        auto* pronouns = new QLabel(QString::fromStdString(*preview.pronouns));
        pronouns->setObjectName(QStringLiteral("previewPronouns"));
        QFont italic = pronouns->font();
        italic.setItalic(true);
        pronouns->setFont(italic);
        headerCol->addWidget(pronouns, 0, Qt::AlignHCenter);
    }
    auto* colourBar = new QWidget;
    colourBar->setObjectName(QStringLiteral("previewColorBar"));
    colourBar->setFixedSize(40, 4);
    // Needed for a plain QWidget to fill itself from the style sheet set below.
    colourBar->setAttribute(Qt::WA_StyledBackground);
    colourBar->setStyleSheet(
        QStringLiteral("background:%1; border-radius:2px;").arg(widgets::cssColor(color)));
    headerCol->addWidget(colourBar, 0, Qt::AlignHCenter);
    body->addWidget(header);

    auto* details = new QVBoxLayout;
    details->setContentsMargins(20, 12, 20, 0);
    details->setSpacing(8);
    if (preview.description && !trimmed(preview.description).empty()) {
        details->addWidget(new widgets::SectionLabel(QStringLiteral("ABOUT")));
        auto* text = new richtext::ui::RichTextView(QString::fromStdString(*preview.description));
        text->setObjectName(QStringLiteral("previewDescription"));
        details->addWidget(text);
    }
    // An empty id counts as none: no label is made and pkIdLabel() stays null.
    if (preview.pkId && !preview.pkId->empty()) {
        m_pkId = new QLabel(QStringLiteral("PK: ") + QString::fromStdString(*preview.pkId));
        m_pkId->setObjectName(QStringLiteral("previewPkId"));
        QFont mono;
        // Families are tried in order; the style hint lets Qt pick another fixed-width font where
        // neither is installed.
        mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("monospace")});
        mono.setStyleHint(QFont::Monospace);
        mono.setPointSize(11);
        m_pkId->setFont(mono);
        details->addWidget(m_pkId);
    }
    body->addLayout(details);
    // Takes up the spare height, so a short page keeps its content at the top.
    body->addStretch(1);
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);
}

void MemberPreviewPage::keyPressEvent(QKeyEvent* event) {
    // Accepting the event keeps Escape from travelling on to the window behind the page, which
    // might act on it as well.
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The flag is set before the signal goes out, so a second click, or a slot that leads back here,
// cannot report a second result.
void MemberPreviewPage::finish(std::optional<bool> result) {
    if (m_done) return;
    m_done = true;
    emit closed(result);
}

MemberPreviewPage* openMemberPreview(QWidget* context, MemberPreview preview,
                                     std::function<void(std::optional<bool>)> onClosed) {
    // Without a context the page has no parent and opens as a window of its own, with no size to
    // follow.
    QWidget* host = context ? context->window() : nullptr;
    auto* page = new MemberPreviewPage(std::move(preview), host);
    if (host) new FitToParent(page, host);
    QObject::connect(page, &MemberPreviewPage::closed, page,
                     [page, onClosed = std::move(onClosed)](std::optional<bool> result) {
                         page->hide();
                         // The signal comes from inside the page's own click or key handling, so
                         // the page has to outlive the handler. It is hidden at once and deleted
                         // when control is back in the event loop; onClosed therefore runs while
                         // the page still exists, and an empty onClosed is skipped.
                         page->deleteLater();
                         if (onClosed) onClosed(result);
                     });
    page->show();
    // Puts the page above the window's other children; the focus that follows is what makes Escape
    // work without a click first.
    page->raise();
    page->setFocus();
    return page;
}

}  // namespace tambrel::images::ui
