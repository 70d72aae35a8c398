/*
 * Builds the theme editor's content from the stored settings and throws it away whenever those
 * settings, the look or the choice of slot change. The first show with a container in reach sets
 * up the binding; after that, each rebuild clears the old blocks and creates new ones for the slot
 * being edited. The controls do not patch what is on screen: a pick, reset or switch goes to the
 * settings, and the page follows through its binding. Opening "More colours" is the exception and
 * works in place. Widget pointers held by the page are therefore valid only until the next
 * rebuild.
 */
#include "shell/ui/theme_editor_page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <tuple>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/theme_data.h"
#include "shell/theme_settings.h"
#include "shell/ui/root_view.h"
#include "shell/ui/segmented_choice.h"
#include "shell/ui/settings_rows.h"
#include "shell/ui/theme_actions.h"
#include "widgets/container_painters.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/settings_header.h"
#include "widgets/switch_toggle.h"
#include "widgets/warning_sign.h"

namespace tambrel::shell::ui {

namespace {

// Shown at all times, in this order. A role belongs in one of the two lists only: the page keeps
// its rows in a map by role, so a second row for a role would replace the first one there.
constexpr ThemeColorRole kMainRoles[] = {
    ThemeColorRole::Accent,      ThemeColorRole::Background, ThemeColorRole::Surface,
    ThemeColorRole::TextPrimary, ThemeColorRole::Border,     ThemeColorRole::Glow,
};
constexpr ThemeColorRole kMoreRoles[] = {
    ThemeColorRole::SurfaceHigh, ThemeColorRole::TextSecondary, ThemeColorRole::TextTertiary,
    ThemeColorRole::Link,        ThemeColorRole::Live,          ThemeColorRole::Warning,
    ThemeColorRole::Danger,
};
// Turns a segment's index back into a mode. The order must match both the labels given to the mode
// choice and the enum's own values, because the selected and marked segments are set by casting
// the mode to int.
constexpr ThemeEditMode kModes[] = {ThemeEditMode::Light, ThemeEditMode::Dark,
                                    ThemeEditMode::HighContrast};

QString upperHex(Argb color) { return toQString(colorToHex(color)).toUpper(); }

// The look's own words (slot and role names, role descriptions), through the translation.
QString lookWord(std::string_view word) {
    // translate() needs null-terminated text, which a string_view does not promise, hence the
    // std::string. Without a translation the word itself comes back.
    return QCoreApplication::translate("ThemeLook", std::string(word).c_str());
}

QString slotLabel(ThemeSlot slot) { return lookWord(label(slot)); }

// The button shows only an icon, so the tooltip also serves as its name for screen readers. The
// icon's colour is fixed here; a new look reaches it when the page is rebuilt.
QToolButton* resetIconButton(const QString& tooltip, bool enabled, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(widgets::icon(widgets::IconKind::Restart,
                                  widgets::toQColor(widgets::currentThemeLook().textSecondary),
                                  18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setEnabled(enabled);
    return button;
}

// The icon of a swatch: the palette in the colour that reads on it.
QPixmap swatchPixmap(Argb color, qreal dpr) {
    // The size is in logical pixels. At a ratio of 1.5 the pixmap holds 60 x 60 device pixels, yet
    // the painter below still works in 40 x 40.
    const int size = 40;
    QPixmap pixmap(static_cast<int>(size * dpr), static_cast<int>(size * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(widgets::toQColor(widgets::currentThemeLook().border), 1));
    p.setBrush(widgets::toQColor(color));
    // The half-pixel inset puts the middle of the 1-wide pen at 0.5 and 39.5, so the outline fills
    // the outermost pixels and is not cut at the edge.
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 10, 10);
    const QPixmap glyph = widgets::iconPixmap(
        widgets::IconKind::Palette, widgets::toQColor(contrastingTextColor(color)), 20, dpr);
    // Centres the 20-wide glyph in the swatch: (40 - 20) / 2 = 10.
    p.drawPixmap(QPointF(10, 10), glyph);
    return pixmap;
}

// Walks up from the widget itself through its parents. The answer is null while the widget is not
// inside a root view, so callers need a fallback.
RootView* rootViewOf(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* root = qobject_cast<RootView*>(w)) return root;
    }
    return nullptr;
}

QLabel* styledLabel(const QString& text, widgets::TextColorRole role, TextRole style,
                    QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, style);
    return label;
}

}  // namespace

// ---- Preview ----------------------------------------------------------------------------------

ThemePreview::ThemePreview(const ThemeLook& look, const QString& accessibleLabel, QWidget* parent)
    : QWidget(parent), m_look(look) {
    setObjectName(QStringLiteral("themePreview"));
    setAccessibleName(accessibleLabel);
    setMinimumHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Takes its colours from m_look, the preview's own copy, and not from the look the application is
// using; that is how a slot that is not in use can be previewed. The drawing goes from back to
// front: felt, frame, card, then texts.
void ThemePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(area, 12, 12);
    p.setClipPath(clip);
    // The felt, as the table lies on it: flat, or with its glow and lines when decorated.
    widgets::LookBackdropPainter::fromLook(m_look).paint(p, QSizeF(size()));
    // The clip has to go before the frame is drawn: it runs along the middle of the frame's line
    // and would cut off the outer half.
    p.setClipping(false);
    p.setPen(QPen(widgets::toQColor(m_look.border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area, 12, 12);

    // The card.
    const QRectF card = area.adjusted(20, 16, -20, -16);
    p.setPen(QPen(widgets::toQColor(m_look.border), m_look.highContrast ? 2 : 1));
    p.setBrush(widgets::toQColor(m_look.surface));
    p.drawRoundedRect(card, 10, 10);

    QFont brand = font();
    brand.setPointSizeF(9);
    brand.setWeight(QFont::Bold);
    brand.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(brand);
    const QRectF inner = card.adjusted(14, 10, -14, -10);
    p.setPen(widgets::toQColor(m_look.accent));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), 18),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TAMBREL"));
    const QString live = ThemeEditorPage::tr("LIVE");
    // Measured while the brand font with its letter spacing is still set, the same font the word
    // is drawn in; the dot's place depends on this width.
    const int liveWidth = p.fontMetrics().horizontalAdvance(live);
    p.setPen(widgets::toQColor(m_look.live));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), 18),
               Qt::AlignRight | Qt::AlignVCenter, live);
    p.setBrush(widgets::toQColor(m_look.live));
    p.setPen(Qt::NoPen);
    // The centre lies 8 to the left of the word, which with a radius of 3 leaves a gap of 5.
    // Vertically, 9 is the middle of the 18-high line.
    p.drawEllipse(QPointF(inner.right() - liveWidth - 8, inner.top() + 9), 3, 3);

    QFont body = font();
    p.setFont(body);
    const int lineHeight = p.fontMetrics().height() + 2;
    // The 18-high brand line plus a gap of 6.
    qreal y = inner.top() + 24;
    const std::pair<QString, Argb> lines[] = {
        {ThemeEditorPage::tr("Primary text"), m_look.textPrimary},
        {ThemeEditorPage::tr("Secondary text"), m_look.textSecondary},
        {ThemeEditorPage::tr("Muted text"), m_look.textTertiary},
    };
    for (const auto& [text, color] : lines) {
        p.setPen(widgets::toQColor(color));
        p.drawText(QRectF(inner.left(), y, inner.width(), lineHeight), Qt::AlignLeft, text);
        y += lineHeight;
    }
    // Follows the three text lines. With a line height of 19, y has moved from 24 to 81 below the
    // inner top, so the box starts at 85 and is 31 high.
    const QRectF box(inner.left(), y + 4, inner.width(), lineHeight + 12);
    p.setPen(Qt::NoPen);
    p.setBrush(widgets::toQColor(m_look.surfaceHigh));
    p.drawRoundedRect(box, 8, 8);
    QFont link = body;
    link.setUnderline(true);
    qreal x = box.left() + 10;
    const std::tuple<QString, Argb, bool> samples[] = {
        {ThemeEditorPage::tr("A link"), m_look.link, true},
        {ThemeEditorPage::tr("Warning"), m_look.warning, false},
        {ThemeEditorPage::tr("Danger"), m_look.danger, false},
    };
    for (const auto& [text, color, underline] : samples) {
        p.setFont(underline ? link : body);
        p.setPen(widgets::toQColor(color));
        p.drawText(QRectF(x, box.top(), box.width(), box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
        // The metrics belong to the font set for this sample, so the step fits the text just
        // drawn; 18 is the gap to the next one.
        x += p.fontMetrics().horizontalAdvance(text) + 18;
    }
}

// ---- Colour row -------------------------------------------------------------------------------

ThemeColorRow::ThemeColorRow(const ThemeColorRowInput& in, std::function<void()> onPick,
                             std::function<void()> onReset, QWidget* parent)
    : QWidget(parent) {
    // QLatin1String reads up to a null character here, so the storage key must be null-terminated
    // text.
    setObjectName(QStringLiteral("themeColorRow:") + QLatin1String(storageKey(in.role).data()));
    const QString roleLabel = lookWord(label(in.role));
    const QString hex = upperHex(in.current);
    // A colour set by the user comes first: a custom accent is called "Custom" even where the
    // system offers an accent.
    const QString state = in.custom          ? tr("Custom")
                          : in.followsSystem ? tr("Default, follows your system colour")
                                             : tr("Default");
    const QString warningText =
        in.warning ? toQString(contrastWarningText(in.role, *in.warning)) : QString();

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 4, 8, 4);
    auto* body = new QWidget();
    auto* bodyLine = new QHBoxLayout(body);
    bodyLine->setContentsMargins(6, 6, 6, 6);
    bodyLine->setSpacing(12);
    auto* swatch = new QLabel(body);
    swatch->setPixmap(swatchPixmap(in.current, devicePixelRatioF()));
    swatch->setFixedSize(40, 40);
    bodyLine->addWidget(swatch, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(
        styledLabel(roleLabel, widgets::TextColorRole::Primary, TextRole::BodyLarge, body));
    texts->addWidget(styledLabel(lookWord(description(in.role)), widgets::TextColorRole::Secondary,
                                 TextRole::BodySmall, body));
    m_code = new QLabel(hex + QStringLiteral(" \u00b7 ") + state, body);
    m_code->setObjectName(QStringLiteral("colorCode"));
    QFont code = widgets::codeFont();
    code.setPixelSize(12);
    m_code->setFont(code);
    widgets::setTextRole(
        m_code, in.custom ? widgets::TextColorRole::Accent : widgets::TextColorRole::Secondary);
    texts->addWidget(m_code);
    if (in.warning) {
        auto* warningLine = new QHBoxLayout();
        warningLine->setSpacing(5);
        warningLine->addWidget(new widgets::WarningSign(body, &shell::ThemeLook::warning), 0,
                               Qt::AlignTop);
        m_warning =
            styledLabel(warningText, widgets::TextColorRole::Warning, TextRole::BodySmall, body);
        m_warning->setObjectName(QStringLiteral("contrastWarning"));
        warningLine->addWidget(m_warning, 1);
        texts->addLayout(warningLine);
    }
    bodyLine->addLayout(texts, 1);

    // The tap surface stands for the whole row, so its one name carries the role, the slot, the
    // code and the state, and below also the warning. The four texts go through a single arg()
    // call, so a percent sign in one of them is not taken for a placeholder.
    QString accessible =
        tr("Change %1 colour for %2. Now %3, %4.").arg(roleLabel, slotLabel(in.slot), hex, state);
    if (in.warning) accessible += QStringLiteral(" ") + warningText;
    m_surface = new widgets::LabeledTapSurface(accessible, body, std::move(onPick), this);
    m_surface->setRadius(10);
    line->addWidget(m_surface, 1);

    // Sits beside the tap surface, not within it, so a click here resets the colour without
    // opening the picker. It is enabled only for a custom colour, and its tooltip names the colour
    // the reset leads to.
    m_reset = resetIconButton(
        tr("Reset %1 to default (%2)").arg(roleLabel, upperHex(in.defaultColor)), in.custom, this);
    m_reset->setObjectName(QStringLiteral("resetRole"));
    // The callback must not be empty, as calling an empty std::function throws.
    connect(m_reset, &QToolButton::clicked, this, [onReset = std::move(onReset)] { onReset(); });
    line->addWidget(m_reset, 0, Qt::AlignVCenter);
}

// ---- Page -------------------------------------------------------------------------------------

ThemeEditorPage::ThemeEditorPage(QWidget* parent)
    : SettingsPage(tr("THEMES"), {hostWidget()}, false, parent),
      m_host(findChild<QWidget*>(QStringLiteral("themeEditorHost"))) {
    // The host is created while the arguments of the base constructor are evaluated, before m_host
    // exists. That is why hostWidget() is static and m_host is then looked up by object name; the
    // name here and there must stay the same.
    setObjectName(QStringLiteral("themeEditorPage"));
}

// The host stays for the page's lifetime and its column holds the current content widget, so a
// rebuild can swap that one widget and leave the rest of the settings page alone.
QWidget* ThemeEditorPage::hostWidget() {
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("themeEditorHost"));
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    return host;
}

// The two choices are unset until the first build; until then the answer is the slot for Light.
ThemeSlot ThemeEditorPage::edited() const {
    return editedSlot(m_mode.value_or(ThemeEditMode::Light),
                      m_hcBrightness.value_or(Brightness::Light));
}

// Null before the first build. A row found here is gone after the next rebuild, so callers should
// ask again and not keep it.
ThemeColorRow* ThemeEditorPage::row(ThemeColorRole role) const {
    auto it = m_rows.find(role);
    return it == m_rows.end() ? nullptr : it->second;
}

void ThemeEditorPage::showEvent(QShowEvent* event) {
    // Runs its setup once. If no container is found on this show, m_binding stays null and the
    // next show tries again. The look connection is made in the same branch, so showing the page
    // repeatedly does not connect it twice.
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            m_binding = new tambrel::ui::ProviderBinding(this, *container);
            m_binding->rebuildOn([this] { rebuild(); }, themeProfilesProvider, themeModeProvider,
                                 highContrastEnabledProvider, darkLookProvider);
            // The platform's brightness and the system colour reach the page only through the
            // look they change: the slot in use and the accent row follow them. Once per turn,
            // after the change that set the new look has finished.
            connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
                // Several look changes in one turn lead to a single rebuild.
                if (m_lookRebuildPending) return;
                m_lookRebuildPending = true;
                QTimer::singleShot(0, this, [this] {
                    // Cleared before the rebuild, so a look change that arrives during it can
                    // queue another.
                    m_lookRebuildPending = false;
                    rebuild();
                });
            });
        }
    }
    SettingsPage::showEvent(event);
}

// Clears first, then builds. The mode, the high-contrast brightness and the open states of "More
// colours" are left alone by clearContent(), so the user's place in the editor survives.
void ThemeEditorPage::rebuild() {
    if (m_binding == nullptr) return;
    clearContent();
    buildContent(m_binding->container());
}

// Forgets the pointers into the old content before that content goes, so the accessors answer null
// and not a widget about to be deleted. On the first build there is no content yet, and the rest
// is skipped.
void ThemeEditorPage::clearContent() {
    m_rows.clear();
    m_modeChoice = nullptr;
    m_hcChoice = nullptr;
    m_inUse = nullptr;
    m_moreToggle = nullptr;
    m_backdrop = nullptr;
    m_backdropSubtitle = nullptr;
    m_backdropReset = nullptr;
    m_reset = nullptr;
    if (m_content == nullptr) return;
    // A control of the old content may be the one whose signal is running: it goes later.
    m_host->layout()->removeWidget(m_content);
    // Deletion waits for the event loop, so the old blocks are hidden now; otherwise they would
    // remain visible over or under the new ones until then.
    m_content->hide();
    m_content->deleteLater();
    m_content = nullptr;
}

// Expects clearContent() to have run. It first works out the values for the edited slot, then
// builds the blocks from top to bottom, and puts the content into the host's layout at the end.
void ThemeEditorPage::buildContent(state::Container& container) {
    RootView* root = rootViewOf(this);
    const Brightness platform =
        root != nullptr ? root->platformBrightness() : RootView::readPlatformBrightness();
    const std::optional<Argb> systemAccent =
        root != nullptr ? root->themeSettings().systemAccent : std::nullopt;
    const ThemeSettings settings = readThemeSettings(container, systemAccent);
    const ThemeSlot inUse = themeSlotInUse(settings.mode, settings.highContrast, platform);
    // Only the first build starts from the slot in use. Later builds keep what the user is
    // editing, even when the platform switches to another slot meanwhile.
    if (!m_mode) m_mode = editModeFor(inUse);
    if (!m_hcBrightness) m_hcBrightness = highContrastBrightnessFor(inUse);
    const ThemeSlot slot = edited();
    const bool highContrastSlot = isHighContrastSlot(slot);
    const ThemeProfile profile = settings.profiles.profileFor(slot);
    const ThemeLook base = basePaletteFor(slot, settings.darkLook);
    // High-contrast slots leave the system accent out here, so their accent row does not claim to
    // follow the system and its default is worked out without it.
    const std::optional<Argb> accentInEffect =
        highContrastSlot ? std::nullopt : settings.systemAccent;
    const ThemeLook look =
        resolveThemeLook(settings.profiles, slot, settings.darkLook, settings.systemAccent);
    // For the other slots the list stays empty, so their rows carry no warning and "More colours"
    // is not opened by one.
    const std::vector<ContrastWarning> warnings =
        highContrastSlot ? contrastWarnings(profile, look) : std::vector<ContrastWarning>{};

    m_content = new QWidget(m_host);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Gives a block side margins of 16 by moving it into a holder, and answers the holder. It is
    // the holder that must be added to the column. The block may be created without a parent,
    // since it gets one here.
    auto inset = [this](QWidget* block) {
        auto* holder = new QWidget(m_content);
        auto* line = new QVBoxLayout(holder);
        line->setContentsMargins(16, 0, 16, 0);
        line->setSpacing(10);
        block->setParent(holder);
        line->addWidget(block);
        return holder;
    };
    // The handlers below run long after this call returns, so they copy this pointer. The
    // container must live at least as long as the content.
    state::Container* target = &container;

    // 1: which slot.
    column->addWidget(new widgets::SettingsHeader(tr("EDIT A THEME")));
    auto* choose = new QWidget();
    auto* chooseColumn = new QVBoxLayout(choose);
    chooseColumn->setContentsMargins(0, 0, 0, 0);
    chooseColumn->setSpacing(10);
    auto* inUseRow = new QHBoxLayout();
    auto* check = new QLabel(choose);
    check->setPixmap(widgets::iconPixmap(widgets::IconKind::Check,
                                         widgets::toQColor(widgets::currentThemeLook().accent), 18,
                                         devicePixelRatioF()));
    inUseRow->addWidget(check);
    m_inUse = styledLabel(tr("In use now: %1").arg(slotLabel(inUse)),
                          widgets::TextColorRole::Primary, TextRole::BodyMedium, choose);
    m_inUse->setObjectName(QStringLiteral("themeInUse"));
    inUseRow->addWidget(m_inUse, 1);
    chooseColumn->addLayout(inUseRow);
    m_modeChoice = new SegmentedChoice({tr("Light"), tr("Dark"), tr("High contrast")}, choose);
    m_modeChoice->setObjectName(QStringLiteral("themeModeChoice"));
    // Selected is the mode being edited, marked is the mode of the slot in use; the two differ as
    // soon as the user looks at another theme.
    m_modeChoice->setSelected(static_cast<int>(*m_mode));
    m_modeChoice->setMarked(static_cast<int>(editModeFor(inUse)));
    chooseColumn->addWidget(m_modeChoice);
    // The rebuild replaces the very control that is sending this signal; that works because
    // clearContent() defers its deletion.
    connect(m_modeChoice, &SegmentedChoice::chosen, this, [this](int index) {
        m_mode = kModes[index];
        rebuild();
    });
    // Exists only in high-contrast mode; otherwise highContrastChoice() answers null. Index 0 is
    // dark and 1 is light, which the labels, the selection, the mark and the handler must all
    // agree on. The mark is -1 when the slot in use is not a high-contrast one.
    if (*m_mode == ThemeEditMode::HighContrast) {
        m_hcChoice = new SegmentedChoice({tr("Dark look"), tr("Light look")}, choose);
        m_hcChoice->setObjectName(QStringLiteral("highContrastLookChoice"));
        m_hcChoice->setSelected(*m_hcBrightness == Brightness::Dark ? 0 : 1);
        m_hcChoice->setMarked(inUse == ThemeSlot::HighContrastDark    ? 0
                              : inUse == ThemeSlot::HighContrastLight ? 1
                                                                      : -1);
        chooseColumn->addWidget(m_hcChoice);
        connect(m_hcChoice, &SegmentedChoice::chosen, this, [this](int index) {
            m_hcBrightness = index == 0 ? Brightness::Dark : Brightness::Light;
            rebuild();
        });
    }
    column->addWidget(inset(choose));

    // 2: the preview.
    column->addWidget(new widgets::SettingsHeader(tr("PREVIEW")));
    column->addWidget(
        inset(new ThemePreview(look, tr("Preview of the %1 theme").arg(slotLabel(slot)))));

    // 3: the colours.
    column->addWidget(new widgets::SettingsHeader(tr("COLOURS")));
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("themeColoursCard"));
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 4, 0, 4);
    cardColumn->setSpacing(0);
    // Captures by reference because it is called only within this function. The callbacks it hands
    // to the row live longer and so capture copies.
    auto makeRow = [&](ThemeColorRole role, QWidget* parent) {
        const bool custom = profile.color(role).has_value();
        ThemeColorRowInput in{
            role,
            slot,
            look.roleColor(role),
            defaultRoleColor(profile, role, slot, settings.darkLook, accentInEffect),
            custom,
            role == ThemeColorRole::Accent && accentInEffect.has_value() && !custom,
            warningFor(warnings, role),
        };
        // The picker starts from the colour this row shows. A changed colour rebuilds the page,
        // and the new row brings its own value.
        const Argb current = in.current;
        auto* row = new ThemeColorRow(
            in,
            [this, target, current, role, slot] {
                (void)pickThemeRoleColor(this, *target, current, role, slot);
            },
            [this, target, role, slot] {
                // Removes the override instead of storing the default colour, so the role keeps
                // following its default, for example when the system accent changes. The change is
                // applied to the profile updateThemeSlot() hands in, not to this build's copy.
                widgets::startSettingChange(
                    this,
                    updateThemeSlot(
                        *target, slot,
                        [role](const ThemeProfile& p) { return p.withColor(role, std::nullopt); }),
                    "theme", "colour reset");
            },
            parent);
        m_rows[role] = row;
        return row;
    };
    for (ThemeColorRole role : kMainRoles) {
        cardColumn->addWidget(makeRow(role, card));
        // A divider follows each main row, while in the group below one precedes each row. The
        // toggle is thus set off on both sides without a doubled line.
        cardColumn->addWidget(settingsDivider(card));
    }
    // "More colours": open when any of its roles is set or warned about; the user's own choice
    // wins once made.
    bool moreNeeded = false;
    for (ThemeColorRole role : kMoreRoles) {
        if (profile.color(role) || warningFor(warnings, role)) moreNeeded = true;
    }
    // Remembered per slot. With only the link colour set, the group starts open; once the user
    // closes it, false is stored for this slot and it stays closed through rebuilds, although the
    // link colour is still set.
    const auto chosen = m_moreOpen.find(slot);
    const bool open = chosen != m_moreOpen.end() ? chosen->second : moreNeeded;
    m_moreToggle = new QToolButton(card);
    m_moreToggle->setObjectName(QStringLiteral("moreColours-") +
                                QLatin1String(storageKey(slot).data()));
    m_moreToggle->setCheckable(true);
    // Set before the toggled signal is connected, so the initial state is not recorded as the
    // user's choice.
    m_moreToggle->setChecked(open);
    m_moreToggle->setAutoRaise(true);
    m_moreToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_moreToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_moreToggle->setText(
        tr("More colours") + QStringLiteral("\n") +
        tr("Raised surface, secondary and muted text, link, live, warning and danger"));
    m_moreToggle->setIcon(
        widgets::icon(open ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 18));
    cardColumn->addWidget(m_moreToggle);
    auto* more = new QWidget(card);
    more->setObjectName(QStringLiteral("moreColoursGroup"));
    auto* moreColumn = new QVBoxLayout(more);
    moreColumn->setContentsMargins(0, 0, 0, 0);
    moreColumn->setSpacing(0);
    for (ThemeColorRole role : kMoreRoles) {
        moreColumn->addWidget(settingsDivider(more));
        moreColumn->addWidget(makeRow(role, more));
    }
    // The rows of a closed group are hidden but exist, so row() finds them too.
    more->setVisible(open);
    cardColumn->addWidget(more);
    // Shows or hides the group without a rebuild. The captured group belongs to the same content
    // as the toggle, so both go together.
    connect(m_moreToggle, &QToolButton::toggled, this, [this, slot, more](bool on) {
        m_moreOpen[slot] = on;
        more->setVisible(on);
        m_moreToggle->setIcon(
            widgets::icon(on ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                          widgets::toQColor(widgets::currentThemeLook().textSecondary), 18));
    });

    // The backdrop flag.
    cardColumn->addWidget(settingsDivider(card));
    auto* backdropRow = new QWidget(card);
    auto* backdropLine = new QHBoxLayout(backdropRow);
    backdropLine->setContentsMargins(16, 10, 8, 10);
    auto* backdropTexts = new QVBoxLayout();
    backdropTexts->addWidget(settingsRowLabel(tr("Backdrop decoration"), backdropRow));
    // Three states: on, off, or not set, in which case the base look decides. An explicit value
    // counts as custom even if it equals the default.
    const std::optional<bool> flag = profile.backdropDecoration();
    const QString flagState =
        !flag ? tr("Default")
              : tr("Custom, the default is %1").arg(base.backdropDecoration ? tr("on") : tr("off"));
    m_backdropSubtitle =
        styledLabel(tr("The soft glow and the diagonal lines on the felt. %1.").arg(flagState),
                    widgets::TextColorRole::Secondary, TextRole::BodySmall, backdropRow);
    m_backdropSubtitle->setObjectName(QStringLiteral("backdropSubtitle"));
    backdropTexts->addWidget(m_backdropSubtitle);
    backdropLine->addLayout(backdropTexts, 1);
    m_backdrop = new widgets::SwitchToggle(backdropRow);
    m_backdrop->setObjectName(QStringLiteral("backdropSwitch"));
    m_backdrop->setAccessibleName(tr("Backdrop decoration"));
    // Shows the value in effect, with the override applied, whereas the subtitle tells whether it
    // is an override.
    m_backdrop->setChecked(look.backdropDecoration);
    backdropLine->addWidget(m_backdrop);
    const bool baseFlag = base.backdropDecoration;
    // With a base of "on", switching off stores false; switching on again matches the base and
    // removes the flag, so the subtitle returns to "Default" and the flag's reset button is
    // disabled.
    connect(m_backdrop, &widgets::SwitchToggle::clicked, this,
            [this, target, slot, baseFlag](bool on) {
                // The base look's own value is no override: the flag goes.
                const bool isBase = on == baseFlag;
                widgets::startSettingChange(
                    this,
                    updateThemeSlot(*target, slot,
                                    [isBase, on](const ThemeProfile& p) {
                                        return isBase ? p.withBackdropDecoration(std::nullopt)
                                                      : p.withBackdropDecoration(on);
                                    }),
                    "theme", "backdrop change");
            });
    m_backdropReset =
        resetIconButton(tr("Reset Backdrop decoration to default"), flag.has_value(), backdropRow);
    m_backdropReset->setObjectName(QStringLiteral("backdropReset"));
    connect(m_backdropReset, &QToolButton::clicked, this, [this, target, slot] {
        widgets::startSettingChange(
            this,
            updateThemeSlot(
                *target, slot,
                [](const ThemeProfile& p) { return p.withBackdropDecoration(std::nullopt); }),
            "theme", "backdrop reset");
    });
    backdropLine->addWidget(m_backdropReset);
    cardColumn->addWidget(backdropRow);
    column->addWidget(inset(card));

    // 4: reset the slot.
    m_reset = new QPushButton(tr("Reset theme"));
    m_reset->setObjectName(QStringLiteral("resetTheme"));
    // The icon in the button's own text colour: a deep accent a person chose vanishes on a dark
    // look's surfaces.
    m_reset->setIcon(widgets::icon(
        widgets::IconKind::Restart,
        widgets::toQColor(widgets::outlinedButtonText(widgets::currentThemeLook())), 18));
    widgets::setButtonRole(m_reset, widgets::ButtonRole::Outlined);
    // An empty profile overrides nothing, so there is nothing to reset.
    m_reset->setEnabled(!profile.isEmpty());
    // The profile is captured by value as it was before the reset; it is what "Undo" puts back.
    // Any settings change rebuilds the page and so renews this copy.
    connect(m_reset, &QPushButton::clicked, this, [this, target, slot, profile] {
        startDetached(resetThemeSlot(this, *target, slot, profile), "theme", "theme reset");
    });
    auto* resetHolder = inset(m_reset);
    // Replaces the holder's usual margins to add 16 above the button. The left alignment keeps the
    // button at its own width; without it the layout would stretch it across the page.
    resetHolder->layout()->setContentsMargins(16, 16, 16, 0);
    resetHolder->layout()->setAlignment(m_reset, Qt::AlignLeft);
    column->addWidget(resetHolder);

    m_host->layout()->addWidget(m_content);
}

}  // namespace tambrel::shell::ui
