/*
 * Shows one member's details in a dialog: a header with avatar, role, name and colour bar above a
 * scrolling body with the description and the PluralKit id. The constructor builds everything from
 * one details struct and leaves out whatever is blank. Scrolling the body feeds collapseHeaderTo,
 * which shrinks the header within fixed limits. The answer is the dialog's own result: Select,
 * present for local members only, accepts, and Back rejects.
 */
#include "pluralkit/ui/review_member_detail_page.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "images/ui/review_pieces.h"
#include "richtext/ui/rich_text_view.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {
namespace {

// Whitespace alone counts as blank, so a text of spaces adds no empty line or heading to the page.
bool blank(const std::optional<std::string>& text) {
    return !text || QString::fromStdString(*text).trimmed().isEmpty();
}

}  // namespace

// "#1A2B3C" loses its sign, leaves six digits and reads as red 26, green 43, blue 60. A missing
// text, another length such as "#FFF", or digits that don't parse leave `ok` false and give the
// theme's accent, so callers get a usable colour in each case.
QColor reviewMemberColor(const std::optional<std::string>& text) {
    QString digits = text ? QString::fromStdString(*text) : QString();
    digits.remove(QLatin1Char('#'));
    bool ok = false;
    const uint value = digits.size() == 6 ? digits.toUInt(&ok, 16) : 0;
    if (ok) return QColor::fromRgb(0xff000000u | value);
    return widgets::toQColor(widgets::currentThemeLook().accent);
}

namespace {

// The shown name, its letters drawn with a thin outline so that it reads on any member colour.
class OutlinedName final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics metrics(font());
        // The path is drawn by hand, so a name too long for the label has to be shortened here; it
        // ends in an ellipsis instead of being cut at the edge.
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, width());
        // The shortened text is measured, not the full one, so it stays centred: 120 pixels of
        // text in a width of 200 start at 40.
        const int x = (width() - metrics.horizontalAdvance(shown)) / 2;
        // addText takes the baseline, not the top of the letters. With height 40, ascent 24 and
        // descent 6 the baseline is 29, so the text spans 5 to 35 and has equal room above and
        // below.
        const int y = (height() + metrics.ascent() - metrics.descent()) / 2;
        QPainterPath path;
        path.addText(x, y, font(), shown);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        painter.setPen(QPen(widgets::toQColor(look.background), 1.0));
        painter.setBrush(widgets::toQColor(look.textPrimary));
        painter.drawPath(path);
    }
};

}  // namespace

// `details` is read only while the page is built; later changes to the member don't reach it. The
// optional widgets stay null when their part is left out, so code using selectButton or pkIdLabel
// must check first.
ReviewMemberDetailPage::ReviewMemberDetailPage(ReviewMemberDetails details, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("reviewMemberDetailPage"));
    setWindowTitle(toQString(details.label));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(12);

    auto* bar = new QHBoxLayout();
    m_back = new QPushButton(this);
    m_back->setObjectName(QStringLiteral("reviewDetailBack"));
    m_back->setIcon(widgets::icon(widgets::IconKind::Back,
                                  widgets::toQColor(widgets::currentThemeLook().textPrimary), 20));
    m_back->setMinimumSize(44, 44);
    m_back->setAccessibleName(tr("Back"));
    m_back->setToolTip(tr("Back"));
    widgets::setButtonRole(m_back, widgets::ButtonRole::Text);
    connect(m_back, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(m_back);
    bar->addStretch(1);
    // Only a local candidate can be chosen. For a PluralKit member there is no button that
    // accepts, and the page can only be dismissed.
    if (details.local) {
        m_select = new QPushButton(tr("Select"), this);
        m_select->setObjectName(QStringLiteral("reviewDetailSelect"));
        widgets::setButtonRole(m_select, widgets::ButtonRole::Filled);
        m_select->setStyleSheet(QStringLiteral("font-weight: bold;"));
        connect(m_select, &QPushButton::clicked, this, &QDialog::accept);
        bar->addWidget(m_select);
    }
    layout->addLayout(bar);

    // The header stays above the scrolled part: it gives up height as the page scrolls, down to
    // its collapsed size, and stays there (pinned).
    const QColor memberColor = reviewMemberColor(details.color);
    m_header = new QFrame(this);
    m_header->setObjectName(QStringLiteral("reviewDetailHeader"));
    widgets::setSurfaceRole(m_header, widgets::SurfaceRole::Card);
    // The scroll bar reports changes only, so the starting height is set here; without it the
    // header would have no defined size until the first scroll.
    m_header->setFixedHeight(kExpandedHeaderHeight);
    auto* headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(16, 20, 16, 16);
    // The stretch takes the spare height above the avatar, so the contents sit at the lower edge
    // and shrinking the header first uses up this empty space.
    headerLayout->addStretch(1);
    m_avatar = new images::ui::MemberAvatarCircle(details.label, details.avatarUrl.value_or(""),
                                                  details.color.value_or(""), 96, m_header);
    headerLayout->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_role = new QLabel(details.local ? tr("Local member") : tr("PluralKit member"), m_header);
    m_role->setObjectName(QStringLiteral("reviewDetailRole"));
    widgets::setTextStyle(m_role, shell::TextRole::LabelSmall);
    widgets::setTextRole(m_role, widgets::TextColorRole::Secondary);
    // Which kind of member this is, on a small tag tinted with the accent.
    QColor tint = widgets::toQColor(widgets::currentThemeLook().accent);
    tint.setAlphaF(0.16);
    m_role->setStyleSheet(QStringLiteral("font-weight: bold; background: rgba(%1, %2, %3, %4); "
                                         "border-radius: 8px; padding: 2px 8px;")
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue())
                              .arg(tint.alphaF()));
    headerLayout->addWidget(m_role, 0, Qt::AlignHCenter);
    auto* name = new OutlinedName(toQString(details.label), m_header);
    name->setObjectName(QStringLiteral("reviewDetailName"));
    name->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(name, shell::TextRole::HeadlineSmall);
    widgets::setTextRole(name, widgets::TextColorRole::Primary);
    headerLayout->addWidget(name);
    if (!blank(details.pronouns)) {
        auto* pronouns = new QLabel(toQString(*details.pronouns), m_header);
        pronouns->setObjectName(QStringLiteral("reviewDetailPronouns"));
        pronouns->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(pronouns, shell::TextRole::BodyMedium);
        widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
        // The look's text styles set the font through the style sheet: the slant goes there too.
        pronouns->setStyleSheet(QStringLiteral("font-style: italic;"));
        headerLayout->addWidget(pronouns);
    }
    m_colorBar = new QFrame(m_header);
    m_colorBar->setObjectName(QStringLiteral("reviewDetailColorBar"));
    m_colorBar->setFixedSize(40, 4);
    m_colorBar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                                  .arg(memberColor.name(QColor::HexRgb)));
    headerLayout->addWidget(m_colorBar, 0, Qt::AlignHCenter);
    layout->addWidget(m_header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("reviewDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);
    if (!blank(details.description)) {
        auto* about = new QLabel(tr("ABOUT"), body);
        widgets::setTextStyle(about, shell::TextRole::LabelSmall);
        widgets::setTextRole(about, widgets::TextColorRole::Tertiary);
        bodyLayout->addWidget(about);
        auto* text = new richtext::ui::RichTextView(toQString(*details.description), body);
        text->setObjectName(QStringLiteral("reviewDetailAbout"));
        bodyLayout->addWidget(text);
    }
    if (!blank(details.pkId)) {
        m_pkId = new QLabel(tr("PK: ") + toQString(*details.pkId), body);
        m_pkId->setObjectName(QStringLiteral("reviewDetailPkId"));
        QFont mono(QStringLiteral("Consolas"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPointSize(11);
        m_pkId->setFont(mono);
        m_pkId->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widgets::setTextRole(m_pkId, widgets::TextColorRole::Secondary);
        bodyLayout->addWidget(m_pkId);
    }
    // Keeps a short description and id at the top of the page rather than spread over its height.
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    // The height is worked out from the absolute offset and not from the last step, so scrolling
    // back to 0 restores the full header whatever happened between.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int offset) { collapseHeaderTo(kExpandedHeaderHeight - offset); });
    // Runs last so that the theme is applied with all of the page's widgets in place.
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

// The limits are 380 and 120. An offset of 100 asks for 280 and gets it; an offset of 300 asks for
// 80 and is held at 120.
void ReviewMemberDetailPage::collapseHeaderTo(int height) {
    const int shown = std::clamp(height, kCollapsedHeaderHeight, kExpandedHeaderHeight);
    m_header->setFixedHeight(shown);
    // Collapsed, the header keeps the name and its bar; the avatar needs the room it gave up.
    m_avatar->setVisible(shown >= kExpandedHeaderHeight / 2);
}

}  // namespace tambrel::pluralkit::ui
