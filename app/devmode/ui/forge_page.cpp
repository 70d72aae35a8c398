/*
 * Shows a form of generator options, turns them into a synthesiser run and shows that run's
 * progress in place of the form. ForgeSettings holds the form's values; a control changes it
 * through changeSettings, and refresh then writes the values back into the controls by way of the
 * m_refreshers list. The form is built in two parts, and m_synth stays null until the second is
 * there. startRun hands a copy of the settings and a shared RunState to the ForgeRunner coroutine,
 * which may outlive the page and so checks its page pointer before each use. finishRun ends a run
 * on the page and brings the form back.
 */
#include "devmode/ui/forge_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSignalBlocker>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "devmode/collection.h"
#include "devmode/create_from_color.h"
#include "devmode/generated_system_registration.h"
#include "devmode/member_enrichment.h"
#include "devmode/synth/synth_coverage.h"
#include "devmode/text_generation.h"
#include "devmode/ui/collected_card_toast.h"
#include "devmode/ui/forge_progress_view.h"
#include "shell/color.h"
#include "systems/clock_provider.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/icons.h"
#include "widgets/log_number_field.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/readable_width_box.h"
#include "widgets/setting_change.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::devmode::ui {

using synth::GenerationTheme;

// ---- Settings -----------------------------------------------------------------------------------

synth::SynthesiserOptions ForgeSettings::options() const {
    // Copies the values field by field into the engine's option set, so a run does not see later
    // edits. The speed is missing here on purpose of use: ForgeRunner passes it to the engine
    // separately as pacing. A new setting has no effect on the result until it is copied here.
    synth::SynthesiserOptions o;
    o.memberCount = memberCount;
    o.tagDepth = tagDepth;
    o.seed = seed.rgb();
    o.archivedShare = archivedShare;
    o.displayNameShare = displayNameShare;
    o.descLength = descLength;
    o.markdownIntensity = markdownIntensity;
    o.pronounVariety = pronounVariety;
    o.emptyPronounShare = emptyPronounShare;
    o.avatarMode = avatarMode;
    o.emptyColorShare = emptyColorShare;
    // The form keeps both ends as doubles and the engine takes whole numbers. Rounding keeps these
    // in step with the label on the form, which rounds the same way: 3.6 gives 4 in both places.
    o.tagsPerMemberMin = static_cast<int>(std::lround(tagsPerMemberLow));
    o.tagsPerMemberMax = static_cast<int>(std::lround(tagsPerMemberHigh));
    o.customFieldFillRate = customFieldFillRate;
    o.pkMix = pkMix;
    o.pkPresence = pkPresence;
    // The setting is a position in the table of caps, not the cap itself. The clamp to 0 through 7
    // keeps the lookup inside the positions the slider offers, whatever value was put into the
    // settings.
    o.frontCap = kFrontCaps[static_cast<size_t>(std::clamp(frontCapIndex, 0, 7))];
    o.coFrontRate = coFrontRate;
    o.customStatusShare = customStatusShare;
    o.journalCount = journalCount;
    o.journalLength = journalLength;
    o.coverageEnforcement = coverageEnforcement;
    o.archetypeSlots = archetypeSlots;
    o.theme = theme;
    return o;
}

// Looked up under a fixed context of its own instead of this page's, so the translation has to be
// filed under that context to be found. themeLabel does the same with another context.
QString kindLabel(graph::SystemKind kind) {
    return QCoreApplication::translate("SystemKind", graph::systemKindLabelText(kind));
}

QString themeLabel(GenerationTheme theme) {
    return QCoreApplication::translate("GenerationTheme", themeDisplayName(theme));
}

// ---- CreditsCard ------------------------------------------------------------------------------

CreditsCard::CreditsCard(QWidget* parent) : QAbstractButton(parent) {
    // The card is itself the checkable button, and checked means open. The checked state is set
    // before toggled is connected, so applyExpanded has to be called once at the end to draw the
    // arrow and set the accessible name.
    setObjectName(QStringLiteral("forgeCredits"));
    setCheckable(true);
    setChecked(true);
    setCursor(Qt::PointingHandCursor);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    setAttribute(Qt::WA_StyledBackground);
    auto* inside = new QVBoxLayout(this);
    inside->setContentsMargins(14, 12, 14, 12);
    inside->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* head = new QLabel(tr("A workshop for test systems: every run is made on this "
                               "device, from the options below."),
                            this);
    head->setWordWrap(true);
    // The labels cover most of the card and would otherwise be what the pointer hits. Letting
    // mouse events pass through makes a click anywhere on the card reach the button.
    head->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextStyle(head, shell::TextRole::BodyMedium);
    top->addWidget(head, 1);
    m_arrow = new QLabel(this);
    m_arrow->setObjectName(QStringLiteral("creditsArrow"));
    m_arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    top->addWidget(m_arrow, 0, Qt::AlignTop);
    inside->addLayout(top);
    m_body = new QLabel(tr("This system data synthesiser and dev test tool uses terse "
                           "short strings, proper nouns, and short phrases to create "
                           "complex test data in milliseconds. Generated systems are "
                           "read-only and stay on this device."),
                        this);
    m_body->setObjectName(QStringLiteral("creditsBody"));
    m_body->setWordWrap(true);
    m_body->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextStyle(m_body, shell::TextRole::BodySmall);
    widgets::setTextRole(m_body, widgets::TextColorRole::Secondary);
    // The opacity lives in an effect on the body label, which owns it once it is set. Only the
    // body fades; the heading and the arrow stay fully drawn.
    m_fade = new QGraphicsOpacityEffect(m_body);
    m_fade->setOpacity(1.0);
    m_body->setGraphicsEffect(m_fade);
    inside->addWidget(m_body);
    m_fading = new QVariantAnimation(this);
    m_fading->setDuration(kFadeMs);
    connect(m_fading, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_fade->setOpacity(value.toDouble()); });
    connect(m_fading, &QVariantAnimation::finished, this, [this] {
        // The body leaves the layout only after the fade out is over, so the card does not jump
        // while text is still visible. The check matters because the same signal also ends a fade
        // in, after which the body must stay.
        if (!isChecked()) m_body->hide();
    });
    connect(this, &QAbstractButton::toggled, this, &CreditsCard::applyExpanded);
    applyExpanded(true);
}

bool CreditsCard::expanded() const { return isChecked(); }

void CreditsCard::applyExpanded(bool expanded) {
    m_arrow->setPixmap(widgets::iconPixmap(
        expanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
        widgets::toQColor(widgets::currentThemeLook().textSecondary), 20));
    setAccessibleName(expanded ? tr("Credits, expanded") : tr("Credits, collapsed"));
    // A second click can come while a fade runs. It is stopped first, so the old fade cannot go on
    // writing opacities or hide the body at its end.
    m_fading->stop();
    // An opening body must be visible before its fade starts, or the fade would run unseen. A
    // closing body is hidden later, when the animation finishes.
    if (expanded) m_body->show();
    // With reduced motion there is no animation whose end could hide the body, so opacity and
    // visibility are both set at once.
    if (widgets::lookNotifier().reducedMotion()) {
        m_fade->setOpacity(expanded ? 1.0 : 0.0);
        m_body->setVisible(expanded);
        return;
    }
    // Starts from the opacity reached so far instead of a fixed end. A card closed while opening
    // at 0.4 fades from 0.4 to 0 and does not flash to full first.
    m_fading->setStartValue(m_fade->opacity());
    m_fading->setEndValue(expanded ? 1.0 : 0.0);
    m_fading->start();
}

// QAbstractButton leaves painting to its subclass. Drawing the plain widget primitive lets the
// style sheet paint the card's background and border; the labels are children and paint
// themselves.
void CreditsCard::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

QString coverageLine(const synth::SynthCoverage& coverage) {
    return toQString(synth::coverageSummary(coverage));
}

// Changes the settings only after the code has been read, so an empty or unreadable text leaves
// them untouched. The result carries either an error or a summary, never both. Options that are
// not assigned here, such as the shares and text lengths, keep their values.
SeedCodeOutcome applySeedCode(const QString& text, ForgeSettings& settings) {
    const QString trimmedText = text.trimmed();
    if (trimmedText.isEmpty()) return {ForgePage::tr("Paste a code first."), std::nullopt};
    const std::optional<synth::SeedCode> code = synth::SeedCode::parse(toUtf8(trimmedText));
    if (!code) return {ForgePage::tr("Could not decode that code."), std::nullopt};
    // A count of 0xFFFFFFFF leaves the member count as it is. Any other count is brought into the
    // same range as the count field on the form: 3 becomes 10 and 700000 becomes 500000. It is
    // widened before the clamp, so a count above the range of int cannot turn negative on the way.
    if (code->count != 0xFFFFFFFFu) {
        settings.memberCount =
            static_cast<int>(std::clamp<int64_t>(int64_t(code->count), 10, 500000));
    }
    // Only the low 24 bits of the code's seed make the colour; higher bits are cut off here.
    const uint32_t rgb = static_cast<uint32_t>(code->seed) & 0xFFFFFFu;
    settings.seed = synth::SeedColour::fromRgb(rgb);
    settings.theme = code->theme();
    // Built after the settings were changed, so it tells the clamped count and not the one in the
    // code. The colour is padded to six hex digits: 0xff7a is shown as 00FF7A.
    const QString summary =
        ForgePage::tr("Loaded: %1 · seed %2 · %3 members · %4")
            .arg(kindLabel(code->kind))
            .arg(QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper())
            .arg(settings.memberCount)
            .arg(themeLabel(settings.theme));
    return {std::nullopt, summary};
}

// ---- Small rows ---------------------------------------------------------------------------------

namespace {

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, -1, QFont::Bold, 1.5);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

// Figures of one width where the font has them; the build's Qt sets no font features, so the
// platform font's own figures stand.
QFont tabular(QFont font) { return font; }

QString percent(double share) { return QStringLiteral("%1%").arg(std::lround(share * 100)); }

// Keeps the value label at hand next to its row: the row goes into the layout once, while the
// value is rewritten by a refresher at each refresh. Both are owned by the parent widget, so
// copies of this struct can be captured freely.
struct HeaderLine {
    QWidget* row;
    QLabel* value;
};
HeaderLine headerLine(const QString& label, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label, row);
    widgets::setTextStyle(name, shell::TextRole::BodyMedium);
    auto* value = new QLabel(row);
    value->setFont(tabular(value->font()));
    widgets::setTextStyle(value, shell::TextRole::BodyMedium);
    widgets::setTextRole(value, widgets::TextColorRole::Secondary);
    line->addWidget(name, 1);
    line->addWidget(value);
    return {row, value};
}

}  // namespace

// ---- The page
// ------------------------------------------------------------------------------------

struct ForgePage::RunState {
    // The state of one run, shared by the page and the coroutine. Its address also serves as the
    // run's identity: onProgress and finishRun compare it with m_run and ignore a run that is no
    // longer the page's own.
    std::optional<synth::SynthProgress> latest;
    // Set when the engine is done and before the system is stored. finishRun therefore has a
    // coverage to show even when storing is refused or fails.
    std::optional<synth::SynthCoverage> coverage;
    std::vector<synth::SynthProgressDot> points;
    bool flourish = false;
    bool saving = false;
};

// Builds the progress view and the upper part of the form at once and queues the rest. The first
// refresh already runs with half a form, which is why refresh stops early while m_synth is null.
ForgePage::ForgePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forgePage"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_progress = new ForgeProgressView(this);
    buildForm(FormPart::Top);
    m_stack->addWidget(m_form);
    m_stack->addWidget(m_progress);
    m_stack->setCurrentWidget(m_form);
    refresh();
    // From the visual options down the form lies below what the opened page shows: it is made
    // in the next turn, which comes before the page's first paint. Until then the settings hold
    // the values those controls show.
    QPointer<ForgePage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->buildForm(FormPart::Lower);
            self->refresh();
        },
        Qt::QueuedConnection);
}

ForgePage::~ForgePage() = default;

void ForgePage::showEvent(QShowEvent* event) {
    // The container is looked up when the page is shown, and only until one was found. If none is
    // found the page stays unbound, startRun does nothing, and the next show tries again.
    if (m_container == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    QWidget::showEvent(event);
}

// Called once, at the first show that finds a container. Two bindings keep the costs apart: a
// change of the text generator's state refreshes the whole form, while a new average time per item
// only updates the progress view.
void ForgePage::bind(state::Container& container) {
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn(
        [this] {
            // Unlock and availability are kept as members so that refresh can use them without a
            // container, which the page does not have before its first show.
            m_orchardUnlocked = m_container->read(orchardUnlockedProvider);
            m_orchardAvailable = m_container->read(orchardAvailabilityProvider).availability ==
                                 OrchardAvailability::Available;
            refresh();
        },
        orchardUnlockedProvider, orchardEnabledProvider, orchardThemeProvider,
        orchardAvailabilityProvider, orchardDeviceAllowedProvider);
    m_binding->rebuildOn(
        [this] {
            // The average matters only while a run is on the screen; otherwise showProgress reads
            // it at the start of the next run.
            if (m_run) showProgress();
        },
        fuzzPerItemEmaProvider);
}

// Gives null for a chip that refresh has hidden, so a caller cannot get hold of a theme that is
// not on offer. isHidden looks at the chip itself and not at its parents, so a chip also counts
// while the page is off screen.
QAbstractButton* ForgePage::themeChip(GenerationTheme theme) const {
    QAbstractButton* chip = m_themeChips[static_cast<size_t>(theme)];
    return chip != nullptr && !chip->isHidden() ? chip : nullptr;
}

// The way the form's controls edit the settings. The whole form is refreshed after each change,
// because one value can affect other parts: the theme hides cards, and a limited slider must jump
// back to the value that was really stored. The change runs before this returns, so callers may
// capture locals by reference.
void ForgePage::changeSettings(const std::function<void(ForgeSettings&)>& change) {
    change(m_settings);
    refresh();
}

void ForgePage::refresh() {
    // An Orchard theme whose unlock went away falls back to the first theme.
    if (m_settings.theme == GenerationTheme::Orchard && !m_orchardUnlocked) {
        // Done before anything reads the theme, so the chips, the header and the hidden cards
        // below all follow the replaced value. This also catches a theme that came in through a
        // seed code.
        m_settings.theme = GenerationTheme::GensokyoForge;
    }
    const bool orchard = m_settings.theme == GenerationTheme::Orchard;
    // The chips are stored under their theme's enum value, so this index relies on Orchard being
    // 2. Reordering the themes means changing it too.
    m_themeChips[2]->setVisible(m_orchardUnlocked);
    for (size_t i = 0; i < m_themeChips.size(); ++i) {
        // Blocked so that setting the chips from the settings does not signal as if they had been
        // pressed.
        const QSignalBlocker quiet(m_themeChips[i]);
        m_themeChips[i]->setChecked(static_cast<size_t>(m_settings.theme) == i);
    }
    m_themeHeader->setText(themeLabel(m_settings.theme));
    // Runs the write-back function that each control registered when it was built. Order does not
    // matter, as each touches only its own widgets. Until the lower part is built, only the upper
    // controls are in the list.
    for (const auto& refresher : m_refreshers) refresher();
    // The form from the visual options down comes a turn after the rest.
    if (m_synth == nullptr) return;
    // Hiding these parts does not reset them: their values stay in the settings and are still
    // copied by options() for an Orchard run. They show again unchanged when another theme is
    // chosen.
    m_tags->setVisible(!orchard);
    m_pk->setVisible(!orchard);
    m_archetypeRow->setVisible(!orchard);
    // Both conditions are needed: the unlock alone does not show the card on a device where the
    // text generator is not available.
    m_postProcessing->setVisible(m_orchardUnlocked && m_orchardAvailable);
    // The card is left out while a run is going and before the first finished one. The coverage is
    // kept by the page only, so a new page starts without it.
    const bool showLastRun = !m_run && m_lastCoverage.has_value();
    m_lastRun->setVisible(showLastRun);
    if (showLastRun) {
        QString text = coverageLine(*m_lastCoverage);
        if (!m_lastCoverage->archetypeNotes.empty()) {
            QStringList notes;
            for (const auto& n : m_lastCoverage->archetypeNotes) notes << toQString(n);
            text += QLatin1Char('\n') + tr("archetypes: ") + notes.join(QStringLiteral("  ·  "));
        }
        if (!m_lastCoverage->patchNotes.empty()) {
            QStringList notes;
            const auto& all = m_lastCoverage->patchNotes;
            // At most six patch notes are written out and the rest are counted. With nine notes
            // the text lists six and ends in …+3. The archetype notes above have no such limit.
            for (size_t i = 0; i < std::min<size_t>(6, all.size()); ++i) {
                notes << toQString(all[i]);
            }
            text += QLatin1Char('\n') + tr("patches: ") + notes.join(QStringLiteral("  ·  "));
            if (all.size() > 6) text += QStringLiteral("  …+%1").arg(all.size() - 6);
        }
        m_lastRunText->setText(text);
    }
    // The button mirrors m_run, so startRun and finishRun must set or clear m_run before they call
    // refresh.
    m_synth->setEnabled(!m_run);
    m_synth->setText(m_run ? tr("SYNTHESIZING…") : tr("SYNTH"));
}

// Called once with Top and later once with Lower, in that order: the lower part takes its spacing
// from m_rows and is put into that layout, which the Top call creates. Each part appends its
// refreshers to the same list.
void ForgePage::buildForm(FormPart part) {
    QWidget* column = nullptr;
    QVBoxLayout* rows = nullptr;
    if (part == FormPart::Lower) {
        // Made without a parent and put in the column when whole: pieces made under the
        // window's style sheet are restyled at every role they are given, a box that joins it
        // when finished once.
        column = new QWidget();
        rows = new QVBoxLayout(column);
        rows->setContentsMargins(0, 0, 0, 0);
        // The lower part sits as one box inside the upper column, so it copies the spacing to look
        // like a continuation. It has no margins of its own, since the outer column already has
        // them.
        rows->setSpacing(m_rows->spacing());
    } else {
        m_form = new QWidget(this);
        auto* outer = new QVBoxLayout(m_form);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);

        // Title bar.
        auto* bar = new QWidget(m_form);
        bar->setFixedHeight(56);
        auto* barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(8, 0, 16, 0);
        auto* back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("forgeBack"));
        back->setAccessibleName(tr("Back"));
        back->setToolTip(tr("Back"));
        back->setIcon(
            widgets::lookIcon(widgets::IconKind::Back, &shell::ThemeLook::textPrimary, 22));
        back->setIconSize(QSize(22, 22));
        back->setFixedSize(44, 44);
        widgets::setButtonRole(back, widgets::ButtonRole::Icon);
        connect(back, &QToolButton::clicked, this, [this] { widgets::popOrGoHome(this); });
        auto* flower = new QLabel(bar);
        flower->setPixmap(widgets::iconPixmap(
            widgets::IconKind::Flower, widgets::toQColor(widgets::currentThemeLook().accent), 18));
        auto* title = new QLabel(tr("Dizadavi Vezev"), bar);
        title->setObjectName(QStringLiteral("forgeTitle"));
        widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, -1, 3);
        widgets::setTextRole(title, widgets::TextColorRole::Accent);
        barRow->addWidget(back);
        barRow->addWidget(flower);
        barRow->addSpacing(6);
        barRow->addWidget(title, 1);
        outer->addWidget(bar);

        auto* scroll = new QScrollArea(m_form);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        column = new QWidget();
        rows = new QVBoxLayout(column);
        rows->setContentsMargins(16, 8, 16, 32);
        rows->setSpacing(10);
        // Kept for the Lower call, which has to insert its finished box into this same layout.
        m_rows = rows;
        auto* box = new widgets::ReadableWidthBox(column, 360, 760, 720);
        scroll->setWidget(box);
        outer->addWidget(scroll, 1);
    }

    // This helper and the ones below capture the local column and rows by reference, so they may
    // run only during this call. What they connect or register lives on with the page and must
    // capture by value instead.
    const auto card = [&](const QString& header) {
        auto* frame = new QFrame(column);
        widgets::setSurfaceRole(frame, widgets::SurfaceRole::Card);
        auto* inside = new QVBoxLayout(frame);
        inside->setContentsMargins(14, 12, 14, 12);
        inside->setSpacing(8);
        if (!header.isEmpty()) inside->addWidget(sectionHeader(header, frame));
        rows->addWidget(frame);
        return std::pair<QFrame*, QVBoxLayout*>(frame, inside);
    };
    // One slider for any share from 0 to 1, chosen by a pointer to the settings field. The slider
    // has 21 positions of 0.05 each: position 7 stores 0.35 and the label reads 35%.
    const auto shareSlider = [&](QVBoxLayout* into, QWidget* parent, const QString& label,
                                 double ForgeSettings::*field, const QString& name) {
        const HeaderLine head = headerLine(label, parent);
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setObjectName(name);
        slider->setAccessibleName(label);
        slider->setRange(0, 20);
        into->addWidget(head.row);
        into->addWidget(slider);
        connect(slider, &QSlider::valueChanged, this, [this, field](int step) {
            changeSettings([&](ForgeSettings& s) { s.*field = step * 0.05; });
        });
        m_refreshers.push_back([this, slider, head, field] {
            // Without the blocker, setValue would signal a change and write the rounded position
            // back. A share of 0.33 puts the slider at 7 while the label says 33%; the signal
            // would turn the stored value into 0.35.
            const QSignalBlocker quiet(slider);
            slider->setValue(static_cast<int>(std::lround(m_settings.*field / 0.05)));
            head.value->setText(percent(m_settings.*field));
        });
    };
    // A row of buttons for one enum field, of which the one matching the setting is checked. The
    // buttons are not grouped; the refresher alone keeps a single one checked. The enum type is
    // deduced from the field, so choices of another enum do not compile.
    const auto pills = [&]<typename E>(QVBoxLayout* into, QWidget* parent, const QString& label,
                                       E ForgeSettings::*field,
                                       std::vector<std::pair<E, QString>> choices,
                                       const QString& name) {
        const HeaderLine head = headerLine(label, parent);
        into->addWidget(head.row);
        auto* line = new QWidget(parent);
        line->setObjectName(name);
        auto* flow = new QHBoxLayout(line);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setSpacing(6);
        std::vector<std::pair<E, QPushButton*>> buttons;
        for (const auto& [value, text] : choices) {
            auto* pill = new QPushButton(text, line);
            pill->setCheckable(true);
            widgets::setButtonRole(pill, widgets::ButtonRole::Outlined);
            flow->addWidget(pill);
            // A click on the pill already chosen unchecks it in Qt. The setting stays the same,
            // but the refresh that follows checks the pill again. The value is copied, because the
            // list of choices is gone once the form is built.
            connect(pill, &QPushButton::clicked, this, [this, field, v = value] {
                changeSettings([&](ForgeSettings& s) { s.*field = v; });
            });
            buttons.emplace_back(value, pill);
        }
        flow->addStretch(1);
        into->addWidget(line);
        m_refreshers.push_back([this, buttons, head, field] {
            for (const auto& [value, pill] : buttons) {
                const QSignalBlocker quiet(pill);
                pill->setChecked(m_settings.*field == value);
                // The heading repeats the text of the chosen pill. A setting that matches none of
                // the choices leaves every pill unchecked and the old text in the heading.
                if (m_settings.*field == value) head.value->setText(pill->text());
            }
        });
    };
    // Returns the row so that a caller can hide the switch with its explanation as one piece, as
    // refresh does with the archetype row.
    const auto switchRow = [&](QVBoxLayout* into, QWidget* parent, const QString& label,
                               const QString& line, bool ForgeSettings::*field,
                               const QString& name) {
        auto* row = new QWidget(parent);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout();
        auto* heading = new QLabel(label, row);
        widgets::setTextStyle(heading, shell::TextRole::BodyMedium);
        auto* explain = new QLabel(line, row);
        explain->setWordWrap(true);
        widgets::setTextStyle(explain, shell::TextRole::BodySmall);
        widgets::setTextRole(explain, widgets::TextColorRole::Secondary);
        texts->addWidget(heading);
        texts->addWidget(explain);
        h->addLayout(texts, 1);
        auto* toggle = new widgets::SwitchToggle(row);
        toggle->setObjectName(name);
        toggle->setAccessibleName(label);
        toggle->setCheckable(true);
        h->addWidget(toggle);
        into->addWidget(row);
        connect(toggle, &QAbstractButton::toggled, this, [this, field](bool on) {
            changeSettings([&](ForgeSettings& s) { s.*field = on; });
        });
        m_refreshers.push_back([this, toggle, field] {
            // The switch reports through toggled, which also fires on setChecked. Blocking it
            // keeps a refresh from calling changeSettings, which would start another refresh.
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(m_settings.*field);
        });
        return row;
    };

    if (part == FormPart::Top) {
        // Credits: the whole card opens and closes its body.
        {
            auto* frame = new CreditsCard(column);
            m_credits = frame;
            rows->addWidget(frame);
        }

        // Load code.
        {
            auto [frame, inside] = card(tr("LOAD CODE"));
            auto* explain = new QLabel(tr("Paste a seed code to restore its settings. Kind, RNG "
                                          "seed, color, count and flags: the full code roundtrips "
                                          "these losslessly."),
                                       frame);
            explain->setWordWrap(true);
            widgets::setTextStyle(explain, shell::TextRole::BodySmall);
            inside->addWidget(explain);
            m_codeBox = new QLineEdit(frame);
            m_codeBox->setObjectName(QStringLiteral("forgeCodeBox"));
            m_codeBox->setAccessibleName(tr("Seed code"));
            m_codeBox->setPlaceholderText(QStringLiteral("ABCDE-FGHIJ-..."));
            m_codeBox->setFont(widgets::codeFont());
            m_codeBox->setMinimumHeight(36);
            inside->addWidget(m_codeBox);
            m_codeError = new QLabel(frame);
            m_codeError->setObjectName(QStringLiteral("forgeCodeError"));
            m_codeError->setWordWrap(true);
            widgets::setTextRole(m_codeError, widgets::TextColorRole::Danger);
            // Error and summary start hidden, so they take no room until applyCode has something
            // to show in one of them.
            m_codeError->hide();
            m_codeSummary = new QLabel(frame);
            m_codeSummary->setObjectName(QStringLiteral("forgeCodeSummary"));
            m_codeSummary->setWordWrap(true);
            widgets::setTextStyle(m_codeSummary, shell::TextRole::BodySmall);
            m_codeSummary->hide();
            inside->addWidget(m_codeError);
            inside->addWidget(m_codeSummary);
            auto* applyRow = new QHBoxLayout();
            applyRow->addStretch(1);
            m_apply = new QPushButton(tr("Apply"), frame);
            m_apply->setObjectName(QStringLiteral("forgeApply"));
            widgets::setButtonRole(m_apply, widgets::ButtonRole::Outlined);
            applyRow->addWidget(m_apply);
            inside->addLayout(applyRow);
            connect(m_apply, &QPushButton::clicked, this, [this] { applyCode(); });
        }

        // Forge.
        {
            auto [frame, inside] = card(QString());
            auto* head = new QHBoxLayout();
            head->addWidget(sectionHeader(tr("FORGE"), frame), 1);
            m_themeHeader = new QLabel(frame);
            widgets::setTextRole(m_themeHeader, widgets::TextColorRole::Secondary);
            head->addWidget(m_themeHeader);
            inside->addLayout(head);
            auto* chips = new QHBoxLayout();
            chips->setSpacing(6);
            for (GenerationTheme theme :
                 {GenerationTheme::GensokyoForge, GenerationTheme::VocaloidFields,
                  GenerationTheme::Orchard}) {
                auto* chip = new QPushButton(themeLabel(theme), frame);
                chip->setObjectName(QStringLiteral("forgeTheme%1").arg(static_cast<int>(theme)));
                chip->setCheckable(true);
                widgets::setButtonRole(chip, widgets::ButtonRole::Outlined);
                chips->addWidget(chip);
                // Connected to clicked and not to toggled, so only a press changes the theme. A
                // press on the chosen chip unchecks it for a moment; the refresh sets it again.
                connect(chip, &QPushButton::clicked, this, [this, theme] {
                    changeSettings([&](ForgeSettings& s) { s.theme = theme; });
                });
                m_themeChips[static_cast<size_t>(theme)] = chip;
            }
            chips->addStretch(1);
            inside->addLayout(chips);
        }

        // Members.
        {
            auto [frame, inside] = card(tr("MEMBERS"));
            // The limits 10 and 500000 are also the ones applySeedCode clamps to and have to be
            // changed together, or a code could load a count that this field does not offer.
            m_count = new widgets::LogNumberField(
                {tr("Count"), 10, 500000, 12000,
                 tr("slow past 12k - a large system takes a while to build and to open")},
                m_settings.memberCount,
                [this](int64_t v) {
                    // The narrowing is harmless for the values of this field, since its upper
                    // limit of 500000 fits into an int.
                    changeSettings([&](ForgeSettings& s) { s.memberCount = static_cast<int>(v); });
                },
                frame);
            m_count->setObjectName(QStringLiteral("forgeCount"));
            inside->addWidget(m_count);
            m_refreshers.push_back([this] { m_count->setValue(m_settings.memberCount); });
            shareSlider(inside, frame, tr("Archived"), &ForgeSettings::archivedShare,
                        QStringLiteral("forgeArchived"));
            shareSlider(inside, frame, tr("Display name"), &ForgeSettings::displayNameShare,
                        QStringLiteral("forgeDisplayName"));
        }

        // Text.
        {
            using synth::DescLength;
            using synth::MarkdownIntensity;
            using synth::PronounVariety;
            auto [frame, inside] = card(tr("TEXT"));
            pills(inside, frame, tr("Desc length"), &ForgeSettings::descLength,
                  std::vector<std::pair<DescLength, QString>>{
                      {DescLength::None, QStringLiteral("none")},
                      {DescLength::Short, QStringLiteral("short")},
                      {DescLength::Medium, QStringLiteral("medium")},
                      {DescLength::Long, QStringLiteral("long")},
                      {DescLength::Mixed, QStringLiteral("mixed")}},
                  QStringLiteral("forgeDescLength"));
            pills(inside, frame, tr("Markdown"), &ForgeSettings::markdownIntensity,
                  std::vector<std::pair<MarkdownIntensity, QString>>{
                      {MarkdownIntensity::Sparse, QStringLiteral("sparse")},
                      {MarkdownIntensity::Normal, QStringLiteral("normal")},
                      {MarkdownIntensity::Rich, QStringLiteral("rich")},
                      {MarkdownIntensity::KitchenSink, QStringLiteral("kitchenSink")}},
                  QStringLiteral("forgeMarkdown"));
            pills(inside, frame, tr("Pronouns"), &ForgeSettings::pronounVariety,
                  std::vector<std::pair<PronounVariety, QString>>{
                      {PronounVariety::Tame, QStringLiteral("tame")},
                      {PronounVariety::Wild, QStringLiteral("wild")},
                      {PronounVariety::Mixed, QStringLiteral("mixed")}},
                  QStringLiteral("forgePronouns"));
            shareSlider(inside, frame, tr("Empty pronouns"), &ForgeSettings::emptyPronounShare,
                        QStringLiteral("forgeEmptyPronouns"));
        }

        // The stretch must stay the last item of this layout: the Lower call finds its place by
        // counting back from it.
        rows->addStretch(1);
        return;
    }

    // Visual.
    {
        using synth::AvatarMode;
        auto [frame, inside] = card(tr("VISUAL"));
        pills(
            inside, frame, tr("Avatars"), &ForgeSettings::avatarMode,
            std::vector<std::pair<AvatarMode, QString>>{{AvatarMode::All, QStringLiteral("all")},
                                                        {AvatarMode::Mix, QStringLiteral("mix")},
                                                        {AvatarMode::None, QStringLiteral("none")}},
            QStringLiteral("forgeAvatars"));
        shareSlider(inside, frame, tr("Empty color"), &ForgeSettings::emptyColorShare,
                    QStringLiteral("forgeEmptyColor"));
    }

    // Tags.
    {
        auto [frame, inside] = card(tr("TAGS"));
        // Kept as a member so that refresh can hide the whole card for the Orchard theme.
        m_tags = frame;
        const HeaderLine depth = headerLine(tr("Depth (1/φ^d decay)"), frame);
        auto* depthSlider = new QSlider(Qt::Horizontal, frame);
        depthSlider->setObjectName(QStringLiteral("forgeTagDepth"));
        depthSlider->setAccessibleName(tr("Depth"));
        depthSlider->setRange(1, 32);
        inside->addWidget(depth.row);
        inside->addWidget(depthSlider);
        connect(depthSlider, &QSlider::valueChanged, this,
                [this](int v) { changeSettings([&](ForgeSettings& s) { s.tagDepth = v; }); });
        const HeaderLine perMember = headerLine(tr("Per member"), frame);
        inside->addWidget(perMember.row);
        auto* ends = new QHBoxLayout();
        auto* low = new QSlider(Qt::Horizontal, frame);
        auto* high = new QSlider(Qt::Horizontal, frame);
        low->setObjectName(QStringLiteral("forgePerMemberLow"));
        high->setObjectName(QStringLiteral("forgePerMemberHigh"));
        low->setAccessibleName(tr("Fewest tags per member"));
        high->setAccessibleName(tr("Most tags per member"));
        // Ten divisions over 0 to 20: a moved end snaps to an even value.
        for (QSlider* s : {low, high}) s->setRange(0, 10);
        ends->addWidget(low);
        ends->addWidget(high);
        inside->addLayout(ends);
        // The lower end cannot pass the upper one. With the upper end at 10, step 7 asks for 14
        // and stores 10, and the refresh moves the slider back to step 5.
        connect(low, &QSlider::valueChanged, this, [this](int step) {
            changeSettings([&](ForgeSettings& s) {
                s.tagsPerMemberLow = std::min<double>(step * 2, s.tagsPerMemberHigh);
            });
        });
        // The mirror of the lower end: it stops at the lower value instead of pushing it. Together
        // the two keep low at or below high for every change made here.
        connect(high, &QSlider::valueChanged, this, [this](int step) {
            changeSettings([&](ForgeSettings& s) {
                s.tagsPerMemberHigh = std::max<double>(step * 2, s.tagsPerMemberLow);
            });
        });
        m_refreshers.push_back([this, depthSlider, depth, low, high, perMember] {
            {
                const QSignalBlocker q1(depthSlider);
                depthSlider->setValue(m_settings.tagDepth);
            }
            depth.value->setText(QString::number(m_settings.tagDepth));
            {
                const QSignalBlocker q2(low);
                const QSignalBlocker q3(high);
                // Halving brings a value back to its slider step. An odd value has no step of its
                // own: 3 gives 1.5, is rounded to step 2 and would be stored as 4 if the sliders
                // could signal here. The label below still shows the exact 3.
                low->setValue(static_cast<int>(std::lround(m_settings.tagsPerMemberLow / 2)));
                high->setValue(static_cast<int>(std::lround(m_settings.tagsPerMemberHigh / 2)));
            }
            perMember.value->setText(QStringLiteral("%1–%2")
                                         .arg(std::lround(m_settings.tagsPerMemberLow))
                                         .arg(std::lround(m_settings.tagsPerMemberHigh)));
        });
    }

    // Custom fields.
    {
        auto [frame, inside] = card(tr("CUSTOM FIELDS"));
        shareSlider(inside, frame, tr("Fill rate"), &ForgeSettings::customFieldFillRate,
                    QStringLiteral("forgeFillRate"));
    }

    // PluralKit ids.
    {
        using synth::PkMix;
        auto [frame, inside] = card(tr("PK"));
        m_pk = frame;
        pills(inside, frame, tr("Mix"), &ForgeSettings::pkMix,
              std::vector<std::pair<PkMix, QString>>{{PkMix::None, QStringLiteral("none")},
                                                     {PkMix::Short, QStringLiteral("short")},
                                                     {PkMix::UuidOnly, QStringLiteral("uuid")},
                                                     {PkMix::Mixed, QStringLiteral("mixed")}},
              QStringLiteral("forgePkMix"));
        shareSlider(inside, frame, tr("Presence"), &ForgeSettings::pkPresence,
                    QStringLiteral("forgePkPresence"));
    }

    // Fronts.
    {
        auto [frame, inside] = card(tr("FRONTS"));
        const HeaderLine cap = headerLine(tr("Event cap"), frame);
        auto* capSlider = new QSlider(Qt::Horizontal, frame);
        capSlider->setObjectName(QStringLiteral("forgeEventCap"));
        capSlider->setAccessibleName(tr("Event cap"));
        // The slider moves over the eight positions of the cap table, so the steps between caps
        // need not be even. The range has to match the length of the table and the clamp in
        // options().
        capSlider->setRange(0, 7);
        inside->addWidget(cap.row);
        inside->addWidget(capSlider);
        connect(capSlider, &QSlider::valueChanged, this,
                [this](int i) { changeSettings([&](ForgeSettings& s) { s.frontCapIndex = i; }); });
        m_refreshers.push_back([this, capSlider, cap] {
            const QSignalBlocker quiet(capSlider);
            capSlider->setValue(m_settings.frontCapIndex);
            // Shows the cap behind the position, since the position itself would mean nothing to
            // the user.
            cap.value->setText(QString::number(
                ForgeSettings::kFrontCaps[static_cast<size_t>(m_settings.frontCapIndex)]));
        });
        shareSlider(inside, frame, tr("Co-front rate"), &ForgeSettings::coFrontRate,
                    QStringLiteral("forgeCoFront"));
        shareSlider(inside, frame, tr("Custom status"), &ForgeSettings::customStatusShare,
                    QStringLiteral("forgeCustomStatus"));
    }

    // Journal.
    {
        using synth::JournalLength;
        auto [frame, inside] = card(tr("JOURNAL"));
        // Zero is allowed, so a run can be asked for no journal entries. Unlike the member count
        // this field is given no third number and no hint text.
        m_entryCap = new widgets::LogNumberField(
            {tr("Entry cap"), 0, 100000, std::nullopt, {}}, m_settings.journalCount,
            [this](int64_t v) {
                changeSettings([&](ForgeSettings& s) { s.journalCount = static_cast<int>(v); });
            },
            frame);
        m_entryCap->setObjectName(QStringLiteral("forgeEntryCap"));
        inside->addWidget(m_entryCap);
        m_refreshers.push_back([this] { m_entryCap->setValue(m_settings.journalCount); });
        pills(inside, frame, tr("Length"), &ForgeSettings::journalLength,
              std::vector<std::pair<JournalLength, QString>>{
                  {JournalLength::Short, QStringLiteral("short")},
                  {JournalLength::Medium, QStringLiteral("medium")},
                  {JournalLength::Long, QStringLiteral("long")},
                  {JournalLength::Mixed, QStringLiteral("mixed")}},
              QStringLiteral("forgeJournalLength"));
    }

    // Behaviour.
    {
        auto [frame, inside] = card(tr("BEHAVIOR"));
        switchRow(inside, frame, tr("Coverage enforcement"),
                  tr("patches gaps so every axis ships ≥1 example"),
                  &ForgeSettings::coverageEnforcement, QStringLiteral("forgeCoverage"));
        // Only this row is remembered, because refresh hides it for the Orchard theme while the
        // coverage switch in the same card stays.
        m_archetypeRow =
            switchRow(inside, frame, tr("Archetype slots"),
                      tr("first ~12 members = curated qualitative shapes"),
                      &ForgeSettings::archetypeSlots, QStringLiteral("forgeArchetypes"));
    }

    // Seed.
    {
        auto [frame, inside] = card(tr("SEED"));
        auto* row = new QHBoxLayout();
        m_swatch = new QToolButton(frame);
        m_swatch->setObjectName(QStringLiteral("forgeSeedSwatch"));
        m_swatch->setAccessibleName(tr("Seed colour"));
        m_swatch->setToolTip(tr("Seed"));
        m_swatch->setFixedSize(56, 56);
        m_swatch->setIconSize(QSize(24, 24));
        connect(m_swatch, &QToolButton::clicked, this, [this] { pickSeed(); });
        auto* texts = new QVBoxLayout();
        m_seedHex = new QLabel(frame);
        m_seedHex->setObjectName(QStringLiteral("forgeSeedHex"));
        m_seedHex->setFont(tabular(widgets::codeFont()));
        m_seedDecimal = new QLabel(frame);
        m_seedDecimal->setObjectName(QStringLiteral("forgeSeedDecimal"));
        m_seedDecimal->setFont(tabular(m_seedDecimal->font()));
        widgets::setTextRole(m_seedDecimal, widgets::TextColorRole::Secondary);
        texts->addWidget(m_seedHex);
        texts->addWidget(m_seedDecimal);
        auto* dice = new QToolButton(frame);
        dice->setObjectName(QStringLiteral("forgeSeedRandom"));
        dice->setToolTip(tr("Random"));
        dice->setAccessibleName(tr("Random"));
        dice->setIcon(
            widgets::lookIcon(widgets::IconKind::Restart, &shell::ThemeLook::textPrimary, 22));
        dice->setFixedSize(44, 44);
        widgets::setButtonRole(dice, widgets::ButtonRole::Icon);
        connect(dice, &QToolButton::clicked, this, [this] {
            // The bound itself is never drawn, so the result lies between 0 and 0xFFFFFF and
            // covers each 24-bit colour.
            const uint32_t rgb = QRandomGenerator::global()->bounded(0x1000000u);
            changeSettings([&](ForgeSettings& s) { s.seed = synth::SeedColour::fromRgb(rgb); });
        });
        row->addWidget(m_swatch);
        row->addSpacing(10);
        row->addLayout(texts, 1);
        row->addWidget(dice);
        inside->addLayout(row);
        m_refreshers.push_back([this] {
            // The seed holds only red, green and blue. The added top byte makes the colour opaque;
            // without it the alpha would be zero.
            const shell::Argb colour = 0xFF000000u | m_settings.seed.rgb();
            const QColor q = widgets::toQColor(colour);
            m_swatch->setStyleSheet(
                QStringLiteral("QToolButton#forgeSeedSwatch { background: %1; border-radius: 10px; "
                               "border: 1px solid %2; }")
                    .arg(q.name(), q.darker(130).name()));
            m_swatch->setIcon(widgets::icon(widgets::IconKind::Palette, q.lighter(160), 24));
            m_seedHex->setText(toQString(shell::colorToHex(colour)));
            // The same 24 bits as a plain number: the colour 0x123456 is shown as 1193046.
            m_seedDecimal->setText(QString::number(m_settings.seed.rgb()));
        });
    }

    // Post-processing: the on-device text generator's settings.
    {
        auto [frame, inside] = card(tr("POST-PROCESSING"));
        m_postProcessing = frame;
        auto* toggleRow = new QHBoxLayout();
        auto* label = new QLabel(tr("On-theme flourish"), frame);
        auto* toggle = new widgets::SwitchToggle(frame);
        toggle->setObjectName(QStringLiteral("forgeFlourish"));
        toggle->setAccessibleName(tr("On-theme flourish"));
        toggle->setCheckable(true);
        toggleRow->addWidget(label, 1);
        toggleRow->addWidget(toggle);
        inside->addLayout(toggleRow);
        auto* slow = new QLabel(tr("Extremely slow. Use tiny numbers."), frame);
        widgets::setTextRole(slow, widgets::TextColorRole::Warning);
        auto* danger = new QLabel(tr("Absolutely zero support. Here be dragons."), frame);
        widgets::setTextRole(danger, widgets::TextColorRole::Danger);
        inside->addWidget(slow);
        inside->addWidget(danger);
        auto* themeName = new QLabel(frame);
        inside->addWidget(themeName);
        auto* description = new QLabel(frame);
        description->setWordWrap(true);
        widgets::setTextStyle(description, shell::TextRole::BodySmall);
        auto* themes = new QHBoxLayout();
        std::vector<std::pair<OrchardTheme, QPushButton*>> pillsOf;
        // Walks the enum by number, so its values must run from 0 without gaps and Seafaring must
        // stay the last one. A theme added after it would get no button.
        for (int t = 0; t <= static_cast<int>(OrchardTheme::Seafaring); ++t) {
            const auto theme = static_cast<OrchardTheme>(t);
            auto* pill = new QPushButton(toQString(orchardThemeLabel(theme)), frame);
            pill->setCheckable(true);
            widgets::setButtonRole(pill, widgets::ButtonRole::Outlined);
            themes->addWidget(pill);
            // Written to the preferences and not to ForgeSettings, so the choice outlives the
            // page. The buttons follow when the provider changes and the binding set up in bind
            // calls refresh. Before the page is bound a press stores nothing.
            connect(pill, &QPushButton::clicked, this, [this, theme] {
                if (m_container) {
                    widgets::startPreferenceWrite(
                        this, m_container->notifier(orchardThemeProvider).set(theme), "devmode",
                        "storing the text generator's theme");
                }
            });
            pillsOf.emplace_back(theme, pill);
        }
        inside->addLayout(themes);
        inside->addWidget(description);
        connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
            if (!m_container) return;
            widgets::startPreferenceWrite(this,
                                          m_container->notifier(orchardEnabledProvider).set(on),
                                          "devmode", "storing the text generator switch");
        });
        // Reads the stored values afresh at each refresh, as the page keeps no copy of them. Until
        // a container is bound there is nothing to read, and the controls stay as they were built.
        m_refreshers.push_back([this, toggle, pillsOf, themeName, description] {
            if (!m_container) return;
            const OrchardTheme current = m_container->read(orchardThemeProvider);
            {
                // The switch writes a preference on toggled, so showing the stored value without
                // the blocker would start a write of that same value.
                const QSignalBlocker quiet(toggle);
                toggle->setChecked(m_container->read(orchardEnabledProvider));
            }
            for (const auto& [theme, pill] : pillsOf) {
                const QSignalBlocker quiet(pill);
                pill->setChecked(theme == current);
            }
            themeName->setText(tr("THEME  %1").arg(toQString(orchardThemeLabel(current))));
            description->setText(toQString(orchardThemeDescription(current)));
        });
    }

    // Last run.
    {
        auto [frame, inside] = card(tr("LAST RUN"));
        m_lastRun = frame;
        m_lastRun->setObjectName(QStringLiteral("forgeLastRun"));
        m_lastRunText = new QLabel(frame);
        m_lastRunText->setWordWrap(true);
        m_lastRunText->setFont(tabular(m_lastRunText->font()));
        widgets::setTextStyle(m_lastRunText, shell::TextRole::BodySmall);
        inside->addWidget(m_lastRunText);
    }

    // Speed.
    {
        using synth::FuzzSpeed;
        auto [frame, inside] = card(tr("SPEED"));
        // The pace does not go through options(); ForgeRunner turns it into microseconds for the
        // engine's run call.
        pills(inside, frame, tr("Pacing"), &ForgeSettings::speed,
              std::vector<std::pair<FuzzSpeed, QString>>{
                  {FuzzSpeed::Fast, tr("fast")},
                  {FuzzSpeed::SlowMo, tr("slow-mo (10s)")},
                  {FuzzSpeed::SuperSlow, tr("super slow (20s)")}},
              QStringLiteral("forgeSpeed"));
    }

    // Made after all cards of this part. refresh takes a set m_synth as the sign that the other
    // lower widgets exist, so assigning it earlier would be wrong if anything in between called
    // refresh.
    m_synth = new QPushButton(tr("SYNTH"), column);
    m_synth->setObjectName(QStringLiteral("forgeSynthButton"));
    m_synth->setIcon(
        widgets::lookIcon(widgets::IconKind::Sparkle, &shell::ThemeLook::background, 20));
    m_synth->setMinimumHeight(48);
    widgets::setButtonRole(m_synth, widgets::ButtonRole::Filled);
    rows->addWidget(m_synth);
    // The column ends in a stretch, and the box goes in just before it. The upper part holds five
    // cards and the stretch, so count is 6 and the box lands at index 5. Appended instead, it
    // would be pushed down by the stretch.
    m_rows->insertWidget(m_rows->count() - 1, column);
    // Shown now, not in a later turn as a widget moved under a shown one is: the paint that
    // follows shows the whole form.
    column->show();
    connect(m_synth, &QPushButton::clicked, this, [this] {
        log("SYNTH", "button tapped");
        startRun();
    });
}

void ForgePage::applyCode() {
    // The code is applied to a copy that replaces the settings only when there was no error.
    ForgeSettings next = m_settings;
    const SeedCodeOutcome outcome = applySeedCode(m_codeBox->text(), next);
    if (!outcome.error) m_settings = next;
    // Both labels are written each time, so a good code clears the error of the try before it and
    // a bad one clears the old summary.
    m_codeError->setText(outcome.error.value_or(QString()));
    m_codeError->setVisible(outcome.error.has_value());
    m_codeSummary->setText(outcome.summary.value_or(QString()));
    m_codeSummary->setVisible(outcome.summary.has_value());
    refresh();
}

void ForgePage::pickSeed() {
    // The dialog answers later, and the page may be gone by then. The callback therefore holds a
    // guarded pointer in place of this, and an empty answer leaves the seed alone.
    QPointer<ForgePage> self(this);
    widgets::showColorPickerDialog(this, tr("Seed"), 0xFF000000u | m_settings.seed.rgb(),
                                   [self](std::optional<shell::Argb> picked) {
                                       if (!self || !picked) return;
                                       self->changeSettings([&](ForgeSettings& s) {
                                           // The picker works with a full colour; the mask drops
                                           // its alpha byte, because a seed consists of the lower
                                           // 24 bits only.
                                           s.seed = synth::SeedColour::fromRgb(*picked & 0xFFFFFFu);
                                       });
                                   });
}

void ForgePage::showProgress() {
    // Does nothing without a run, so the binding and the coroutine can call this without asking
    // first.
    if (!m_run) return;
    ForgeProgressView::State view;
    view.latest = m_run->latest;
    // The points are handed over by address, so the growing list is not copied into the view state
    // at each step. The list belongs to the run state.
    view.points = &m_run->points;
    view.flourish = m_run->flourish;
    view.saving = m_run->saving;
    // The average is read anew for each update, so a value stored while the run is going is picked
    // up.
    if (m_container) view.perItemMs = m_container->read(fuzzPerItemEmaProvider);
    m_progress->setState(view);
}

void ForgePage::onProgress(const std::shared_ptr<RunState>& run,
                           const synth::SynthProgress& event) {
    // A step from a run the page no longer holds is dropped, so it cannot mix its points into the
    // ones on show.
    if (m_run != run) return;
    run->latest = event;
    // Not every step carries a point, while the latest step always replaces the one before it.
    if (event.point) run->points.push_back(*event.point);
    showProgress();
}

void ForgePage::finishRun(const std::shared_ptr<RunState>& run) {
    // Makes a second call for the same run harmless: after the first, m_run is empty and no longer
    // matches.
    if (m_run != run) return;
    // A run that failed before its coverage was known leaves the result of the last good run on
    // the form.
    if (run->coverage) m_lastCoverage = run->coverage;
    // Cleared before refresh, which reads it to enable the button and to show the last run's card
    // again.
    m_run.reset();
    m_stack->setCurrentWidget(m_form);
    refresh();
}

// ---- The run
// -------------------------------------------------------------------------------------

struct ForgeRunner {
    // Does the whole run from building to storing and reporting. The settings come by value and
    // stay fixed for the run. The page may be destroyed at each co_await, so its pointer is tested
    // again after each one; the system is still stored then, and only the messages are left out.
    // The container is a plain pointer and must outlive the run.
    static QCoro::Task<void> run(QPointer<ForgePage> page, state::Container* container,
                                 ForgeSettings settings,
                                 std::shared_ptr<ForgePage::RunState> state) {
        const Clock& clock = *container->read(systems::clockProvider);
        const int64_t started = clock.nowMs();
        try {
            const bool available = container->read(orchardAvailabilityProvider).availability ==
                                   OrchardAvailability::Available;
            // Decided once at the start, so switching the text generator on or off during the run
            // changes neither this run's work nor what the progress view is told about it.
            state->flourish = available && container->read(orchardEnabledProvider);
            std::optional<MemberEnricher> enricher;
            if (state->flourish) {
                enricher = MemberEnricher{container->read(orchardThemeProvider),
                                          container->read(textGeneratorProvider)};
            }
            const synth::SynthesiserOptions options = settings.options();
            // Held by the coroutine until it ends, so the engine is still there whenever its run
            // is resumed.
            auto engine = std::make_shared<synth::SynthesiserEngine>(options);
            // The sink gets a weak reference, so a copy of it held elsewhere does not keep the
            // run's state and its points alive. A step that comes after the state is gone is
            // ignored.
            const std::weak_ptr<ForgePage::RunState> weak = state;
            const synth::SynthProgressSink sink = [page, weak](const synth::SynthProgress& e) {
                const auto current = weak.lock();
                if (page && current) page->onProgress(current, e);
            };
            auto running = engine->run(clock, sink, synth::pacingMicros(settings.speed));
            synth::SynthesisResult result = co_await std::move(running);
            if (enricher) {
                // Must come before the document is moved into storage below. It reports to the
                // same sink as the engine, so its steps reach the same progress view.
                auto enriching = enrichGeneratedMembers(*enricher, result.document, options, sink);
                co_await std::move(enriching);
                // Only runs with the text generator feed the average. The time counts from the
                // start of the whole run, so it includes building the system as well as enriching
                // it.
                auto averaging =
                    updatePerItemEma(*container, options.memberCount, clock.nowMs() - started);
                co_await std::move(averaging);
            }
            const QString summary = coverageLine(result.coverage);
            log("SYNTH", "build done, coverage=" + toUtf8(summary));
            // Stored before registration, so the form can show the coverage after a refused or
            // failed registration too.
            state->coverage = result.coverage;

            const synth::SeedCode code = synth::SeedCode::forGenerated(
                settings.theme, settings.seed, static_cast<uint32_t>(settings.memberCount));
            const std::string phrase = code.phrase();
            // Storing a large system takes a while after the last step of the run.
            state->saving = true;
            // The flag changed without a progress step, so the view has to be told by hand, or it
            // would keep showing the last step during the whole save.
            if (page) page->showProgress();
            // The document is moved out and must not be used after this. The coverage and the
            // drawn bases are separate members of the result and remain readable.
            auto registering = registerSynthesisedSystem(*container, std::move(result.document),
                                                         {phrase, code.kind, code.fullCode()});
            const std::optional<willow::WillowAddress> address = co_await std::move(registering);
            // No address means that the system was not registered. The page returns to its form
            // and stays open, so the settings are still there for another try, and the drawn bases
            // are not marked as seen.
            if (!address) {
                log("SYNTH", "side-system refused (" + phrase + ")");
                if (page) {
                    if (auto* host = widgets::SnackBarHost::of(page)) {
                        widgets::SnackBarDef def;
                        def.text = ForgePage::tr("Could not register the generated system.");
                        def.failure = true;
                        host->show(def);
                    }
                    page->finishRun(state);
                }
                co_return;
            }
            log("SYNTH", "side-system registered (" + phrase + ")");

            std::vector<std::string> bases(result.drawnBases.begin(), result.drawnBases.end());
            // Done before the page is checked, so the bases of a stored system are marked as seen
            // even if the user has left. Only the first sightings come back and get a toast.
            auto marking = markSeen(*container, bases);
            const std::vector<std::string> first = co_await std::move(marking);
            log("SYNTH", std::to_string(bases.size()) + " bases drawn, " +
                             std::to_string(first.size()) + " first sightings");
            if (!page) co_return;

            // The toasts are put on the window and not on the page, because the page is left a few
            // lines further down and would take them along.
            showCollectedCardToasts(page->window(), planFirstSightingToasts(first), settings.seed);
            // Fetched while the page is known to exist: after goHome it may be gone, and the
            // message is to appear on the screen that follows.
            widgets::SnackBarHost* host = widgets::SnackBarHost::of(page->window());
            log("SYNTH", "navigating to /");
            // The run is ended before leaving, so a page that stays alive has its form and not a
            // finished progress view.
            page->finishRun(state);
            widgets::goHome(page);
            if (host) {
                widgets::SnackBarDef def;
                // All three texts go in with one arg call. In a chain, a percent sign followed by
                // a digit in the phrase or the summary would be taken for a placeholder.
                def.text = QStringLiteral("✦ %1 · seed %2 · %3")
                               .arg(toQString(phrase),
                                    toQString(shell::colorToHex(0xFF000000u | settings.seed.rgb())),
                                    summary);
                def.durationMs = 6000;
                host->show(def);
            }
        } catch (...) {
            // Reached from any step in the try block, so the system may or may not have been
            // stored already. The error is logged even without a page, which is then the only
            // trace of it.
            const std::string error = describeException(std::current_exception());
            log("SYNTH FAILED", error);
            if (page) {
                if (auto* host = widgets::SnackBarHost::of(page)) {
                    widgets::SnackBarDef def;
                    def.text = ForgePage::tr("synth failed: %1").arg(toQString(error));
                    // Stays for 30 seconds against 6 for a success, which leaves time to read or
                    // copy down the error text.
                    def.durationMs = 30000;
                    def.failure = true;
                    host->show(def);
                }
                page->finishRun(state);
            }
        }
    }
};

void ForgePage::startRun() {
    // Allows one run at a time and none before the page is bound. The disabled button prevents
    // most second starts; this check holds for any other caller too.
    if (m_run || m_container == nullptr) return;
    log("SYNTH", "_run start");
    m_run = std::make_shared<RunState>();
    // Clears what the view still shows of an earlier run before it comes to the front.
    // showProgress then fills in the state of the new one.
    m_progress->setState({});
    m_stack->setCurrentWidget(m_progress);
    refresh();
    showProgress();
    // The coroutine runs on its own and is not awaited, so nothing here may depend on its end; it
    // reports back through finishRun. It shares m_run with the page and gets its own copy of the
    // settings.
    startDetached(ForgeRunner::run(QPointer<ForgePage>(this), m_container, m_settings, m_run),
                  "devmode", "a synthesiser run");
}

}  // namespace tambrel::devmode::ui
