/*
 * Builds and paints the rows in which a record is chosen, and the round avatar they show. A
 * PkReviewChoiceRow has two click zones, a radio mark that calls onSelect and an area that calls
 * onOpen; neither changes the row, whose selection moves only through setSelected().
 * MemberAvatarCircle paints a ringed initial until a picture is there and starts one load when
 * first shown; a free coroutine fetches the bytes, decodes them on a worker and hands the image
 * back. Both repaint when the theme look changes.
 */
#include "images/ui/review_pieces.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/ui/container_lookup.h"
#include "images/remote_image_cache.h"
#include "images/ui/member_avatar.h"
#include "shell/theme_look.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/pk_color.h"

namespace tambrel::images::ui {

namespace {

QColor blend(shell::Argb from, shell::Argb to, double t) {
    const QColor a = widgets::toQColor(from);
    const QColor b = widgets::toQColor(to);
    // Mixes each channel, alpha included, in a straight line: 200 to 100 at t = 0.25 gives 175. t
    // is expected in 0 to 1; beyond it, a channel could leave the range QColor takes.
    const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

// A child that runs `action` when clicked with the primary button (and on Space or Enter).
class TapArea final : public QWidget {
public:
    TapArea(std::function<void()> action, QWidget* parent = nullptr)
        : QWidget(parent), m_action(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the area cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            if (m_action) m_action();
            event->accept();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter) {
            if (m_action) m_action();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_action;
};

// The radio mark of a review row, accent when selected.
class RadioMark final : public QWidget {
public:
    RadioMark(std::function<void()> action, QWidget* parent = nullptr)
        : QWidget(parent), m_action(std::move(action)) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // The mark does not check itself on a click; the row calls this, from its constructor too,
    // which also gives the mark its first accessible name.
    void setChecked(bool checked) {
        m_checked = checked;
        setAccessibleName(checked ? tr("Selected") : tr("Not selected"));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& look = widgets::currentThemeLook();
        const QColor color = widgets::toQColor(m_checked ? look.accent : look.textTertiary);
        QPainter p(this);
        const QIcon mark = widgets::icon(
            m_checked ? widgets::IconKind::RadioChecked : widgets::IconKind::RadioUnchecked, color,
            22);
        mark.paint(&p, rect().adjusted(3, 3, -3, -3));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_action) m_action();
        // Accepted whatever the button, so a release on the mark does not travel on to the row.
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && m_action) {
            m_action();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_action;
    bool m_checked = false;
};

// Loads and decodes one avatar. The arguments are taken by value because the coroutine runs
// detached and outlives its caller. `apply` gets a null image when no bytes came, so the circle
// still reports that it is resolved; once the circle is gone, `apply` is not called.
QCoro::Task<void> fetchCirclePicture(QPointer<MemberAvatarCircle> self, std::string url, int pixels,
                                     std::shared_ptr<RemoteImageCache> cache,
                                     std::function<void(QImage)> apply) {
    auto fetching = fetchRemotePictureBytes(std::move(cache), std::move(url), "remote images");
    std::optional<std::string> bytes = co_await std::move(fetching);
    if (!self) co_return;
    if (!bytes) co_return apply(QImage());
    auto decoding =
        QtConcurrent::run([](std::string b, int px) { return decodeAvatarPicture(b, px); },
                          std::move(*bytes), pixels);
    QImage picture = co_await std::move(decoding);
    if (!self) co_return;
    apply(std::move(picture));
}

}  // namespace

// ---- MemberAvatarCircle ----------------------------------------------------------------------

MemberAvatarCircle::MemberAvatarCircle(std::string name, std::string avatarUrl,
                                       std::string colorText, int size, QWidget* parent)
    : QWidget(parent),
      m_name(std::move(name)),
      m_url(std::move(avatarUrl)),
      m_colorText(std::move(colorText)),
      m_size(size) {
    setObjectName(QStringLiteral("memberAvatarCircle"));
    setFixedSize(size, size);
    setAccessibleName(QString::fromStdString(m_name));
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { update(); });
}

shell::Argb MemberAvatarCircle::ringColor() const {
    // With no colour from the text, the ring takes the look's tertiary text colour. It is looked
    // up on each paint and so follows the theme.
    return widgets::pluralKitColor(m_colorText).value_or(widgets::currentThemeLook().textTertiary);
}

QString MemberAvatarCircle::initial() const {
    // The first code point as it stands, not the first letter: review lists show names exactly
    // as the other service spells them.
    const QString name = QString::fromStdString(m_name);
    if (name.isEmpty()) return QStringLiteral("?");
    // Going through UTF-32 keeps a character outside the basic plane whole; the first QChar would
    // be half of a surrogate pair. Upper-casing can lengthen it, as ß becomes SS.
    const char32_t first = name.toStdU32String().front();
    return QString::fromUcs4(&first, 1).toUpper();
}

void MemberAvatarCircle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Waits for the first show, since the container is looked up from this widget and the row
    // creates the circle without a parent. m_started keeps later shows from loading again, also
    // after a failure.
    if (!m_started) fetch();
}

void MemberAvatarCircle::fetch() {
    m_started = true;
    if (m_url.empty()) {
        // Emitted within the show event here, so a listener has to be connected before the circle
        // is shown.
        emit pictureResolved();
        return;
    }
    std::shared_ptr<RemoteImageCache> cache;
    if (state::Container* container = ::tambrel::ui::containerOf(this)) {
        try {
            cache = container->read(avatarCacheManagerProvider);
        } catch (const std::exception& e) {
            // Not fatal: the cache stays null and the load goes on with it, as it does when there
            // is no container.
            log(LogLevel::Warning, "remote images",
                std::string("picture cache unavailable: ") + e.what());
        }
    }
    const int pixels = static_cast<int>(kDecodeSide * devicePixelRatioF());
    QPointer<MemberAvatarCircle> self(this);
    auto apply = [self](QImage picture) {
        if (!self) return;
        self->m_picture = std::move(picture);
        self->update();
        emit self->pictureResolved();
    };
    startDetached(fetchCirclePicture(self, m_url, pixels, std::move(cache), std::move(apply)),
                  "images", "review avatar");
}

void MemberAvatarCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor ring = widgets::toQColor(ringColor());
    // The ring's stroke is centred on `outer`, so half its width is kept free on each side;
    // `inner` starts at the stroke's inside edge. With a ring 2 wide, a 44 circle would have an
    // outer of 42 and an inner of 40.
    const QRectF outer =
        QRectF(rect()).adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2, -kRingWidth / 2);
    const QRectF inner =
        outer.adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2, -kRingWidth / 2);
    if (!m_picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(inner);
        p.save();
        p.setClipPath(clip);
        // Cover: the picture's middle square fills the circle.
        const QSizeF source = m_picture.deviceIndependentSize();
        const double side = std::min(source.width(), source.height());
        const QRectF middle((source.width() - side) / 2, (source.height() - side) / 2, side, side);
        const double ratio = m_picture.devicePixelRatio();
        // The source rectangle counts the image's own pixels, hence the ratio. A 600 by 400 image
        // at ratio 2 measures 300 by 200, its middle square is 200 wide from x = 50, and pixel
        // columns 100 to 500 are drawn.
        p.drawImage(inner, m_picture, QRectF(middle.topLeft() * ratio, middle.size() * ratio));
        p.restore();
    } else {
        QColor disc = ring;
        // Keeps a translucent ring colour in proportion: alpha 0.5 gives a disc of 0.125.
        disc.setAlphaF(0.25f * ring.alphaF());
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(inner);
        QFont font = this->font();
        font.setWeight(QFont::Bold);
        font.setPixelSize(std::max(6, static_cast<int>(inner.height() * 0.45)));
        const QString letter = initial();
        // Scaled down until it fits inside the circle's square.
        const double room = inner.width() / std::sqrt(2.0);
        for (QFontMetricsF m(font); m.horizontalAdvance(letter) > room && font.pixelSize() > 6;
             m = QFontMetricsF(font)) {
            font.setPixelSize(font.pixelSize() - 1);
        }
        p.setFont(font);
        p.setPen(ring);
        p.drawText(inner, Qt::AlignCenter, letter);
    }
    // Without this the disc's brush would fill the ellipse again, over the letter.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ring, kRingWidth));
    p.drawEllipse(outer);
}

// ---- PkReviewChoiceRow -----------------------------------------------------------------------

PkReviewChoiceRow::PkReviewChoiceRow(QString label, std::optional<PkReviewRecord> record,
                                     bool selected, QString trailing,
                                     std::function<void()> onSelect, std::function<void()> onOpen,
                                     QWidget* parent)
    : QWidget(parent), m_selected(selected), m_progress(selected ? 1.0 : 0.0) {
    // m_progress starts at its end value, so a row built selected is painted so at once, without
    // animation.
    setObjectName(QStringLiteral("pkReviewChoiceRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 10, 6);
    row->setSpacing(6);
    auto* radio = new RadioMark(std::move(onSelect));
    radio->setObjectName(QStringLiteral("reviewRadio"));
    radio->setChecked(selected);
    // setSelected() casts this pointer back to RadioMark, so nothing else may be stored in it.
    m_radio = radio;
    row->addWidget(radio, 0, Qt::AlignVCenter);

    auto* area = new TapArea(std::move(onOpen));
    area->setObjectName(QStringLiteral("reviewOpen"));
    m_openArea = area;
    auto* inside = new QHBoxLayout(area);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(10);
    QWidget* avatar = nullptr;
    // A record with a local member shows that member's own avatar. Other records get a circle from
    // their name, URL and colour, and a row without a record gets one from its label, with no
    // picture to load. Only one of m_memberAvatar and m_avatar is assigned.
    if (record && record->localMember) {
        m_memberAvatar = new MemberAvatar(*record->localMember, 44);
        avatar = m_memberAvatar;
    } else if (record) {
        m_avatar = new MemberAvatarCircle(record->name, record->avatarUrl, record->colorText, 44);
        avatar = m_avatar;
    } else {
        m_avatar = new MemberAvatarCircle(label.toStdString(), std::string(), std::string(), 44);
        avatar = m_avatar;
    }
    inside->addWidget(avatar, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_label = new QLabel(label);
    m_label->setObjectName(QStringLiteral("reviewLabel"));
    widgets::setTextStyle(m_label, shell::TextRole::BodyMedium, 14, 600);
    texts->addWidget(m_label);
    // m_note is assigned only here; restyle() tests it for the rows without a note.
    if (record && !record->note.empty()) {
        m_note = new QLabel(QString::fromStdString(record->note));
        m_note->setObjectName(QStringLiteral("reviewNote"));
        widgets::setTextStyle(m_note, shell::TextRole::BodySmall, 12, -1);
        QFont italic = m_note->font();
        italic.setItalic(true);
        m_note->setFont(italic);
        m_note->setWordWrap(true);
        texts->addWidget(m_note);
    }
    inside->addLayout(texts, 1);
    m_trailing = new QLabel(trailing);
    m_trailing->setObjectName(QStringLiteral("reviewTrailing"));
    widgets::setTextStyle(m_trailing, shell::TextRole::LabelSmall, 11, -1);
    inside->addWidget(m_trailing, 0, Qt::AlignVCenter);
    auto* chevron = new QLabel;
    const auto& look = widgets::currentThemeLook();
    chevron->setPixmap(
        widgets::icon(widgets::IconKind::ChevronRight, widgets::toQColor(look.textTertiary), 18)
            .pixmap(18, 18));
    inside->addWidget(chevron, 0, Qt::AlignVCenter);
    row->addWidget(area, 1);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kAnimationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { restyle(); });
    // Needs the labels to exist, so it comes last; it gives them their first colours.
    restyle();
}

void PkReviewChoiceRow::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    static_cast<RadioMark*>(m_radio)->setChecked(selected);
    m_animation->stop();
    // Starts from what is painted now, not from 0 or 1: a row switched off at 0.4 fades from 0.4
    // back to 0, without a jump.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
    restyle();
}

void PkReviewChoiceRow::restyle() {
    const auto& look = widgets::currentThemeLook();
    // The selection shows in the radio mark, the tint and the outline; the texts keep the
    // look's text colours so that they stay readable on the tint in every look.
    m_label->setStyleSheet(QStringLiteral("color:%1;%2")
                               .arg(widgets::cssColor(look.textPrimary),
                                    m_selected ? QStringLiteral("font-weight:600;") : QString()));
    if (m_note) {
        m_note->setStyleSheet(
            QStringLiteral("color:%1;").arg(widgets::cssColor(look.textTertiary)));
    }
    m_trailing->setStyleSheet(
        QStringLiteral("color:%1;").arg(widgets::cssColor(look.textSecondary)));
    update();
}

void PkReviewChoiceRow::paintEvent(QPaintEvent*) {
    const auto& look = widgets::currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Progress 0 gives the plain surface and border, 1 the accent tints.
    const QColor fill = blend(look.surfaceHigh, shell::withOpacity(look.accent, 0.15), m_progress);
    const QColor outline = blend(look.border, shell::withOpacity(look.accent, 0.55), m_progress);
    p.setPen(QPen(outline, 1));
    p.setBrush(fill);
    // Half a unit in, so the one-wide outline stays inside the widget and is not cut at its edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace tambrel::images::ui
