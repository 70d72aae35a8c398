#include "deck/ui/subsystems_strip.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <cmath>
#include <map>
#include <optional>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/tag_providers.h"
#include "shell/friendly_error.h"
#include "systems/system_session.h"
#include "table/ui/container_system_picker.h"
#include "tags/ui/promote_tag_sheet.h"
#include "widgets/icons.h"
#include "widgets/level_motion.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

constexpr int kGap = 6;
constexpr int kLineHeight = 36;  // the one scrolling line, chips centred in it
constexpr int kLongPressMs = 500;

// Lays its children out left to right, wrapping onto new lines when `wrap` is on.
class ChipRow : public QWidget {
public:
    explicit ChipRow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setWrap(bool wrap) {
        m_wrap = wrap;
        updateGeometry();
        place(width());
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int w) const override { return measure(w, false); }
    [[nodiscard]] QSize sizeHint() const override {
        int width = 0;
        int height = 0;
        for (QWidget* child : items()) {
            const QSize s = child->sizeHint();
            width += s.width() + kGap;
            height = std::max(height, s.height());
        }
        return {std::max(0, width - kGap), height};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width()); }

private:
    [[nodiscard]] std::vector<QWidget*> items() const {
        std::vector<QWidget*> out;
        for (QObject* o : children()) {
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) out.push_back(w);
        }
        return out;
    }
    int measure(int width, bool apply) const {
        int x = 0;
        int y = 0;
        int line = 0;
        for (QWidget* child : items()) {
            const QSize s = child->sizeHint();
            if (m_wrap && x > 0 && x + s.width() > width) {
                x = 0;
                y += line + kGap;
                line = 0;
            }
            // On one line each chip sits in the middle of the line's height.
            const int top = m_wrap ? y : std::max(0, (height() - s.height()) / 2);
            if (apply) child->setGeometry(x, top, s.width(), s.height());
            x += s.width() + kGap;
            line = std::max(line, s.height());
        }
        return y + line;
    }
    void place(int width) { measure(width, true); }

    bool m_wrap = false;
};

constexpr int kChipChangeMs = 150;
constexpr char kLookLevel[] = "lookLevel";  // the chip's tint between unselected 0 and selected 1

QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    return curve;
}

QColor mixed(const QColor& from, const QColor& to, qreal t) {
    const auto at = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(at(from.red(), to.red()), at(from.green(), to.green()),
                  at(from.blue(), to.blue()));
}

// A pill tinted with its colour: filled at 0.25 and outlined (thicker) at 0.85 when selected, at
// 0.08 and 0.25 otherwise, the tint at `level` between the two. The label is the look's text,
// which reads on any tint the colour gives (the colour itself on its own tint did not): primary
// and semi-bold when selected. Weight and outline width follow `selected` at once, so a chip keeps
// the size its row placed it at while its tint moves.
QString chipStyle(const QColor& colour, bool selected, qreal level) {
    const auto between = [level](qreal off, qreal on) {
        return static_cast<float>(off + (on - off) * level);
    };
    QColor fill = colour;
    fill.setAlphaF(between(0.08, 0.25));
    QColor outline = colour;
    outline.setAlphaF(between(0.25, 0.85));
    const auto& look = widgets::currentThemeLook();
    const QColor text =
        mixed(widgets::toQColor(look.textSecondary), widgets::toQColor(look.textPrimary), level);
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: %5px solid %3;"
               " border-radius: 12px; padding: 3px 10px; font-weight: %4; }")
        .arg(fill.name(QColor::HexArgb), text.name(), outline.name(QColor::HexArgb),
             selected ? QStringLiteral("600") : QStringLiteral("500"),
             selected ? QStringLiteral("2") : QStringLiteral("1"));
}

// Moves the chip's tint from `from` to its selected state over the chip-change time (at once
// when motion is reduced or there is nothing to move).
void tintChip(QPushButton* chip, const QColor& colour, bool selected, qreal from) {
    const qreal to = selected ? 1.0 : 0.0;
    widgets::moveLevel(chip, QStringLiteral("subsystemChipMotion"), from, to, kChipChangeMs,
                       easeOut(), [chip, colour, selected](double level) {
                           chip->setProperty(kLookLevel, level);
                           chip->setStyleSheet(chipStyle(colour, selected, level));
                       });
}

}  // namespace

QString subsystemChipLabel(const std::optional<std::string>& symbol, const std::string& label) {
    const QString s = symbol ? toQString(*symbol).trimmed() : QString();
    const QString l = toQString(label).trimmed();
    if (!s.isEmpty() && !l.isEmpty()) return s + QLatin1Char(' ') + l;
    if (!s.isEmpty()) return s;
    if (!l.isEmpty()) return l;
    return SubsystemsStrip::tr("Tag");
}

SubsystemsStrip::SubsystemsStrip(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("subsystemsStrip"));
    setAccessibleName(tr("Subsystems"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    m_line = new QScrollArea(this);
    m_line->setFrameShape(QFrame::NoFrame);
    m_line->setWidgetResizable(true);
    m_line->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_line->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the chips, not to the line that holds them.
    m_line->setFocusPolicy(Qt::NoFocus);
    m_items = new ChipRow(m_line);
    m_line->setWidget(m_items);
    row->addWidget(m_line, 1);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("subsystemsToggle"));
    m_toggle->setAutoRaise(true);
    m_toggle->setAccessibleName(tr("Show all subsystems"));
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        rebuild();
    });
    row->addWidget(m_toggle, 0, Qt::AlignTop);
    m_picker = new table::ui::ContainerSystemPicker(container, m_items);
    m_promote = new QToolButton(m_items);
    m_promote->setObjectName(QStringLiteral("subsystemPromote"));
    m_promote->setAutoRaise(true);
    m_promote->setToolTip(tr("Promote a tag to subsystem"));
    m_promote->setAccessibleName(tr("Promote a tag to subsystem"));
    connect(m_promote, &QToolButton::clicked, this,
            [this] { tags::ui::openPromoteTagSheet(this, m_container); });

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, systems::systemProvider, fronts::allTagsProvider,
                       fronts::subsystemScopeProvider, systems::viewAddressProvider,
                       systems::registryVersionProvider);
    // The chips take the look's colours when they are made: a new look makes them again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { rebuild(); });
    rebuild();
}

void SubsystemsStrip::choose(const std::optional<std::string>& tagId) {
    const auto scope = m_container.read(fronts::subsystemScopeProvider);
    m_expanded = false;
    m_container.notifier(fronts::subsystemScopeProvider)
        .set(tagId && scope == tagId ? std::nullopt : tagId);
    rebuild();
}

void SubsystemsStrip::demote(const std::string& tagId) {
    QPointer<SubsystemsStrip> self(this);
    state::Container* container = &m_container;
    startDetached(
        [](QPointer<SubsystemsStrip> strip, state::Container* box,
           std::string id) -> QCoro::Task<void> {
            bool demoted = false;
            try {
                auto demoting = tags::ui::demoteSubsystem(*box, id);
                co_await std::move(demoting);
                demoted = true;
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                logError("deck", "Demoting a subsystem failed: " + describeException(error));
                if (strip) {
                    widgets::showFailureSnackBar(
                        strip, toQString(shell::friendlyErrorSentence(
                                   error, "turn this subsystem back into a tag")));
                }
            }
            // A refused or failed demotion leaves the subsystem in place, so the view stays
            // narrowed to it; the scope is the one in force once the write is done.
            if (strip && demoted && strip->m_container.read(fronts::subsystemScopeProvider) == id) {
                strip->m_container.notifier(fronts::subsystemScopeProvider).set(std::nullopt);
            }
        }(self, container, tagId),
        "deck", "demote a subsystem");
}

void SubsystemsStrip::rebuild() {
    // A chip made again takes up its tint where the one before it was, so a change of scope
    // moves the tints rather than jumping them.
    std::map<QString, qreal> tints;
    for (QPushButton* chip : m_chips)
        tints[chip->objectName()] = chip->property(kLookLevel).toReal();
    for (QPushButton* chip : m_chips) chip->deleteLater();
    for (QPushButton* chip : m_chips) chip->hide();
    m_chips.clear();
    const auto& look = widgets::currentThemeLook();
    const auto profile = m_container.read(systems::systemProvider);
    const auto scope = m_container.read(fronts::subsystemScopeProvider);
    // Every change of scope, from here or from another screen, folds the strip again.
    if (scope != m_shownScope) m_expanded = false;
    m_shownScope = scope;
    const QColor accent = widgets::toQColor(look.accent);
    // The whole system wears the system's own accent when it has chosen one.
    QColor systemColour = accent;
    if (const auto viewed = m_container.read(systems::viewAddressProvider)) {
        const auto entry =
            m_container.read(systems::systemRegistryProvider)->entryFor(viewed->address);
        if (entry && entry->accentColor) systemColour = widgets::toQColor(*entry->accentColor);
    }

    auto addChip = [this, &tints](const QString& text, const QColor& colour, bool selected,
                                  std::optional<std::string> tagId, const QString& name) {
        auto* chip = new QPushButton(text, m_items);
        chip->setObjectName(name);
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setAccessibleName(text);
        const auto before = tints.find(name);
        tintChip(chip, colour, selected,
                 before != tints.end() ? before->second : (selected ? 1.0 : 0.0));
        connect(chip, &QPushButton::clicked, this, [this, chip, tagId] {
            // The release that ends a long press is not a tap.
            if (chip->property("longPressed").toBool()) {
                chip->setProperty("longPressed", false);
                return;
            }
            choose(tagId);
        });
        if (tagId) {
            // A long press turns the subsystem back into an ordinary tag.
            auto* hold = new QTimer(chip);
            hold->setSingleShot(true);
            hold->setInterval(kLongPressMs);
            connect(chip, &QPushButton::pressed, hold, qOverload<>(&QTimer::start));
            connect(chip, &QPushButton::released, hold, &QTimer::stop);
            connect(hold, &QTimer::timeout, this, [this, chip, id = *tagId] {
                chip->setProperty("longPressed", true);
                demote(id);
            });
        }
        chip->show();
        m_chips.push_back(chip);
    };
    addChip(profile ? toQString(profile->name) : tr("System"), systemColour, !scope, std::nullopt,
            QStringLiteral("subsystemChipAll"));
    const auto tags = m_container.read(fronts::allTagsProvider);
    if (tags.hasData()) {
        for (const auto& tag : tags.value()) {
            if (!tag.subsystem) continue;
            addChip(subsystemChipLabel(tag.symbol, tag.label), widgets::toQColor(tag.color),
                    scope == tag.id, tag.id, QStringLiteral("subsystemChip:") + toQString(tag.id));
        }
    }
    // The promote button stays after the chips: the row lays its children out in the order
    // they joined it, so it joins again.
    m_promote->setIcon(widgets::icon(widgets::IconKind::Add, accent, 18));
    m_promote->setParent(nullptr);
    m_promote->setParent(m_items);
    m_promote->show();
    const bool any = m_chips.size() > 1;
    const bool wrapped = m_expanded && any;
    static_cast<ChipRow*>(m_items)->setWrap(wrapped);
    m_line->setHorizontalScrollBarPolicy(wrapped ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_line->setFixedHeight(wrapped ? m_items->heightForWidth(std::max(1, m_line->width()))
                                   : std::max(kLineHeight, m_items->sizeHint().height()));
    m_toggle->setVisible(any);
    m_toggle->setToolTip(wrapped ? tr("Collapse subsystems") : tr("Show all subsystems"));
    m_toggle->setIcon(
        widgets::icon(wrapped ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                      widgets::toQColor(look.textSecondary), 16));
    m_toggle->setCheckable(true);
    m_toggle->setChecked(wrapped);
    m_items->updateGeometry();
}

}  // namespace tambrel::deck::ui
