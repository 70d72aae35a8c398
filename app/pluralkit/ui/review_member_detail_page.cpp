#include "pluralkit/ui/review_member_detail_page.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "images/ui/review_pieces.h"
#include "richtext/ui/rich_text_view.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {
namespace {

bool blank(const std::optional<std::string>& text) {
    return !text || QString::fromStdString(*text).trimmed().isEmpty();
}

}  // namespace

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
    if (details.local) {
        m_select = new QPushButton(tr("Select"), this);
        m_select->setObjectName(QStringLiteral("reviewDetailSelect"));
        widgets::setButtonRole(m_select, widgets::ButtonRole::Filled);
        connect(m_select, &QPushButton::clicked, this, &QDialog::accept);
        bar->addWidget(m_select);
    }
    layout->addLayout(bar);

    // The large header: the avatar on the member's colour.
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("reviewDetailHeader"));
    widgets::setSurfaceRole(header, widgets::SurfaceRole::Card);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 20, 16, 16);
    auto* avatar = new images::ui::MemberAvatarCircle(details.label, details.avatarUrl.value_or(""),
                                                      details.color.value_or(""), 96, header);
    headerLayout->addWidget(avatar, 0, Qt::AlignHCenter);
    m_role = new QLabel(details.local ? tr("Local member") : tr("PluralKit member"), header);
    m_role->setObjectName(QStringLiteral("reviewDetailRole"));
    widgets::setTextStyle(m_role, shell::TextRole::LabelSmall);
    widgets::setTextRole(m_role, widgets::TextColorRole::Secondary);
    headerLayout->addWidget(m_role, 0, Qt::AlignHCenter);
    auto* name = new QLabel(toQString(details.label), header);
    name->setObjectName(QStringLiteral("reviewDetailName"));
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(name, shell::TextRole::HeadlineSmall);
    widgets::setTextRole(name, widgets::TextColorRole::Primary);
    headerLayout->addWidget(name);
    if (!blank(details.pronouns)) {
        auto* pronouns = new QLabel(toQString(*details.pronouns), header);
        pronouns->setObjectName(QStringLiteral("reviewDetailPronouns"));
        pronouns->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(pronouns, shell::TextRole::BodyMedium);
        widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
        headerLayout->addWidget(pronouns);
    }
    layout->addWidget(header);

    if (!blank(details.description)) {
        auto* about = new QLabel(tr("ABOUT"), this);
        widgets::setTextStyle(about, shell::TextRole::LabelSmall);
        widgets::setTextRole(about, widgets::TextColorRole::Tertiary);
        layout->addWidget(about);
        auto* text = new richtext::ui::RichTextView(toQString(*details.description), this);
        text->setObjectName(QStringLiteral("reviewDetailAbout"));
        layout->addWidget(text, 1);
    }
    if (!blank(details.pkId)) {
        m_pkId = new QLabel(tr("PK: ") + toQString(*details.pkId), this);
        m_pkId->setObjectName(QStringLiteral("reviewDetailPkId"));
        m_pkId->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        m_pkId->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widgets::setTextRole(m_pkId, widgets::TextColorRole::Secondary);
        layout->addWidget(m_pkId);
    }
    layout->addStretch(1);
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

}  // namespace tambrel::pluralkit::ui
