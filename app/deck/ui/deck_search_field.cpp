/*
 * Keeps a line edit and the container's deck search query in step, and paints a fading frame
 * around them while a card hovers. Typing, the clear button, a member drop and a change of active
 * system all write through setQuery; the query listener then calls showQuery, which rewrites the
 * text only where it differs. QLineEdit emits textEdited for the user's edits but not for setText,
 * so that rewrite does not write the query again. The child widgets must exist before the
 * listeners, because two of those fire while the constructor is still running.
 */
#include "deck/ui/deck_search_field.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "deck/deck_state.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

// Length of one fade in milliseconds, whatever strength it starts from.
constexpr int kHoverMs = 120;

// Asked for at each paint, so the frame takes the accent of the look current at that moment.
QColor accentColor() { return widgets::toQColor(widgets::currentThemeLook().accent); }

}  // namespace

DeckSearchField::DeckSearchField(state::Container& container, std::function<void()> onEscape,
                                 QWidget* parent)
    : CardDropTarget(parent),
      m_container(container),
      m_onEscape(std::move(onEscape)),
      m_hoverAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("deckSearchField"));
    setFixedHeight(kHeight);

    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    auto* lens = new QLabel(box);
    lens->setPixmap(widgets::iconPixmap(widgets::IconKind::Search,
                                        widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                        16, devicePixelRatioF()));
    lens->setMinimumWidth(32);
    lens->setAlignment(Qt::AlignCenter);
    row->addWidget(lens);
    m_edit = new QLineEdit(box);
    m_edit->setObjectName(QStringLiteral("deckSearchText"));
    QFont font = m_edit->font();
    font.setPixelSize(12);
    m_edit->setFont(font);
    m_edit->setMinimumHeight(24);
    // Key presses go to the line edit, which holds the focus; the filter lets this field see
    // Escape first.
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    m_clear = new QToolButton(box);
    m_clear->setObjectName(QStringLiteral("deckSearchClear"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAccessibleName(tr("Clear search"));
    m_clear->setIcon(widgets::icon(widgets::IconKind::Close,
                                   widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                   14));
    m_clear->setMinimumWidth(28);
    m_clear->setAutoRaise(true);
    // Hidden only until the immediate showQuery below, which shows it when a query is already set.
    m_clear->setVisible(false);
    row->addWidget(m_clear);
    setContent(box);

    connect(m_edit, &QLineEdit::textEdited, this,
            [this](const QString& text) { setQuery(text.toStdString()); });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        // clear() does not emit textEdited, so the query has to be emptied separately.
        m_edit->clear();
        setQuery("");
    });

    // Only member cards: a drop searches for that member and hands the field the focus.
    setAccept([](const widgets::Carried& carried) {
        return carried.kind == widgets::CarryKind::Card &&
               carried.card.ref.kind == graph::CardKind::Member;
    });
    setVerbFor([](const widgets::Carried&, QPointF, QSizeF) {
        return widgets::DropVerb{.label = tr("Search"), .rect = std::nullopt,
                                 .shape = widgets::VerbShape::Fill};
    });
    setOnDrop([this](const widgets::Carried& carried, const widgets::DropVerb&) {
        // The query becomes the member's id; the text follows through the query listener.
        setQuery(carried.card.ref.id);
        m_edit->setFocus(Qt::OtherFocusReason);
    });
    m_hoverAnimation->setDuration(kHoverMs);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_strength = v.toDouble();
        update();
    });
    connect(this, &CardDropTarget::hoverChanged, this, [this] {
        // Each fade starts from the strength now drawn, so a card that leaves at 0.6 fades from
        // 0.6 to 0 without a jump.
        m_hoverAnimation->stop();
        m_hoverAnimation->setStartValue(m_strength);
        m_hoverAnimation->setEndValue(hover() ? 1.0 : 0.0);
        m_hoverAnimation->start();
    });

    // Read before listening, so that a notification repeating the same address leaves the search
    // alone.
    m_active = container.read(systems::activeAddressProvider);
    m_activeChanges = container.listen(
        systems::activeAddressProvider, [this](const std::optional<systems::SystemId>& active) {
            if (active == m_active) return;
            m_active = active;
            m_edit->clear();
            setQuery("");
        });
    // Immediate delivery gives a new field the query set before it existed, and its first
    // placeholder.
    state::ListenOptions now;
    now.fireImmediately = true;
    m_queryChanges = container.listen(
        deckSearchQueryProvider, [this](const std::string& query) { showQuery(query); }, now);
    // Registered without `now`, so building the field does not ask for the focus.
    m_focusRequests = container.listen(deckSearchFocusRequest, [this](const int64_t&) {
        m_edit->setFocus(Qt::OtherFocusReason);
    });
    m_words = container.listen(
        terminologyProvider, [this](const Terminology&) { refreshWords(); }, now);
}

// Also receives the echo of what setQuery wrote. After typing, the text already matches; after a
// drop it still differs, and this is where the id appears in the field.
void DeckSearchField::showQuery(const std::string& query) {
    const QString text = toQString(query);
    // The same text leaves the caret where the user put it.
    if (m_edit->text() != text) m_edit->setText(text);
    m_clear->setVisible(!query.empty());
}

// Leaves the text to showQuery, and sets the clear button itself rather than wait for the
// listener.
void DeckSearchField::setQuery(const std::string& query) {
    m_container.notifier(deckSearchQueryProvider).set(query);
    m_clear->setVisible(!query.empty());
}

void DeckSearchField::refreshWords() {
    const Terminology words = m_container.read(terminologyProvider);
    m_edit->setPlaceholderText(tr("Search %1").arg(toQString(words.memberWord(true))));
}

bool DeckSearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The focus goes first, so a widget that m_onEscape focuses keeps it. Returning true ends
        // the key press here, before the line edit handles it.
        m_edit->clearFocus();
        if (m_onEscape) m_onEscape();
        return true;
    }
    return CardDropTarget::eventFilter(watched, event);
}

void DeckSearchField::paintEvent(QPaintEvent* event) {
    CardDropTarget::paintEvent(event);
    if (m_strength <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = accentColor();
    // The fill stays much fainter than the border: at strength 0.5 their alphas are 0.04 and 0.5.
    fill.setAlphaF(0.08 * m_strength);
    QColor border = accentColor();
    border.setAlphaF(m_strength);
    p.setPen(QPen(border, 1.4));
    p.setBrush(fill);
    // The pen is centred on the path, so an inset of 0.7, half its 1.4 width, keeps the whole
    // stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7), 10, 10);
}

}  // namespace tambrel::deck::ui
