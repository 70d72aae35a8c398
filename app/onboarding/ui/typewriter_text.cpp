#include "onboarding/ui/typewriter_text.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <algorithm>

#include "onboarding/ui/tour_shared.h"
#include "widgets/look.h"

namespace tambrel::onboarding::ui {

namespace {

constexpr int kTypeMs = 28;
constexpr int kMouthMs = 90;

std::vector<int> characterEnds(const QString& text) {
    std::vector<int> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        ends.push_back(static_cast<int>(at));
    }
    return ends;
}

// Lays `text` out in `width`; answers the height it takes.
qreal layOut(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    const qreal leading = QFontMetricsF(layout.font()).leading();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

}  // namespace

TypewriterText::TypewriterText(Clock& clock, TourShared* shared, QString text, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_shared(shared), m_text(std::move(text)) {
    setObjectName(QStringLiteral("tourTypewriter"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_text);
    m_ends = characterEnds(m_text);
    if (m_shared) {
        connect(m_shared, &TourShared::revealedChanged, this, [this] { update(); });
        // The caret blinks with the flag the 90 ms timer flips.
        connect(m_shared, &TourShared::mouthChanged, this, [this] { update(); });
    }
}

void TypewriterText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start();
}

void TypewriterText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopTimers();
    endTyping();
}

TypewriterText::~TypewriterText() {
    stopTimers();
    if (m_shared) m_shared->setMouthOpen(false);
}

void TypewriterText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(m_text);
    m_ends = characterEnds(m_text);
    if (m_shared) m_shared->setRevealed(0);
    updateGeometry();
    if (isVisible()) start();
}

int TypewriterText::shownCount() const {
    const int stored = m_shared ? m_shared->revealed() : characterCount();
    return std::clamp(stored, 0, characterCount());
}

QString TypewriterText::shownText() const {
    const int n = shownCount();
    return n == 0 ? QString() : m_text.left(m_ends[static_cast<size_t>(n - 1)]);
}

void TypewriterText::start() {
    stopTimers();
    if (!m_shared) return;
    if (widgets::lookNotifier().reducedMotion()) {
        m_shared->setRevealed(characterCount());
        endTyping();
        return;
    }
    if (shownCount() >= characterCount()) {
        endTyping();
        return;
    }
    m_typeTimer = m_clock.startTimer(kTypeMs, [this] { typeTick(); });
    m_mouthTimer = m_clock.startTimer(kMouthMs, [this] { mouthTick(); });
}

void TypewriterText::stopTimers() {
    if (m_typeTimer != 0) m_clock.cancelTimer(std::exchange(m_typeTimer, 0));
    if (m_mouthTimer != 0) m_clock.cancelTimer(std::exchange(m_mouthTimer, 0));
}

void TypewriterText::endTyping() {
    if (m_shared) m_shared->setMouthOpen(false);
}

void TypewriterText::typeTick() {
    m_typeTimer = 0;
    if (!m_shared) {
        stopTimers();
        return;
    }
    m_shared->setRevealed(std::clamp(shownCount() + 1, 0, characterCount()));
    if (shownCount() >= characterCount()) {
        stopTimers();
        endTyping();
        return;
    }
    m_typeTimer = m_clock.startTimer(kTypeMs, [this] { typeTick(); });
}

void TypewriterText::mouthTick() {
    m_mouthTimer = 0;
    if (!m_shared) return;
    m_shared->setMouthOpen(!m_shared->mouthOpen());
    m_mouthTimer = m_clock.startTimer(kMouthMs, [this] { mouthTick(); });
}

int TypewriterText::heightForWidth(int width) const {
    QTextLayout layout(m_text, font());
    return static_cast<int>(std::ceil(layOut(layout, std::max(1, width))));
}

QSize TypewriterText::sizeHint() const { return {240, heightForWidth(240)}; }

QSize TypewriterText::minimumSizeHint() const { return {120, heightForWidth(120)}; }

// The caret stands right after the last shown character, on that character's line, as tall as
// the line. It is drawn only while the flag is up: typing flips it, and the end of typing (or a
// text shown whole at once under reduced motion) lowers it, so no caret is left behind.
void TypewriterText::paintCaret(QPainter& p, const QTextLayout& layout, int shownEnd) const {
    constexpr qreal kCaretWidth = 2;
    QRectF caret(0, 0, kCaretWidth, QFontMetricsF(font()).height());
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (shownEnd > line.textStart() + line.textLength() && i + 1 < layout.lineCount()) {
            continue;
        }
        caret = QRectF(line.cursorToX(shownEnd), line.y(), kCaretWidth, line.height());
        break;
    }
    p.fillRect(caret, palette().color(QPalette::WindowText));
}

void TypewriterText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // The whole text is laid out, and each line drawn only up to the last shown character, so
    // that a word being typed never jumps to the next line.
    QTextLayout layout(m_text, font());
    layOut(layout, width());
    const int shownEnd = shownCount() == 0 ? 0 : m_ends[static_cast<size_t>(shownCount() - 1)];
    if (m_shared && m_shared->mouthOpen()) paintCaret(p, layout, shownEnd);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int start = line.textStart();
        if (shownEnd <= start) break;
        const int end = start + line.textLength();
        p.save();
        if (shownEnd < end) {
            const qreal x = line.cursorToX(shownEnd);
            p.setClipRect(QRectF(0, line.y(), x, line.height()));
        }
        line.draw(&p, QPointF(0, 0));
        p.restore();
    }
}

}  // namespace tambrel::onboarding::ui
