/*
 * Builds the keyboard settings page around one stored style, read from keyboardNavStyleProvider.
 * The page starts as named host widgets; the first show event that finds a container runs
 * buildBlocks, which fills the hosts and then registers the watchers. Input goes one way: a
 * control starts a setting change on the container, and watchers bring the stored value back to
 * the controls. The page's style watcher updates the three cards, while the behaviour card watches
 * its own three settings. A preview style, held in the page and not stored, takes precedence in
 * what the cheat sheet shows.
 */
#include "shell/ui/keyboard_settings_page.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/settings_actions.h"
#include "shell/ui/segmented_choice.h"
#include "shell/ui/settings_rows.h"
#include "table/ui/keyboard_cheat_sheet.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/settings_header.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {

namespace {

// The position here is the segment index of the picker, and setStyle casts the enum back to that
// index, so the enum values, this array and the segment labels must keep one order.
constexpr KeyboardNavStyle kStyles[] = {KeyboardNavStyle::Off, KeyboardNavStyle::Vim,
                                        KeyboardNavStyle::Emacs};
// The sequence wait runs over 300..2000 ms in 34 steps of 50 ms, held as whole steps.
constexpr int kSequenceStepMs = 50;
// 6 * 50 = 300 ms and 40 * 50 = 2000 ms. The timeout watcher below clamps with 300 and 2000
// written out, so a change here has to be made there too.
constexpr int kSequenceMinSteps = 6;
constexpr int kSequenceMaxSteps = 40;

// Makes a parentless widget with an empty column. The name matters: the page finds its hosts again
// by it, and adds the cards to the layout created here.
QWidget* holder(const char* name, int sideMargin) {
    auto* box = new QWidget();
    box->setObjectName(QLatin1String(name));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(sideMargin, 0, sideMargin, 0);
    column->setSpacing(0);
    return box;
}

// A free function has no tr() of its own, so the text is looked up in the translation context of
// the behaviour card.
QString millis(int64_t ms) { return KeyboardBehaviorSection::tr("%1 ms").arg(ms); }

}  // namespace

// ---- Style picker -----------------------------------------------------------------------------

KeyboardStylePicker::KeyboardStylePicker(KeyboardNavStyle style,
                                         std::function<void(KeyboardNavStyle)> onChosen,
                                         QWidget* parent)
    : QFrame(parent), m_onChosen(std::move(onChosen)) {
    setObjectName(QStringLiteral("keyboardStylePicker"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(10);
    column->addWidget(settingsRowLabel(tr("Keys to navigate by"), this));
    // Segment order Off, Vim, Emacs mirrors kStyles; a segment added in one place alone would make
    // a click report the wrong style.
    m_choice = new SegmentedChoice({tr("Off"), tr("Vim"), tr("Emacs")}, this);
    m_choice->setObjectName(QStringLiteral("keyboardStyleChoice"));
    m_choice->setAccessibleName(tr("Keys to navigate by"));
    column->addWidget(m_choice);
    connect(m_choice, &SegmentedChoice::chosen, this, [this](int index) {
        if (m_onChosen) m_onChosen(kStyles[index]);
    });
    // Comes last because it writes to m_choice, which exists only from here on.
    setStyle(style);
}

void KeyboardStylePicker::setStyle(KeyboardNavStyle style) {
    m_choice->setSelected(static_cast<int>(style));
}

// ---- Behaviour card ---------------------------------------------------------------------------

KeyboardBehaviorSection::KeyboardBehaviorSection(state::Container& container,
                                                 KeyboardNavStyle style, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("keyboardBehaviorSection"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);

    // The title starts empty since its wording depends on the style; setStyle at the end of the
    // constructor fills it in. The row helper hands the switch back through the pointer argument.
    QWidget* cancelRow = settingsSwitchRow(QString(), &m_cancel, this);
    m_cancel->setObjectName(QStringLiteral("cancelLeavesScreenSwitch"));
    // Takes the first label found in the row, so the title must stay the first QLabel there.
    m_cancelTitle = cancelRow->findChild<QLabel*>();
    column->addWidget(cancelRow);

    // The divider sits in the same wrapper as the switch row, so hiding the wrapper under Off and
    // Vim leaves no stray line behind.
    m_textFieldRow = new QWidget(this);
    auto* textFieldColumn = new QVBoxLayout(m_textFieldRow);
    textFieldColumn->setContentsMargins(0, 0, 0, 0);
    textFieldColumn->setSpacing(0);
    textFieldColumn->addWidget(settingsDivider(m_textFieldRow));
    textFieldColumn->addWidget(
        settingsSwitchRow(tr("Reading keys inside text fields"), &m_textField, m_textFieldRow));
    m_textField->setObjectName(QStringLiteral("textFieldKeysSwitch"));
    column->addWidget(m_textFieldRow);
    column->addWidget(settingsDivider(this));

    auto* sequenceBox = new QWidget(this);
    auto* sequenceColumn = new QVBoxLayout(sequenceBox);
    sequenceColumn->setContentsMargins(16, 10, 16, 10);
    auto* labelLine = new QHBoxLayout();
    labelLine->addWidget(settingsRowLabel(tr("How long a half-typed sequence waits"), sequenceBox),
                         1);
    m_value = new QLabel(sequenceBox);
    m_value->setObjectName(QStringLiteral("sequenceValue"));
    widgets::setTextRole(m_value, widgets::TextColorRole::Secondary);
    labelLine->addWidget(m_value);
    sequenceColumn->addLayout(labelLine);
    auto* sliderLine = new QHBoxLayout();
    m_slider = new QSlider(Qt::Horizontal, sequenceBox);
    m_slider->setObjectName(QStringLiteral("sequenceSlider"));
    m_slider->setAccessibleName(tr("How long a half-typed sequence waits"));
    // The slider counts steps, not milliseconds, so a position between two 50 ms marks cannot
    // occur.
    m_slider->setRange(kSequenceMinSteps, kSequenceMaxSteps);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_sliderValue = new QLabel(sequenceBox);
    m_sliderValue->setObjectName(QStringLiteral("sequenceSliderValue"));
    widgets::setTextRole(m_sliderValue, widgets::TextColorRole::Secondary);
    sliderLine->addWidget(m_slider, 1);
    sliderLine->addWidget(m_sliderValue);
    sequenceColumn->addLayout(sliderLine);
    column->addWidget(sequenceBox);

    // Starts from the slider's current palette and replaces the highlight alone, so the other
    // colours stay. It runs once now and again on each look change.
    auto paintSlider = [this] {
        QPalette palette = m_slider->palette();
        palette.setColor(QPalette::Highlight,
                         widgets::toQColor(widgets::currentThemeLook().accent));
        m_slider->setPalette(palette);
    };
    paintSlider();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, paintSlider);

    connect(m_cancel, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        widgets::startSettingChange(this, setKeyboardCancelLeavesScreen(m_container, on),
                                    "settings", "quit key change");
    });
    connect(m_textField, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        widgets::startSettingChange(this, setKeyboardTextFieldKeys(m_container, on), "settings",
                                    "text field keys change");
    });
    // The label follows the slider at once, ahead of the store. Example: with 1000 ms stored, a
    // move from step 20 to 21 shows 1050 ms and starts a change, while a return to 20 matches the
    // store and starts none.
    connect(m_slider, &QSlider::valueChanged, this, [this](int steps) {
        const int64_t ms = int64_t{steps} * kSequenceStepMs;
        m_sliderValue->setText(millis(ms));
        // Showing the stored value moves the slider too; only a change of the user's stores.
        if (m_container.read(keySequenceTimeoutProvider) == ms) return;
        widgets::startSettingChange(this, setKeySequenceTimeout(m_container, ms), "settings",
                                    "sequence wait change");
    });

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(keyboardCancelLeavesScreenProvider,
                   [this](const bool& on) { m_cancel->setChecked(on); });
    binding->watch(keyboardTextFieldKeysProvider,
                   [this](const bool& on) { m_textField->setChecked(on); });
    // The stored value may lie off the slider's grid, so m_value shows it as it is and the slider
    // shows the nearest step. Example: 1234 ms gives 24.68, rounds to step 25 and reads 1250 ms
    // beside the slider; 5000 ms is clamped to 2000 and lands on step 40.
    binding->watch(keySequenceTimeoutProvider, [this](const int64_t& ms) {
        m_value->setText(millis(ms));
        const int64_t shown = std::clamp<int64_t>(ms, 300, 2000);
        const int steps = static_cast<int>(std::lround(double(shown) / kSequenceStepMs));
        // Without the block, showing 1234 ms would move the slider to 1250, the handler above
        // would see a difference, and merely opening the page would overwrite the stored value.
        QSignalBlocker block(m_slider);
        m_slider->setValue(steps);
        // The blocked signal does not reach the handler that writes this label, so it is set by
        // hand from the slider's real position.
        m_sliderValue->setText(millis(int64_t{m_slider->value()} * kSequenceStepMs));
    });
    setStyle(style);
}

// Changes wording and visibility only and writes no setting. The accessible name is renewed with
// the title, so a screen reader hears the same key that is shown.
void KeyboardBehaviorSection::setStyle(KeyboardNavStyle style) {
    const bool emacs = style == KeyboardNavStyle::Emacs;
    const QString title = emacs ? tr("Ctrl-g closes the screen") : tr("Esc closes the screen");
    m_cancelTitle->setText(title);
    m_cancel->setAccessibleName(title);
    m_textFieldRow->setVisible(emacs);
}

// ---- Page -------------------------------------------------------------------------------------

KeyboardSettingsPage::KeyboardSettingsPage(QWidget* parent)
    : SettingsPage(tr("KEYBOARD"), sections(), false, parent),
      m_pickerHost(findChild<QWidget*>(QStringLiteral("keyboardPickerHost"))),
      m_behaviorHost(findChild<QWidget*>(QStringLiteral("keyboardBehaviorHost"))),
      m_cheatSheetHost(findChild<QWidget*>(QStringLiteral("keyboardCheatSheetHost"))) {
    // The base constructor has already placed the widgets from sections(), which is why the
    // lookups by name in the initialiser list can find them. The names there and in sections()
    // must match.
    setObjectName(QStringLiteral("keyboardSettingsPage"));
    m_behaviorHost->setVisible(false);
}

// Static because it runs as an argument to the base constructor, before the page object exists.
// The "BEHAVIOR" header goes inside the host, so one setVisible covers header and card together.
std::vector<QWidget*> KeyboardSettingsPage::sections() {
    QWidget* behavior = holder("keyboardBehaviorHost", 0);
    behavior->layout()->addWidget(new widgets::SettingsHeader(tr("BEHAVIOR")));
    return {new widgets::SettingsHeader(tr("KEYBOARD NAVIGATION")),
            holder("keyboardPickerHost", 16), behavior,
            new widgets::SettingsHeader(tr("CHEAT SHEET")), holder("keyboardCheatSheetHost", 0)};
}

// m_binding doubles as the "already built" mark: a show without a container leaves it null and the
// next show tries again, and later shows do not build a second set of cards.
void KeyboardSettingsPage::showEvent(QShowEvent* event) {
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            buildBlocks(*container);
        }
    }
    SettingsPage::showEvent(event);
}

void KeyboardSettingsPage::buildBlocks(state::Container& container) {
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    const KeyboardNavStyle style = container.read(keyboardNavStyleProvider);
    // The callbacks outlive this call and keep a pointer, so the container must outlive the page.
    state::Container* target = &container;
    m_picker = new KeyboardStylePicker(
        style,
        [this, target](KeyboardNavStyle chosen) {
            // A style chosen here is what the sheet shows from now on (off keeps the preview).
            if (chosen != KeyboardNavStyle::Off) m_preview.reset();
            // The page does not wait for the store: the holder's state changes at once.
            widgets::startSettingChange(this, setKeyboardNavStyle(*target, chosen), "settings",
                                        "keyboard style change");
        },
        m_pickerHost);
    m_pickerHost->layout()->addWidget(m_picker);
    m_behavior = new KeyboardBehaviorSection(container, style, m_behaviorHost);
    // The host has no side margin, which lets its header run the full width; this inset gives the
    // card its own 16 pixels.
    auto* inset = new QWidget(m_behaviorHost);
    auto* row = new QHBoxLayout(inset);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(m_behavior);
    m_behaviorHost->layout()->addWidget(inset);
    m_cheatSheet = new table::ui::KeyboardCheatSheet(
        style, style != KeyboardNavStyle::Off, container.read(terminologyProvider),
        [this, target](KeyboardNavStyle chosen) {
            // Set before the refresh below, because the store may still hold the old style then.
            // Example: under Vim, choosing Emacs starts the change and shows Emacs at once, since
            // the preview wins over the old style. While navigation is off, only the preview
            // changes.
            m_preview = chosen;
            const KeyboardNavStyle current = target->read(keyboardNavStyleProvider);
            // While navigation is on, the sheet's choice is the setting too.
            if (current != KeyboardNavStyle::Off && chosen != current) {
                widgets::startSettingChange(this, setKeyboardNavStyle(*target, chosen), "settings",
                                            "keyboard style change");
            }
            refreshCheatSheet(current);
        },
        m_cheatSheetHost);
    m_cheatSheetHost->layout()->addWidget(m_cheatSheet);
    // Registered after the three cards are made, since the callback dereferences each of them. It
    // reacts to the stored style, whichever control or other code changed it.
    m_binding->watch(keyboardNavStyleProvider, [this](const KeyboardNavStyle& current) {
        m_picker->setStyle(current);
        m_behavior->setStyle(current);
        m_behaviorHost->setVisible(current != KeyboardNavStyle::Off);
        refreshCheatSheet(current);
    });
    m_binding->watch(terminologyProvider,
                     [this](const Terminology& words) { m_cheatSheet->setWords(words); });
}

// What is shown and whether it is active are separate. Example: with a preview of Emacs and
// navigation off, the sheet shows Emacs as inactive; with no preview and navigation off it shows
// Vim as inactive.
void KeyboardSettingsPage::refreshCheatSheet(KeyboardNavStyle current) {
    // The preview when one is set, else the style in effect, else vim.
    KeyboardNavStyle shown = KeyboardNavStyle::Vim;
    if (m_preview) {
        shown = *m_preview;
    } else if (current != KeyboardNavStyle::Off) {
        shown = current;
    }
    m_cheatSheet->setShown(shown);
    m_cheatSheet->setActive(current != KeyboardNavStyle::Off);
}

}  // namespace tambrel::shell::ui
