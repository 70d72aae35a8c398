/*
 * Builds a card of appearance controls and ties each setting to the state container in both
 * directions. A user's action goes from the control's signal to a write on the container, and the
 * provider watches set at the end of the constructor bring stored values back into the controls.
 * The two sliders work in whole steps, and showZoom() and showHold() turn real values into title,
 * value label and slider position. Both directions meet in those two methods, so they mute the
 * slider while they move it; otherwise showing a value would store it again.
 */
#include "shell/ui/appearance_settings_section.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/reduce_motion.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "shell/theme_data.h"
#include "shell/theme_settings.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {

namespace {

// The zoom slider runs over 0.5..2.0 in 30 steps of 0.05, held as whole steps.
constexpr double kZoomStep = 0.05;
// Bounds in steps, because QSlider holds integers: 10 * 0.05 = 0.5 and 40 * 0.05 = 2.0.
constexpr int kZoomMinSteps = 10;
constexpr int kZoomMaxSteps = 40;
// The hold slider runs over 0..4000 ms in 40 steps of 100 ms; the holder keeps at most 2000.
constexpr int kHoldStepMs = 100;
// Also sets the upper limit that showHold() clamps to: 40 * 100 = 4000 ms.
constexpr int kHoldMaxSteps = 40;

// A header entry of the font list carries this mark before its group name.
const QString kGroupMark = QStringLiteral("\u00a7");

// The name stays untranslated here: it is translated for display, and its raw form goes into the
// header entry's data.
struct FontGroup {
    const char* name;
    std::vector<std::pair<const char*, const char*>> entries;  // label, family
};

// Built once, on the first call. QT_TRANSLATE_NOOP merely marks the names for extraction;
// tr(group.name) translates them later, so the context given here has to stay the class's full
// name. Label and family may differ: "Lexend (Dyslexia Friendly)" is shown, "Lexend" is stored.
const std::vector<FontGroup>& fontGroups() {
    static const std::vector<FontGroup> groups = {
        {QT_TRANSLATE_NOOP("tambrel::shell::ui::AppearanceSettingsSection", "Standard"),
         {{"Roboto", "Roboto"},
          {"Open Sans", "Open Sans"},
          {"Lato", "Lato"},
          {"Smooch Sans", "Smooch Sans"},
          {"Geist", "Geist"},
          {"Instrument Serif", "Instrument Serif"},
          {"Cormorant Garamond", "Cormorant Garamond"},
          {"Shadows Into Light", "Shadows Into Light"}}},
        {QT_TRANSLATE_NOOP("tambrel::shell::ui::AppearanceSettingsSection", "Accessibility"),
         {{"Atkinson Hyperlegible", "Atkinson Hyperlegible"},
          {"Lexend (Dyslexia Friendly)", "Lexend"},
          {"Comic Neue (Dyslexia Friendly)", "Comic Neue"},
          {"OpenDyslexic (Dyslexia Friendly)", "OpenDyslexic"},
          {"Cause", "Cause"}}},
        {QT_TRANSLATE_NOOP("tambrel::shell::ui::AppearanceSettingsSection", "Rounded & Cute"),
         {{"DynaPuff", "DynaPuff"},
          {"Supermercado One", "Supermercado One"},
          {"SN Pro", "SN Pro"}}},
        {QT_TRANSLATE_NOOP("tambrel::shell::ui::AppearanceSettingsSection", "Curly & Fancy"),
         {{"Tangerine", "Tangerine"},
          {"Fleur De Leah", "Fleur De Leah"},
          {"Monsieur La Doulaise", "Monsieur La Doulaise"}}},
    };
    return groups;
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Primary);
    widgets::setTextStyle(label, shell::TextRole::BodyLarge);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
    return line;
}

// A labelled row holding a control at its end.
QWidget* controlRow(const QString& label, QWidget* control, QWidget* parent) {
    // The control arrives as a child of the section and is moved into the row. The label's stretch
    // of 1 takes the spare width, which pushes the control to the end.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 10, 16, 10);
    line->addWidget(rowLabel(label, row), 1);
    control->setParent(row);
    line->addWidget(control);
    return row;
}

// The maximum comes before the minimum in the arguments. The page step is 1 because Qt's default
// of 10 would move the zoom by 10 * 0.05, half the normal size, at one press of Page Up.
QSlider* slider(int maxSteps, int minSteps, QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(minSteps, maxSteps);
    s->setSingleStep(1);
    s->setPageStep(1);
    return s;
}

QComboBox* choiceList(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setMinimumWidth(200);
    return combo;
}

// The index of the entry holding `value` (a null variant for "none"), or -1.
int indexOfValue(const QComboBox* combo, const std::optional<std::string>& value) {
    // A null entry matches nothing but an absent value, so an empty string is not taken for
    // "none". The callers pass the result to setCurrentIndex(), where -1 leaves the list with no
    // selection.
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        if (!value && data.isNull()) return i;
        if (value && !data.isNull() && data.toString() == toQString(*value)) return i;
    }
    return -1;
}

// The reverse of indexOfValue(): the entry with null data gives nullopt, which stands for the
// default font. An index outside the list gives nullopt too, since itemData() then returns an
// invalid variant.
std::optional<std::string> valueAt(const QComboBox* combo, int index) {
    const QVariant data = combo->itemData(index);
    if (data.isNull()) return std::nullopt;
    return toUtf8(data.toString());
}

}  // namespace

// Rounds instead of truncating: 1.15 * 100 comes out just under 115 in binary floating point and
// would otherwise read 114%.
QString AppearanceSettingsSection::zoomTitleFor(double zoom) {
    return tr("UI Zoom Scale (%1%)").arg(std::lround(zoom * 100));
}

// The test for "Instant" uses the rounded number, so a delay of 0.4 reads "Instant" and "0 ms"
// cannot appear.
QString AppearanceSettingsSection::holdTitleFor(double delayMs) {
    const long rounded = std::lround(delayMs);
    return tr("Card Hold-to-Drag Delay (%1)")
        .arg(rounded == 0 ? tr("Instant") : tr("%1 ms").arg(rounded));
}

AppearanceSettingsSection::AppearanceSettingsSection(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("appearanceSettingsSection"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);

    // 1, 2: the sliders. While dragged they show the value under the pointer; the holder is set
    // (and stores) once the drag ends. A keyboard step is a finished change of its own.
    auto* zoomBox = new QWidget(this);
    auto* zoomColumn = new QVBoxLayout(zoomBox);
    zoomColumn->setContentsMargins(16, 10, 16, 10);
    // Title and value label start empty; showZoom() gives them their text.
    m_zoomTitle = rowLabel(QString(), zoomBox);
    m_zoomTitle->setObjectName(QStringLiteral("zoomTitle"));
    auto* zoomLine = new QHBoxLayout();
    m_zoom = slider(kZoomMaxSteps, kZoomMinSteps, zoomBox);
    m_zoom->setObjectName(QStringLiteral("zoomSlider"));
    m_zoomValue = new QLabel(zoomBox);
    widgets::setTextRole(m_zoomValue, widgets::TextColorRole::Secondary);
    zoomLine->addWidget(m_zoom, 1);
    zoomLine->addWidget(m_zoomValue);
    zoomColumn->addWidget(m_zoomTitle);
    zoomColumn->addLayout(zoomLine);
    column->addWidget(zoomBox);
    column->addWidget(divider(this));

    auto* holdBox = new QWidget(this);
    auto* holdColumn = new QVBoxLayout(holdBox);
    holdColumn->setContentsMargins(16, 10, 16, 10);
    m_holdTitle = rowLabel(QString(), holdBox);
    m_holdTitle->setObjectName(QStringLiteral("holdTitle"));
    auto* holdLine = new QHBoxLayout();
    m_hold = slider(kHoldMaxSteps, 0, holdBox);
    m_hold->setObjectName(QStringLiteral("holdSlider"));
    m_holdValue = new QLabel(holdBox);
    widgets::setTextRole(m_holdValue, widgets::TextColorRole::Secondary);
    holdLine->addWidget(m_hold, 1);
    holdLine->addWidget(m_holdValue);
    holdColumn->addWidget(m_holdTitle);
    holdColumn->addLayout(holdLine);
    column->addWidget(holdBox);
    column->addWidget(divider(this));

    // The sliders' filled track in the accent, in every look.
    auto paintSliders = [this] {
        for (QSlider* s : {m_zoom, m_hold}) {
            // Changing a copy of the slider's own palette leaves its other colours as they were.
            QPalette palette = s->palette();
            palette.setColor(QPalette::Highlight,
                             widgets::toQColor(widgets::currentThemeLook().accent));
            s->setPalette(palette);
        }
    };
    // The signal below reports later changes of look, so the first colouring is a direct call.
    paintSliders();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, paintSliders);

    // Reads the slider's position at the moment of the call, so the same function serves both
    // signals below. Position 25 is stored as 25 * 0.05 = 1.25.
    auto commitZoom = [this] {
        widgets::startPreferenceWrite(
            this, m_container.notifier(zoomScaleProvider).set(m_zoom->value() * kZoomStep),
            "settings", "zoom change");
    };
    // QSlider also emits valueChanged during a drag. The labels follow each step, while the
    // isSliderDown() test holds the write back until the release; without it, one drag would start
    // a write for every step passed.
    connect(m_zoom, &QSlider::valueChanged, this, [this, commitZoom](int steps) {
        showZoom(steps * kZoomStep);
        if (!m_zoom->isSliderDown()) commitZoom();
    });
    // The slider no longer counts as down here and valueChanged has already fired for the last
    // step, so this is the one write of a drag.
    connect(m_zoom, &QSlider::sliderReleased, this, commitZoom);
    // Works like commitZoom. The product is formed in 64 bits, the width the watch on this
    // provider receives: step 3 is stored as 300 ms.
    auto commitHold = [this] {
        widgets::startPreferenceWrite(
            this,
            m_container.notifier(pickupDelayMsProvider).set(int64_t{m_hold->value()} * kHoldStepMs),
            "settings", "hold delay change");
    };
    connect(m_hold, &QSlider::valueChanged, this, [this, commitHold](int steps) {
        showHold(steps * kHoldStepMs);
        if (!m_hold->isSliderDown()) commitHold();
    });
    connect(m_hold, &QSlider::sliderReleased, this, commitHold);

    // 3: the theme mode.
    m_themeMode = choiceList(this);
    m_themeMode->setObjectName(QStringLiteral("themeModeChoice"));
    m_themeMode->addItem(tr("Auto (follow system)"), static_cast<int>(ThemeMode::System));
    m_themeMode->addItem(tr("Light"), static_cast<int>(ThemeMode::Light));
    m_themeMode->addItem(tr("Dark"), static_cast<int>(ThemeMode::Dark));
    column->addWidget(controlRow(tr("Default Theme"), m_themeMode, this));
    column->addWidget(divider(this));
    // activated is emitted for a user's choice and not for setCurrentIndex(), so the watch below
    // can update the list without starting another write.
    connect(m_themeMode, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<ThemeMode>(m_themeMode->itemData(index).toInt());
        widgets::startSettingChange(this, setThemeMode(m_container, mode), "settings",
                                    "theme mode change");
    });

    // 4: the dark look, offered whatever the mode; it shows whenever the dark slot is used.
    m_darkLook = choiceList(this);
    m_darkLook->setObjectName(QStringLiteral("darkLookChoice"));
    m_darkLook->addItem(tr("Navy"), static_cast<int>(DarkLook::Navy));
    m_darkLook->addItem(tr("Warm"), static_cast<int>(DarkLook::Warm));
    m_darkLook->addItem(tr("OLED"), static_cast<int>(DarkLook::Oled));
    column->addWidget(controlRow(tr("Dark mode"), m_darkLook, this));
    column->addWidget(divider(this));
    connect(m_darkLook, &QComboBox::activated, this, [this](int index) {
        const auto look = static_cast<DarkLook>(m_darkLook->itemData(index).toInt());
        widgets::startSettingChange(this, setDarkLook(m_container, look), "settings",
                                    "dark look change");
    });

    // 5: high contrast.
    m_highContrast = new widgets::SwitchToggle(this);
    m_highContrast->setObjectName(QStringLiteral("highContrastSwitch"));
    // The visible text is a separate label that is not linked to the switch, so assistive tools
    // need the name set here.
    m_highContrast->setAccessibleName(tr("High Contrast"));
    column->addWidget(controlRow(tr("High Contrast"), m_highContrast, this));
    column->addWidget(divider(this));
    connect(m_highContrast, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        widgets::startSettingChange(this, setHighContrastEnabled(m_container, on), "settings",
                                    "high contrast change");
    });

    // Reduce motion: animations rest throughout the app.
    m_reduceMotion = new widgets::SwitchToggle(this);
    m_reduceMotion->setObjectName(QStringLiteral("reduceMotionSwitch"));
    m_reduceMotion->setAccessibleName(tr("Reduce motion"));
    column->addWidget(controlRow(tr("Reduce motion"), m_reduceMotion, this));
    column->addWidget(divider(this));
    connect(m_reduceMotion, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        widgets::startPreferenceWrite(this, m_container.notifier(reduceMotionProvider).set(on),
                                      "settings", "reduce motion change");
    });

    // 6: the themes page.
    m_themes = widgets::SettingsLinkTile::toRoute(widgets::IconKind::Palette, tr("Themes"),
                                                  "/settings/themes", this);
    m_themes->setObjectName(QStringLiteral("themesLink"));
    m_themes->setSubtitle(tr("Colours, accent and backdrop for Light, Dark and High Contrast."));
    // Inside this card the row needs no outline of its own.
    widgets::setSurfaceRole(m_themes, widgets::SurfaceRole::Surface);
    column->addWidget(m_themes);
    column->addWidget(divider(this));

    // 7: the app font, grouped; a group's header can be seen but not chosen.
    m_appFont = choiceList(this);
    m_appFont->setObjectName(QStringLiteral("appFontChoice"));
    // The null data stands for "no family chosen"; indexOfValue() leads an absent value back to
    // this entry.
    m_appFont->addItem(tr("Default (Jost & Cinzel)"), QVariant());
    // Disabling and styling a single entry needs the item model that QComboBox uses by default.
    // With another model the headers stay plain and enabled, and the check in the activated
    // handler still keeps them from being stored.
    auto* fontModel = qobject_cast<QStandardItemModel*>(m_appFont->model());
    for (const FontGroup& group : fontGroups()) {
        const QString name = tr(group.name);
        // The shown name is translated and in capitals, but the data is the mark plus the raw
        // name, such as the mark followed by "Standard". Headers can therefore be recognised in
        // any language and do not match a stored family.
        m_appFont->addItem(name.toUpper(), kGroupMark + QLatin1String(group.name));
        if (fontModel) {
            // The header was just appended, so it is the last row.
            QStandardItem* header = fontModel->item(m_appFont->count() - 1);
            header->setEnabled(false);
            QFont font = header->font();
            font.setPixelSize(11);
            font.setWeight(QFont::Bold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
            header->setFont(font);
            header->setForeground(widgets::toQColor(widgets::currentThemeLook().accentDeep));
        }
        for (const auto& [label, family] : group.entries) {
            m_appFont->addItem(QString::fromUtf8(label), QString::fromUtf8(family));
        }
    }
    // The headers take the deep accent of each new look.
    auto paintHeaders = [this] {
        auto* model = qobject_cast<QStandardItemModel*>(m_appFont->model());
        if (model == nullptr) return;
        for (int row = 0; row < model->rowCount(); ++row) {
            QStandardItem* item = model->item(row);
            // addItem() keeps an entry's data under Qt::UserRole. The default entry's null data
            // reads as an empty string, which does not start with the mark, so it is passed over
            // like the fonts.
            if (item->data(Qt::UserRole).toString().startsWith(kGroupMark)) {
                item->setForeground(widgets::toQColor(widgets::currentThemeLook().accentDeep));
            }
        }
    };
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, paintHeaders);
    column->addWidget(controlRow(tr("App Font"), m_appFont, this));
    column->addWidget(divider(this));
    connect(m_appFont, &QComboBox::activated, this, [this](int index) {
        std::optional<std::string> family = valueAt(m_appFont, index);
        // A header is never a choice: show the current family again.
        if (family && toQString(*family).startsWith(kGroupMark)) {
            // Muted so that putting the old entry back is not announced as a change of index.
            const QSignalBlocker quiet(m_appFont);
            m_appFont->setCurrentIndex(
                indexOfValue(m_appFont, m_container.read(fontFamilyProvider)));
            return;
        }
        // nullopt passes through here as well: choosing the first entry clears the stored family.
        widgets::startSettingChange(this, setFontFamily(m_container, std::move(family)), "settings",
                                    "font change");
    });

    // 8: the emoji font.
    m_emojiFont = choiceList(this);
    m_emojiFont->setObjectName(QStringLiteral("emojiFontChoice"));
    m_emojiFont->addItem(tr("System emoji"), QVariant());
    // Not the same as the entry above it: "System emoji" stores no value at all, while this one
    // stores a key of its own.
    m_emojiFont->addItem(tr("Built-in fallback"), toQString(kDefaultEmojiStackKey));
    const std::pair<const char*, const char*> emoji[] = {
        {"Apple", "apple"},     {"Noto", "noto"},       {"Segoe", "segoe"},
        {"Samsung", "samsung"}, {"Twemoji", "twemoji"}, {"EmojiOne", "emojione"},
    };
    // The labels are names and are not translated; the lower-case keys are what gets stored, so
    // changing one would leave an earlier choice without a matching entry.
    for (const auto& [label, key] : emoji) {
        m_emojiFont->addItem(QString::fromUtf8(label), QString::fromUtf8(key));
    }
    column->addWidget(controlRow(tr("Emoji Font"), m_emojiFont, this));
    connect(m_emojiFont, &QComboBox::activated, this, [this](int index) {
        widgets::startSettingChange(this,
                                    setEmojiFontFamily(m_container, valueAt(m_emojiFont, index)),
                                    "settings", "emoji font change");
    });

    // Set up last because the callbacks use the control pointers, which have no initial values in
    // the class. A watch placed earlier could reach a control that is not made yet.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(zoomScaleProvider, [this](const double& zoom) {
        // A value arriving in mid-drag is not shown, so the labels keep to the position under the
        // pointer; the release then stores that position.
        if (!m_zoom->isSliderDown()) showZoom(zoom);
    });
    binding->watch(pickupDelayMsProvider, [this](const int64_t& delay) {
        if (!m_hold->isSliderDown()) showHold(static_cast<double>(delay));
    });
    binding->watch(themeModeProvider, [this](const ThemeMode& mode) {
        // Moving the selection would emit currentIndexChanged; the blocker keeps a value that came
        // from the container from looking like a new choice to a listener.
        const QSignalBlocker quiet(m_themeMode);
        m_themeMode->setCurrentIndex(m_themeMode->findData(static_cast<int>(mode)));
    });
    binding->watch(darkLookProvider, [this](const DarkLook& look) {
        const QSignalBlocker quiet(m_darkLook);
        m_darkLook->setCurrentIndex(m_darkLook->findData(static_cast<int>(look)));
    });
    binding->watch(highContrastEnabledProvider,
                   [this](const bool& on) { m_highContrast->setChecked(on); });
    binding->watch(reduceMotionProvider,
                   [this](const bool& on) { m_reduceMotion->setChecked(on); });
    binding->watch(fontFamilyProvider, [this](const std::optional<std::string>& family) {
        const QSignalBlocker quiet(m_appFont);
        // A stored family that is not in the list gives -1: the list shows no selection and the
        // stored value stays as it is.
        m_appFont->setCurrentIndex(indexOfValue(m_appFont, family));
    });
    binding->watch(emojiFontFamilyProvider, [this](const std::optional<std::string>& family) {
        const QSignalBlocker quiet(m_emojiFont);
        m_emojiFont->setCurrentIndex(indexOfValue(m_emojiFont, family));
    });
}

// Called with a dragged position as well as with a stored value. The texts show the exact zoom and
// the slider the nearest step: 1.23 reads 123%, while 1.23 / 0.05 = 24.6 puts the slider at 25. A
// zoom outside 0.5 to 2.0 still shows its own percentage, with the slider resting at its end.
void AppearanceSettingsSection::showZoom(double zoom) {
    m_zoomTitle->setText(zoomTitleFor(zoom));
    m_zoomValue->setText(tr("%1%").arg(std::lround(zoom * 100)));
    // Without the blocker, setValue(25) in that example would emit valueChanged and store 1.25
    // over 1.23. Blocking mutes the signals alone; the slider still moves.
    const QSignalBlocker quiet(m_zoom);
    if (!m_zoom->isSliderDown()) m_zoom->setValue(static_cast<int>(std::lround(zoom / kZoomStep)));
}

// Clamps before anything is shown, so texts and slider agree at the ends: 5000 reads "4000 ms"
// with the slider at step 40, and a negative delay reads "Instant" at step 0.
void AppearanceSettingsSection::showHold(double delayMs) {
    const double shown = std::clamp(delayMs, 0.0, static_cast<double>(kHoldMaxSteps * kHoldStepMs));
    m_holdTitle->setText(holdTitleFor(shown));
    m_holdValue->setText(std::lround(shown) == 0 ? tr("Instant")
                                                 : tr("%1 ms").arg(std::lround(shown)));
    // Keeps the rounding to a step out of the stored value: 250 ms reads "250 ms" and puts the
    // slider at step 3, since 2.5 rounds up, yet 300 is not written. During a drag the position is
    // left to the pointer.
    const QSignalBlocker quiet(m_hold);
    if (!m_hold->isSliderDown())
        m_hold->setValue(static_cast<int>(std::lround(shown / kHoldStepMs)));
}

}  // namespace tambrel::shell::ui
