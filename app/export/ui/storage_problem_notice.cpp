/*
 * Turns a graph load failure into wording a user can read and shows it as a tinted card with an
 * icon, up to three lines of text and a close button. The free functions pick the texts from the
 * failure's kind, system name and address, and the constructor copies them into labels once.
 * Colours follow a separate path: they are read from the current theme look when the card is
 * built, on each look change and on each paint. Closing is left to the callback passed in, as the
 * card does not hide or delete itself.
 */
#include "export/ui/storage_problem_notice.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::exporting::ui {
namespace {

constexpr int kRadius = 12;
// Sizes both the icon's label and the pixmap drawn into it, so the two stay matched.
constexpr int kIconSize = 22;

}  // namespace

StorageProblemTexts storageProblemTexts(persistence::GraphLoadFailureKind kind) {
    using persistence::GraphLoadFailureKind;
    switch (kind) {
        case GraphLoadFailureKind::Unreadable:
            return {StorageProblemNotice::tr("Could not read your data"),
                    StorageProblemNotice::tr("The file is still there and has not been changed. "
                                             "Reopening Tambrel will try again.")};
        case GraphLoadFailureKind::Malformed:
            return {StorageProblemNotice::tr("Could not understand your data file"),
                    StorageProblemNotice::tr("The file is still there and has not been changed. "
                                             "If you recently downgraded Tambrel, reinstalling "
                                             "the newer version should read it.")};
        case GraphLoadFailureKind::Foreign:
            return {StorageProblemNotice::tr("That file belongs to another system"),
                    StorageProblemNotice::tr("The file is still there and has not been changed. "
                                             "Nothing was loaded so that it cannot be saved "
                                             "over the wrong system.")};
        case GraphLoadFailureKind::IdentityCollision:
            return {
                StorageProblemNotice::tr(
                    "Your internal system data appears to be corrupt, recovering as best we can"),
                StorageProblemNotice::tr(
                    "Two systems on this device claim to be the same system. Nothing was "
                    "deleted. Look through Settings → Systems; if one is a copy you don't need, "
                    "remove it there.")};
    }
    // Reached when the value matches none of the cases. The empty explanation makes the
    // constructor hide that label.
    return {StorageProblemNotice::tr("Could not read your data"), {}};
}

// Starts from the texts for the kind alone and replaces only the explanation, and only for an
// identity collision whose system has a name. The title stays as it was.
StorageProblemTexts storageProblemTexts(const persistence::GraphLoadFailure& failure) {
    StorageProblemTexts texts = storageProblemTexts(failure.kind);
    if (failure.kind == persistence::GraphLoadFailureKind::IdentityCollision &&
        !failure.systemName.empty()) {
        texts.explanation = StorageProblemNotice::tr(
                                "Two systems on this device claim to be “%1”. Nothing was "
                                "deleted. Look through Settings → Systems; if one is a copy "
                                "you don't need, remove it there.")
                                .arg(toQString(failure.systemName));
    }
    return texts;
}

QString failureSystemLine(const persistence::GraphLoadFailure& failure) {
    const QString id = toQString(failureShortId(failure));
    if (failure.systemName.empty()) return StorageProblemNotice::tr("System %1").arg(id);
    // Both values go into one arg() call, so a system name that itself contains "%2" is kept
    // literally. Chained calls would put the id inside the name.
    return StorageProblemNotice::tr("System “%1” (%2)").arg(toQString(failure.systemName), id);
}

// Keeps the first eight characters, so "3fa9c07be1" becomes "3fa9c07b". A shorter address comes
// back whole and an empty one stays empty, since substr from position 0 does not throw.
std::string failureShortId(const persistence::GraphLoadFailure& failure) {
    return failure.addressHex.substr(0, 8);
}

StorageProblemNotice::StorageProblemNotice(const persistence::GraphLoadFailure& failure,
                                           std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent), m_onDismiss(std::move(dismiss)) {
    setObjectName(QStringLiteral("storageProblemNotice"));
    // paintEvent draws the whole background itself, so no styled one is requested.
    setAttribute(Qt::WA_StyledBackground, false);
    const StorageProblemTexts texts = storageProblemTexts(failure);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("storageProblemMark"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    m_title = new QLabel(texts.title, this);
    m_title->setObjectName(QStringLiteral("storageProblemTitle"));
    m_title->setWordWrap(true);
    widgets::setTextStyle(m_title, shell::TextRole::BodyMedium, -1, QFont::DemiBold);
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    column->addWidget(m_title);
    m_explanation = new QLabel(texts.explanation, this);
    m_explanation->setObjectName(QStringLiteral("storageProblemExplanation"));
    m_explanation->setWordWrap(true);
    // A hidden label takes no room in the layout, so an empty explanation leaves no gap between
    // title and system line.
    m_explanation->setVisible(!texts.explanation.isEmpty());
    widgets::setTextStyle(m_explanation, shell::TextRole::BodySmall);
    widgets::setTextRole(m_explanation, widgets::TextColorRole::Secondary);
    column->addWidget(m_explanation);
    m_system = new QLabel(failureSystemLine(failure), this);
    m_system->setObjectName(QStringLiteral("storageProblemSystem"));
    widgets::setTextStyle(m_system, shell::TextRole::LabelSmall);
    // Muted, but still readable on the card's tint.
    widgets::setTextRole(m_system, widgets::TextColorRole::Secondary);
    column->addWidget(m_system);
    // Stretch 1 gives spare width to the text, while the icon and button keep stretch 0. This call
    // also hands the column layout to the row, as it was created without a parent.
    row->addLayout(column, 1);

    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("storageProblemDismiss"));
    m_dismiss->setToolTip(tr("Dismiss"));
    m_dismiss->setAccessibleName(tr("Dismiss"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    widgets::setButtonRole(m_dismiss, widgets::ButtonRole::Icon);
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a card built without a callback ignores
        // the click.
        if (m_onDismiss) m_onDismiss();
    });

    // Must follow the creation of m_icon and m_dismiss, which restyle() dereferences. This call
    // also gives both their first image.
    restyle();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            &StorageProblemNotice::restyle);
}

// The icons have their colour drawn in, so a new look means rendering them again. The card's own
// colours need only the repaint requested at the end, because paintEvent reads the look itself.
void StorageProblemNotice::restyle() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QColor danger = widgets::toQColor(look.danger);
    m_icon->setPixmap(widgets::iconPixmap(widgets::IconKind::ErrorOutline, danger, kIconSize,
                                          devicePixelRatioF()));
    m_dismiss->setIcon(
        widgets::icon(widgets::IconKind::Close, widgets::toQColor(look.textSecondary), 18));
    update();
}

void StorageProblemNotice::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget. At 300 wide the box spans 0.5 to 299.5 and the left edge covers 0 to 1.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    // The surface first, so the tint reads the same over any screen behind the card.
    painter.fillPath(shape, widgets::toQColor(look.surfaceHigh));
    QColor tint = widgets::toQColor(look.danger);
    // Over an opaque surface, a channel of 40 under a danger value of 220 becomes about 65 (0.86 ×
    // 40 + 0.14 × 220).
    tint.setAlphaF(0.14);
    painter.fillPath(shape, tint);
    QColor border = widgets::toQColor(look.danger);
    border.setAlphaF(0.45);
    // No brush is set, so drawPath strokes the outline and leaves the two fills untouched.
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
}

}  // namespace tambrel::exporting::ui
