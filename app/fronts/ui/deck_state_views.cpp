/*
 * Provides the two views a deck can show in place of its cards: a placeholder while they are read,
 * and an error page when reading fails. Both are put together once in their constructors and take
 * no later data. The error page sends the detailed cause to the log and shows the reader a plain
 * sentence made from the same exception.
 */
#include "fronts/ui/deck_state_views.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "shell/friendly_error.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/skeleton_view.h"

namespace tambrel::fronts::ui {

namespace {

// The error mark, drawn in the accent of each look as it comes.
class ErrorMark : public QWidget {
public:
    explicit ErrorMark(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("deckErrorIcon"));
        setFixedSize(48, 48);
        // The icon is made anew in paintEvent with the current accent, so a repaint is all a new
        // look needs.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The icon's 48 matches the widget's fixed size, and the device pixel ratio is passed on
        // so that it can be drawn sharp on scaled screens.
        p.drawPixmap(0, 0,
                     widgets::iconPixmap(widgets::IconKind::ErrorOutline,
                                         widgets::toQColor(widgets::currentThemeLook().accent), 48,
                                         devicePixelRatioF()));
    }
};

}  // namespace

DeckLoadingView::DeckLoadingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deckLoadingView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* title = new QLabel(tr("Reading the cards…"), this);
    title->setObjectName(QStringLiteral("deckLoadingTitle"));
    widgets::setTextStyle(title, shell::TextRole::LabelLarge, -1, -1, 1.2);
    widgets::setTextRole(title, widgets::TextColorRole::Secondary);
    column->addWidget(title);
    column->addWidget(new widgets::SkeletonCardGrid(kPlaceholderCards, this));
    // The only stretch is at the end, so spare height gathers below and the title and grid stay at
    // the top.
    column->addStretch(1);
}

DeckErrorView::DeckErrorView(const std::exception_ptr& error, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deckErrorView"));
    logError("deck", "reading the systems failed: " + errorMessage(error));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and its equal at the end share the spare height, which keeps the mark and texts
    // in the middle.
    column->addStretch(1);
    column->addWidget(new ErrorMark(this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("The reading failed."), this);
    title->setObjectName(QStringLiteral("deckErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    // Kept as a member because sentence() reads the text back from this label; there is no second
    // copy.
    m_sentence = new QLabel(
        toQString(shell::friendlyErrorSentence(error, "read this device's systems")), this);
    m_sentence->setObjectName(QStringLiteral("deckErrorText"));
    m_sentence->setAlignment(Qt::AlignCenter);
    m_sentence->setWordWrap(true);
    widgets::setTextStyle(m_sentence, shell::TextRole::BodySmall, 12);
    column->addWidget(m_sentence);
    column->addStretch(1);
}

QString DeckErrorView::sentence() const { return m_sentence->text(); }

}  // namespace tambrel::fronts::ui
