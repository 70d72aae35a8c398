#include "widgets/look.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QVariant>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QTextCharFormat>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "core/text.h"
#include "shell/theme_editor.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/look_style.h"

namespace tambrel::widgets {

namespace {

constexpr const char* kSurface = "tbSurface";
constexpr const char* kText = "tbText";
constexpr const char* kButton = "tbButton";
constexpr const char* kType = "tbType";
constexpr const char* kTypeSize = "tbTypeSize";
constexpr const char* kTypeWeight = "tbTypeWeight";
constexpr const char* kTypeSpacing = "tbTypeSpacing";

// Where the application object keeps its notifier, as the router view keeps its router.
constexpr const char* kLookNotifierProperty = "tbLookNotifier";

const shell::ThemeData& current() { return lookNotifier().themeData(); }

// The application's palette is the current look's too: windows that open on their own (menus,
// the lists of drop-downs, calendars, message boxes) take the application's palette rather than
// their parent's, and kept the platform's light one (black text on the looks' dark surfaces).
void useApplicationPalette(const shell::ThemeData& data) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const QPalette palette = paletteFor(data);
    // Every widget hears of a new application palette: only a changed one is set.
    if (QApplication::palette() == palette) return;
    QApplication::setPalette(palette);
}

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

const char* surfaceName(SurfaceRole role) {
    switch (role) {
        case SurfaceRole::Background:
            return "background";
        case SurfaceRole::Surface:
            return "surface";
        case SurfaceRole::Raised:
            return "raised";
        case SurfaceRole::Card:
            return "card";
        case SurfaceRole::Divider:
            return "divider";
        case SurfaceRole::Dialog:
            return "dialog";
    }
    return "background";
}

const char* textName(TextColorRole role) {
    switch (role) {
        case TextColorRole::Primary:
            return "primary";
        case TextColorRole::Secondary:
            return "secondary";
        case TextColorRole::Tertiary:
            return "tertiary";
        case TextColorRole::Accent:
            return "accent";
        case TextColorRole::AccentDeep:
            return "accentDeep";
        case TextColorRole::Link:
            return "link";
        case TextColorRole::Live:
            return "live";
        case TextColorRole::Warning:
            return "warning";
        case TextColorRole::Danger:
            return "danger";
    }
    return "primary";
}

const char* buttonName(ButtonRole role) {
    switch (role) {
        case ButtonRole::Filled:
            return "filled";
        case ButtonRole::Text:
            return "text";
        case ButtonRole::Danger:
            return "danger";
        case ButtonRole::Icon:
            return "icon";
        case ButtonRole::Outlined:
            return "outlined";
    }
    return "text";
}

// Which families the font database holds (QFontDatabase::hasFamily), asked once per name and
// forgotten when the database changes. Owned by the application object, as the look's notifier
// is, and kept there under kHeldFamiliesProperty. UI thread only.
class HeldFamilies : public QObject {
public:
    explicit HeldFamilies(QObject* application) : QObject(application) {
        if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
            connect(gui, &QGuiApplication::fontDatabaseChanged, this, [this] {
                m_held.clear();
                m_list.clear();
                m_listRead = false;
            });
        }
    }

    [[nodiscard]] bool holds(const QString& family) {
        if (const auto it = m_held.constFind(family); it != m_held.cend()) return *it;
        const bool held = listed(family) || QFontDatabase::hasFamily(family);
        m_held.insert(family, held);
        return held;
    }

private:
    // Whether the database lists `family` under its own name (alone, or once for each of its
    // foundries as "name [foundry]"). hasFamily() answers the same for such a name, but only
    // after asking the platform what the name stands for (a pass over every substitution rule
    // of fontconfig); only names the database does not list need that. The toolkit's generic
    // names are listed too, yet stand for other families. The list is read once: building it
    // costs about as much as loading a face.
    bool listed(const QString& family) {
        static constexpr QLatin1StringView kGeneric[] = {QLatin1StringView("Serif"),
                                                         QLatin1StringView("Sans Serif"),
                                                         QLatin1StringView("Monospace")};
        for (const QLatin1StringView generic : kGeneric) {
            if (family.compare(generic, Qt::CaseInsensitive) == 0) return false;
        }
        if (family.contains(QLatin1Char('['))) return false;
        if (!m_listRead) {
            m_list = QFontDatabase::families();
            m_listRead = true;
        }
        const QString withFoundry = family + QLatin1String(" [");
        return std::any_of(m_list.cbegin(), m_list.cend(), [&](const QString& name) {
            return name.compare(family, Qt::CaseInsensitive) == 0 ||
                   (name.startsWith(withFoundry, Qt::CaseInsensitive) &&
                    name.endsWith(QLatin1Char(']')));
        });
    }

    QHash<QString, bool> m_held;
    QStringList m_list;  // the database's families, as listed when first read
    bool m_listRead = false;
};

// The one T the application object owns under `property`, made at the first ask. As with
// widgets themselves, there is nothing of the look before the application object.
template <typename T, typename Make>
T& applicationOwned(const char* property, const char* what, Make make) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) qFatal("%s: no application object", what);
    const QVariant mark = application->property(property);
    if (mark.isValid()) return *static_cast<T*>(mark.value<void*>());
    T* owned = make(application);
    application->setProperty(property, QVariant::fromValue<void*>(owned));
    return *owned;
}

HeldFamilies& heldFamilies() {
    return applicationOwned<HeldFamilies>("tbHeldFamilies", "heldFamilies",
                                          [](QObject* app) { return new HeldFamilies(app); });
}

void applyTextStyle(QWidget* widget, const shell::ThemeData& data) {
    const QVariant type = widget->property(kType);
    if (!type.isValid()) return;
    const int index = type.toInt();
    if (index < 0 || index >= static_cast<int>(shell::kTextRoleCount)) return;
    shell::TextStyle style = data.text.styles[static_cast<size_t>(index)];
    if (const QVariant size = widget->property(kTypeSize); size.isValid()) {
        style.size = size.toDouble();
    }
    if (const QVariant weight = widget->property(kTypeWeight); weight.isValid()) {
        style.weight = weight.toInt();
    }
    if (const QVariant spacing = widget->property(kTypeSpacing); spacing.isValid()) {
        style.letterSpacing = spacing.toDouble();
    }
    widget->setFont(fontFor(style));
}

}  // namespace

QString cssColor(shell::Argb c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(shell::redOf(c))
        .arg(shell::greenOf(c))
        .arg(shell::blueOf(c))
        .arg(shell::alphaOf(c));
}

QFont fontFor(const shell::TextStyle& style) {
    QFont font;
    QStringList families;
    auto add = [&families](std::string_view family) {
        const QString name =
            QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
        if (!families.contains(name)) families << name;
    };
    if (!style.family.empty()) {
        add(style.family);
        if (const auto standIn = shell::standInFamily(style.family)) add(*standIn);
    }
    for (const auto& f : style.fallbacks) {
        add(f);
        if (const auto standIn = shell::standInFamily(f)) add(*standIn);
    }
    // The toolkit draws with the first family of the list its font database holds. A family it
    // does not hold ahead of that one changes nothing drawn, but each new size and weight first
    // failed to match it and asked the platform for its fallbacks (a sort of every installed
    // font) before the next family won. So those are left out; where no family is installed the
    // list stays whole, and the platform picks for the first as before.
    HeldFamilies& held = heldFamilies();
    const auto installed = std::find_if(families.cbegin(), families.cend(),
                                        [&](const QString& f) { return held.holds(f); });
    if (installed != families.cend()) families.erase(families.cbegin(), installed);
    if (!families.isEmpty()) font.setFamilies(families);
    const double size = currentThemeData().textScaler.scale(style.size);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 100, 900)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return font;
}

QFont codeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({QStringLiteral("Consolas"), font.family()});
    return font;
}

void setSurfaceRole(QWidget* widget, SurfaceRole role) {
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setProperty(kSurface, QString::fromLatin1(surfaceName(role)));
    repolish(widget);
}

void setTextRole(QWidget* widget, TextColorRole role) {
    widget->setProperty(kText, QString::fromLatin1(textName(role)));
    repolish(widget);
}

void setButtonRole(QWidget* button, ButtonRole role) {
    button->setProperty(kButton, QString::fromLatin1(buttonName(role)));
    repolish(button);
}

void setTextStyle(QWidget* widget, shell::TextRole role) {
    widget->setProperty(kType, static_cast<int>(role));
    applyTextStyle(widget, current());
}

void setTextStyle(QWidget* widget, shell::TextRole role, double size, int weight,
                  double letterSpacing) {
    widget->setProperty(kType, static_cast<int>(role));
    // Below zero keeps the role's own (a size of -1 used to give a 1 px font).
    widget->setProperty(kTypeSize, size > 0 ? QVariant(size) : QVariant());
    widget->setProperty(kTypeWeight, weight > 0 ? QVariant(weight) : QVariant());
    widget->setProperty(kTypeSpacing, letterSpacing >= 0 ? QVariant(letterSpacing) : QVariant());
    applyTextStyle(widget, current());
}

const shell::ThemeData& currentThemeData() { return current(); }

bool setCurrentThemeData(const shell::ThemeData& data) { return lookNotifier().setThemeData(data); }

LookNotifier::LookNotifier(QObject* application)
    : QObject(application), m_data(shell::buildAppTheme()) {
    setObjectName(QStringLiteral("lookNotifier"));
}

bool LookNotifier::setThemeData(const shell::ThemeData& data) {
    if (m_data == data) return false;
    m_data = data;
    useApplicationPalette(m_data);
    // The windows first: what restyles itself on the announcement reads their new palette.
    std::erase_if(m_tops, [](const QPointer<QWidget>& top) { return top.isNull(); });
    const auto tops = m_tops;
    for (const auto& top : tops) {
        if (top) applyThemeData(*top, m_data);
    }
    emit lookChanged();
    return true;
}

void LookNotifier::follow(QWidget* top) {
    if (top == nullptr || follows(top)) return;
    std::erase_if(m_tops, [](const QPointer<QWidget>& t) { return t.isNull(); });
    m_tops.emplace_back(top);
}

bool LookNotifier::follows(const QWidget* top) const {
    return std::any_of(m_tops.begin(), m_tops.end(),
                       [top](const QPointer<QWidget>& t) { return t.data() == top; });
}

LookNotifier& lookNotifier() {
    return applicationOwned<LookNotifier>(kLookNotifierProperty, "lookNotifier",
                                          [](QObject* app) { return new LookNotifier(app); });
}

namespace {

// The colour of text on the accent (selected text in fields and lists): the look's own one
// where it reads at 4.5:1, else moved toward white or black until it does. The light look's
// cream on its gold stands at 4.47:1.
shell::Argb inkOnAccent(const shell::ThemeData& data) {
    const shell::Argb accent = data.look.accent;
    const shell::Argb ink = data.scheme.onPrimary;
    if (shell::contrastRatio(ink, accent) >= 4.5) return ink;
    constexpr shell::Argb kWhite = 0xFFFFFFFF;
    constexpr shell::Argb kBlack = 0xFF000000;
    const shell::Argb far =
        shell::contrastRatio(kWhite, accent) >= shell::contrastRatio(kBlack, accent) ? kWhite
                                                                                     : kBlack;
    for (int step = 1; step < 10; ++step) {
        const shell::Argb moved = shell::lerpColor(ink, far, step / 10.0);
        if (shell::contrastRatio(moved, accent) >= 4.5) return moved;
    }
    return far;
}

}  // namespace

QPalette paletteFor(const shell::ThemeData& data) {
    const shell::ThemeLook& l = data.look;
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, shell::Argb c) {
        p.setColor(QPalette::Active, role, toQColor(c));
        p.setColor(QPalette::Inactive, role, toQColor(c));
        p.setColor(QPalette::Disabled, role, toQColor(c));
    };
    set(QPalette::Window, l.background);
    set(QPalette::WindowText, l.textPrimary);
    set(QPalette::Base, l.surfaceHigh);
    set(QPalette::AlternateBase, l.surface);
    set(QPalette::Text, l.textPrimary);
    set(QPalette::Button, l.surfaceHigh);
    set(QPalette::ButtonText, l.textPrimary);
    set(QPalette::BrightText, l.danger);
    set(QPalette::Highlight, l.accent);
    set(QPalette::HighlightedText, inkOnAccent(data));
    set(QPalette::Link, l.link);
    set(QPalette::LinkVisited, l.linkMuted);
    // A hint is read before anything is typed: secondary text, which every look keeps readable
    // (the tertiary shade of a caption fades out in the thin strokes of a hint like "♠").
    set(QPalette::PlaceholderText, l.textSecondary);
    set(QPalette::ToolTipBase, l.surfaceHigh);
    set(QPalette::ToolTipText, l.textPrimary);
    set(QPalette::Light, l.surfaceHigh);
    set(QPalette::Midlight, l.surface);
    set(QPalette::Mid, l.border);
    set(QPalette::Dark, l.border);
    set(QPalette::Shadow, 0xFF000000);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, toQColor(l.textTertiary));
    }
    return p;
}

namespace {

// `color` where it stands out from each of the look's surfaces at `least`, else the look's own
// text colour. For what the look draws in its accent: an accent a person chose may lie close to
// the surfaces (a deep one in a dark look, a pale one in a light look).
shell::Argb readableOnSurfaces(shell::Argb color, const shell::ThemeLook& look, double least) {
    const double ratio = std::min({shell::contrastRatio(color, look.background),
                                   shell::contrastRatio(color, look.surface),
                                   shell::contrastRatio(color, look.surfaceHigh)});
    return ratio >= least ? color : look.textPrimary;
}

}  // namespace

shell::Argb outlinedButtonText(const shell::ThemeLook& look) {
    return readableOnSurfaces(look.isDark() ? look.accent : look.accentDeep, look, 4.5);
}

QString styleSheetFor(const shell::ThemeData& data) {
    const shell::ThemeLook& l = data.look;
    const int card = static_cast<int>(data.cardBorderWidth);
    const int divider = static_cast<int>(data.dividerThickness);
    QString css;
    auto rule = [&css](const QString& selector, const QString& body) {
        css += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    };
    const QString bg = cssColor(l.background);
    const QString surface = cssColor(l.surface);
    const QString raised = cssColor(l.surfaceHigh);
    const QString border = cssColor(l.border);

    rule(QStringLiteral("QWidget[tbSurface=\"background\"]"),
         QStringLiteral("background-color: %1;").arg(bg));
    rule(QStringLiteral("QWidget[tbSurface=\"surface\"]"),
         QStringLiteral("background-color: %1;").arg(surface));
    rule(QStringLiteral("QWidget[tbSurface=\"raised\"]"),
         QStringLiteral("background-color: %1;").arg(raised));
    rule(QStringLiteral("QWidget[tbSurface=\"card\"]"),
         QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: %4px;")
             .arg(surface)
             .arg(card)
             .arg(border)
             .arg(static_cast<int>(data.cardRadius)));
    rule(QStringLiteral("QWidget[tbSurface=\"dialog\"]"),
         QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: 16px;")
             .arg(raised)
             .arg(card)
             .arg(border));
    // In a high-contrast look a dialog's surface is near the page's black: its edge is drawn in
    // the border colour so a person sees where it begins. (A dialog with the dialog surface
    // role has its own edge above.)
    if (l.highContrast) {
        rule(QStringLiteral("QDialog"), QStringLiteral("border: 2px solid %1;").arg(border));
    }
    rule(QStringLiteral("QWidget[tbSurface=\"divider\"]"),
         QStringLiteral("background-color: %1; min-height: %2px; max-height: %2px; border: none;")
             .arg(border)
             .arg(divider));

    // Drop-down lists and plain tool buttons get their surface from the look as well (before the
    // buttons with a role, whose rules of the same weight come later and win): with the
    // style sheet's palette propagation on, the toolkit otherwise fills their bevel from an
    // empty brush, which draws black in every look.
    // The shown choice in the look's text colour, also while the drop-down has the focus (the
    // toolkit then draws it in the highlight's text colour, white on the light look's field).
    rule(QStringLiteral("QComboBox"),
         QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: 8px; "
                        "padding: 2px 8px; min-height: 24px; color: %4; selection-color: %4; "
                        "selection-background-color: %5;")
             .arg(raised)
             .arg(card)
             .arg(border, cssColor(l.textPrimary), cssColor(shell::withOpacity(l.accent, 0.24))));
    // A focused drop-down says so with its own outline in the accent, the line a person reads
    // as "this is the list the keys will change", whatever moved the focus there.
    rule(QStringLiteral("QComboBox:focus"),
         QStringLiteral("border: %1px solid %2;").arg(std::max(1, card)).arg(cssColor(l.accent)));
    rule(QStringLiteral("QComboBox:disabled"),
         QStringLiteral("color: %1;").arg(cssColor(l.textTertiary)));
    // The list of a drop-down is a window of its own: its text and the chosen row's text are
    // set here, the chosen row on a faint accent in the look's own text colour (the palette's
    // text on the full accent would stand white on a near-white row in the light look).
    const QString chosenRow = cssColor(shell::withOpacity(l.accent, 0.24));
    rule(QStringLiteral("QComboBox QAbstractItemView"),
         QStringLiteral("background-color: %1; color: %2; selection-background-color: %3; "
                        "selection-color: %2; outline: none;")
             .arg(raised, cssColor(l.textPrimary), chosenRow));
    // Menus, with their items in the look (their chosen item as a drop-down's). The items are
    // left to the style, which draws their icons at the looks' size; the style sheet gives it
    // the colours.
    rule(QStringLiteral("QMenu"),
         QStringLiteral("background-color: %1; color: %2; border: %3px solid %4; padding: 4px; "
                        "selection-background-color: %5; selection-color: %2;")
             .arg(raised, cssColor(l.textPrimary))
             .arg(std::max(1, card))
             .arg(border, chosenRow));
    rule(QStringLiteral("QMenu::separator"),
         QStringLiteral("height: 1px; background: %1; margin: 4px 8px;").arg(border));
    rule(QStringLiteral("QToolButton"),
         QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: 8px; "
                        "padding: 2px 6px;")
             .arg(raised)
             .arg(card)
             .arg(border));
    rule(QStringLiteral("QToolButton[autoRaise=\"true\"]"),
         QStringLiteral("background: transparent; border: none;"));
    // Room for the arrow of a button that opens a menu, beside the text rather than over it.
    rule(QStringLiteral("QToolButton[popupMode=\"1\"], QToolButton[popupMode=\"2\"]"),
         QStringLiteral("padding-right: 14px;"));
    rule(QStringLiteral("QToolButton:hover"),
         QStringLiteral("background-color: %1;").arg(cssColor(shell::withOpacity(l.accent, 0.12))));
    rule(QStringLiteral("QToolButton:checked"),
         QStringLiteral("background-color: %1;").arg(cssColor(shell::withOpacity(l.accent, 0.24))));
    rule(QStringLiteral("QPushButton[tbButton=\"filled\"], QToolButton[tbButton=\"filled\"]"),
         QStringLiteral("background-color: %1; color: %2; border: none; border-radius: 8px; "
                        "padding: 8px 16px;")
             .arg(cssColor(l.accent), cssColor(data.scheme.onPrimary)));
    rule(QStringLiteral("QPushButton[tbButton=\"filled\"]:disabled"),
         QStringLiteral("background-color: %1; color: %2;")
             .arg(cssColor(shell::withOpacity(l.accent, 0.4)), cssColor(l.textTertiary)));
    rule(QStringLiteral("QPushButton[tbButton=\"text\"], QToolButton[tbButton=\"text\"]"),
         QStringLiteral("background: transparent; color: %1; border: none; border-radius: 8px; "
                        "padding: 8px 12px;")
             .arg(cssColor(l.textSecondary)));
    rule(QStringLiteral("QPushButton[tbButton=\"danger\"], QToolButton[tbButton=\"danger\"]"),
         QStringLiteral("background: transparent; color: %1; border: none; border-radius: 8px; "
                        "padding: 8px 12px;")
             .arg(cssColor(l.danger)));
    // An outlined button's text in the deep accent on a light look: the light accent reads
    // on the backdrop but falls under 4.5:1 on the raised surface of sheets and fields. An
    // accent a person chose may not read on the look's surfaces at all (a deep accent in a dark
    // look): then the text takes the look's own text colour, and the outline keeps the accent.
    rule(QStringLiteral("QPushButton[tbButton=\"outlined\"]"),
         QStringLiteral("background: transparent; color: %1; border: %2px solid %3; "
                        "border-radius: 8px; padding: 8px 16px;")
             .arg(cssColor(outlinedButtonText(l)))
             .arg(card)
             .arg(cssColor(l.accent)));
    rule(QStringLiteral("QToolButton[tbButton=\"icon\"], QPushButton[tbButton=\"icon\"]"),
         QStringLiteral(
             "background: transparent; border: none; border-radius: 18px; padding: 4px;"));
    rule(QStringLiteral("QPushButton[tbButton]:hover, QToolButton[tbButton]:hover"),
         QStringLiteral("background-color: %1;").arg(cssColor(shell::withOpacity(l.accent, 0.12))));
    // A filled button keeps its fill under the pointer, a shade away from its text (lighter under
    // dark text, deeper under light text), whether it is a push button or a chosen pill: the
    // plain buttons' faint hover tint left a chosen pill's light text on a pale fill, and a
    // lighter fill under the light look's light text fell to 3.5:1.
    const shell::Argb lighter = shell::lightenColor(l.accent, 0.1);
    const shell::Argb deeper = shell::darkenColor(l.accent, 0.1);
    const shell::Argb filledHover = shell::contrastRatio(lighter, data.scheme.onPrimary) >=
                                            shell::contrastRatio(deeper, data.scheme.onPrimary)
                                        ? lighter
                                        : deeper;
    rule(QStringLiteral("QPushButton[tbButton=\"filled\"]:hover, "
                        "QToolButton[tbButton=\"filled\"]:hover"),
         QStringLiteral("background-color: %1;").arg(cssColor(filledHover)));
    // A chosen outlined button (one of a row of choices) is filled, hovered or not, so the
    // choice shows and its text keeps the filled button's contrast.
    rule(QStringLiteral("QPushButton[tbButton=\"outlined\"]:checked"),
         QStringLiteral("background-color: %1; color: %2;")
             .arg(cssColor(l.accent), cssColor(data.scheme.onPrimary)));
    rule(QStringLiteral("QPushButton[tbButton=\"outlined\"]:checked:hover"),
         QStringLiteral("background-color: %1;").arg(cssColor(filledHover)));
    // The focus border of a button without a fill stands out from the surfaces it lies on: a
    // high-contrast look's focus colour is its raised surface, which a border drawn in it left
    // unseen on every page and card, so there the border takes the look's text colour.
    rule(QStringLiteral("QPushButton[tbButton]:focus, QToolButton[tbButton]:focus"),
         QStringLiteral("outline: none; border: 2px solid %1;")
             .arg(cssColor(readableOnSurfaces(data.focusColor, l, 3.0))));
    // The focus border is drawn inside the button's own size: its padding gives up what the
    // border takes, so the text keeps its room (a focused CANCEL lost its first letter).
    // An outlined button's focus border is a pixel wider than its outline, so that the focus
    // shows as the line growing inward where the focus colour is close to the outline's (a
    // high-contrast look's text colour beside its accent).
    const int outlinedFocus = std::max(2, card + 1);
    const int outlinedPad = outlinedFocus - card;
    const std::pair<const char*, QString> focusPadding[] = {
        {"filled", QStringLiteral("6px 14px")},
        {"text", QStringLiteral("6px 10px")},
        {"danger", QStringLiteral("6px 10px")},
        {"outlined", QStringLiteral("%1px %2px").arg(8 - outlinedPad).arg(16 - outlinedPad)},
        {"icon", QStringLiteral("2px")},
    };
    for (const auto& [name, padding] : focusPadding) {
        rule(
            QStringLiteral("QPushButton[tbButton=\"%1\"]:focus, QToolButton[tbButton=\"%1\"]:focus")
                .arg(QLatin1String(name)),
            QStringLiteral("padding: %1;").arg(padding));
    }
    // A filled button's focus border in its text colour: in the focus colour, which is the
    // accent it is filled with, the border did not show at all.
    rule(QStringLiteral("QPushButton[tbButton=\"filled\"]:focus, "
                        "QToolButton[tbButton=\"filled\"]:focus"),
         QStringLiteral("border: 2px solid %1;").arg(cssColor(data.scheme.onPrimary)));
    rule(QStringLiteral("QPushButton[tbButton=\"outlined\"]:focus, "
                        "QToolButton[tbButton=\"outlined\"]:focus"),
         QStringLiteral("border-width: %1px;").arg(outlinedFocus));
    // A chosen outlined button is filled with the accent: its focus border, as a filled
    // button's, in the fill's text colour.
    rule(QStringLiteral("QPushButton[tbButton=\"outlined\"]:checked:focus"),
         QStringLiteral("border: %1px solid %2;")
             .arg(outlinedFocus)
             .arg(cssColor(data.scheme.onPrimary)));

    // The text colour comes from the palette: a style sheet colour would also make the
    // placeholder half of it, below readable contrast, instead of the palette's muted text.
    // Text starts well inside the field's rounded border: 8 of padding to the side (the
    // toolkit adds 2), where the bare frame left it 3 pixels from the line.
    rule(QStringLiteral("QPlainTextEdit, QTextEdit, QLineEdit"),
         QStringLiteral("background-color: %1; border: %2px solid %3; "
                        "border-radius: 8px; selection-background-color: %4; "
                        "selection-color: %5;")
             .arg(raised)
             .arg(card)
             .arg(border, cssColor(l.accent), cssColor(inkOnAccent(data))));
    rule(QStringLiteral("QLineEdit"), QStringLiteral("padding: 2px 8px;"));
    // A field's own clear and action buttons: bare, at a control's least size.
    rule(QStringLiteral("QLineEditIconButton"),
         QStringLiteral("min-width: 24px; min-height: 24px; padding: 0px; border: none; "
                        "background: transparent;"));
    rule(QStringLiteral("QPlainTextEdit, QTextEdit"), QStringLiteral("padding: 0px 4px;"));
    // Spin boxes and time fields as the other fields, their own line of text bare inside them.
    rule(QStringLiteral("QAbstractSpinBox"),
         QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: 8px; "
                        "padding: 2px 4px 2px 8px; min-height: 24px; "
                        "selection-background-color: %4; selection-color: %5;")
             .arg(raised)
             .arg(card)
             .arg(border, cssColor(l.accent), cssColor(inkOnAccent(data))));
    rule(QStringLiteral("QAbstractSpinBox QLineEdit"),
         QStringLiteral("background: transparent; border: none; padding: 0px;"));
    // A drop-down's button and a spin box's step buttons lie flat on the field (the toolkit's
    // own were bevelled in every look); the style draws the arrows over them (FieldArrows).
    rule(QStringLiteral("QComboBox::drop-down, QDateTimeEdit::drop-down"),
         QStringLiteral("subcontrol-origin: padding; subcontrol-position: center right; "
                        "width: 16px; border: none; background: transparent;"));
    rule(QStringLiteral("QAbstractSpinBox::up-button, QAbstractSpinBox::down-button"),
         QStringLiteral("subcontrol-origin: border; width: 18px; border: none; "
                        "background: transparent;"));
    rule(QStringLiteral("QAbstractSpinBox::up-button"),
         QStringLiteral("subcontrol-position: top right;"));
    rule(QStringLiteral("QAbstractSpinBox::down-button"),
         QStringLiteral("subcontrol-position: bottom right;"));
    // The calendar of a date picker: its month bar and days on the look's surfaces.
    rule(QStringLiteral("QCalendarWidget QWidget#qt_calendar_navigationbar"),
         QStringLiteral("background-color: %1;").arg(surface));
    rule(QStringLiteral("QCalendarWidget QToolButton"),
         QStringLiteral("color: %1; background: transparent; border: none; padding: 4px 8px;")
             .arg(cssColor(l.textPrimary)));
    // The chosen day on an opaque tint of the accent (the calendar lays its selection over its
    // own highlight, so a translucent one came out twice as strong).
    const shell::Argb chosenDay = shell::lerpColor(l.surfaceHigh, l.accent, 0.24);
    rule(QStringLiteral("QCalendarWidget QAbstractItemView"),
         QStringLiteral("background-color: %1; color: %2; selection-background-color: %3; "
                        "selection-color: %2; outline: none;")
             .arg(raised, cssColor(l.textPrimary), cssColor(chosenDay)));
    // A field whose text is refused takes the error colour (wider while focused).
    rule(QStringLiteral("QLineEdit[tbInvalid=\"true\"]"),
         QStringLiteral("border: 1px solid %1;").arg(cssColor(l.danger)));
    rule(QStringLiteral("QLineEdit[tbInvalid=\"true\"]:focus"),
         QStringLiteral("border: 2px solid %1;").arg(cssColor(l.danger)));
    // Sliders are at least 24 pixels across, so a pointer finds them; tool buttons are too, by
    // the style's measure of their contents (a least size in the style sheet replaced a
    // button's own: a round 40 by 40 button shrank to its hint and lost its rounding). (A
    // least height on the fields' style would squeeze their text: their height comes from the
    // layouts.)
    rule(QStringLiteral("QSlider:horizontal"), QStringLiteral("min-height: 24px;"));
    rule(QStringLiteral("QSlider:vertical"), QStringLiteral("min-width: 24px;"));
    rule(QStringLiteral("QToolTip"),
         QStringLiteral("background-color: %1; color: %2; border: 1px solid %3;")
             .arg(raised, cssColor(l.textPrimary), border));
    rule(QStringLiteral("QScrollArea"), QStringLiteral("background: transparent; border: none;"));
    // Scroll bars are drawn whole by the style sheet (under the palette propagation their
    // default bevel filled black): a quiet track and a rounded handle, no arrow buttons.
    const QString handle = cssColor(shell::withOpacity(l.textTertiary, 0.55));
    rule(QStringLiteral("QScrollBar:vertical"),
         QStringLiteral("background: %1; width: 14px; margin: 0; border: none;").arg(bg));
    rule(QStringLiteral("QScrollBar:horizontal"),
         QStringLiteral("background: %1; height: 14px; margin: 0; border: none;").arg(bg));
    rule(QStringLiteral("QScrollBar::handle:vertical"),
         QStringLiteral("background: %1; min-height: 32px; border-radius: 5px; margin: 2px;")
             .arg(handle));
    rule(QStringLiteral("QScrollBar::handle:horizontal"),
         QStringLiteral("background: %1; min-width: 32px; border-radius: 5px; margin: 2px;")
             .arg(handle));
    rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
         QStringLiteral("width: 0px; height: 0px; border: none; background: none;"));
    rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"),
         QStringLiteral("background: none;"));
    rule(QStringLiteral("QProgressBar"),
         QStringLiteral("background-color: %1; border: none; border-radius: 2px; max-height: 4px;")
             .arg(border));
    rule(QStringLiteral("QProgressBar::chunk"),
         QStringLiteral("background-color: %1; border-radius: 2px;").arg(cssColor(l.accent)));
    // Text roles come last: they colour the text of any widget, buttons included. Text in the
    // accent falls back to the look's text colour where the accent hardly stands out from the
    // surfaces (under 3:1, which the built-in looks' own accent text stays above).
    const std::pair<const char*, shell::Argb> texts[] = {
        {"primary", l.textPrimary},
        {"secondary", l.textSecondary},
        {"tertiary", l.textTertiary},
        {"accent", readableOnSurfaces(l.accent, l, 3.0)},
        {"accentDeep", readableOnSurfaces(l.accentDeep, l, 3.0)},
        {"link", l.link},
        {"live", l.live},
        {"warning", l.warning},
        {"danger", l.danger},
    };
    for (const auto& [name, color] : texts) {
        rule(QStringLiteral("QWidget[tbText=\"%1\"]").arg(QLatin1String(name)),
             QStringLiteral("color: %1;").arg(cssColor(color)));
    }

    return css;
}

namespace {

// A chevron pointing `direction`, stroked in `color` and centred in `box` at `side` across: the
// looks' mark for drop-down arrows, step buttons and the calendar's month arrows (the platform's
// own were bevelled buttons and coloured pictures in every look).
void drawChevron(QPainter& painter, const QRectF& box, Qt::ArrowType direction, const QColor& color,
                 double side) {
    const double half = side / 2;
    // The chevron is half as deep as it is wide.
    const double depth = half / 2;
    const QPointF c = box.center();
    QPointF points[3];
    switch (direction) {
        case Qt::UpArrow:
            points[0] = c + QPointF(-half, depth / 2);
            points[1] = c + QPointF(0, -depth * 1.5);
            points[2] = c + QPointF(half, depth / 2);
            break;
        case Qt::LeftArrow:
            points[0] = c + QPointF(depth / 2, -half);
            points[1] = c + QPointF(-depth * 1.5, 0);
            points[2] = c + QPointF(depth / 2, half);
            break;
        case Qt::RightArrow:
            points[0] = c + QPointF(-depth / 2, -half);
            points[1] = c + QPointF(depth * 1.5, 0);
            points[2] = c + QPointF(-depth / 2, half);
            break;
        default:
            points[0] = c + QPointF(-half, -depth / 2);
            points[1] = c + QPointF(0, depth * 1.5);
            points[2] = c + QPointF(half, -depth / 2);
            break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(color, std::max(1.5, side / 6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points, 3);
    painter.restore();
}

// The colour of a control's mark: the muted text colour, fainter while it cannot be used.
QColor markColor(bool enabled) {
    const shell::ThemeLook& look = current().look;
    return toQColor(enabled ? look.textSecondary : look.textTertiary);
}

// An arrow icon read from the look as it is drawn, so it takes each new look (a calendar sets
// its month arrows once, when it is made).
class ChevronIconEngine : public QIconEngine {
public:
    explicit ChevronIconEngine(Qt::ArrowType direction) : m_direction(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const shell::ThemeLook& look = current().look;
        const QColor ink = toQColor(mode == QIcon::Disabled ? look.textTertiary : look.textPrimary);
        drawChevron(*painter, QRectF(rect), m_direction, ink,
                    std::min(rect.width(), rect.height()) * 0.6);
    }
    // On a clear picture (the engine's own default leaves it unfilled).
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        return picture;
    }
    [[nodiscard]] QIconEngine* clone() const override { return new ChevronIconEngine(m_direction); }
    [[nodiscard]] QString key() const override { return QStringLiteral("tbChevron"); }

private:
    Qt::ArrowType m_direction;
};

// Draws the arrows of drop-downs and the step buttons of spin boxes over them, as the look's
// chevrons. The style sheet lays those buttons flat (its rules for them) and then draws only
// an image in them, which the looks do not have; the platform's style, which drew them, drew
// bevelled buttons. So each such field paints itself and then its arrows are drawn over it, in
// the look in effect.
class FieldArrows : public QObject {
public:
    explicit FieldArrows(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr) return false;
        // The field paints itself first (QObject::event reaches its own paint handler).
        static_cast<QObject*>(widget)->event(event);
        QPainter painter(widget);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            paintDropDown(painter, *combo);
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
            paintSteps(painter, *spin);
        }
        return true;
    }

private:
    static void paintDropDown(QPainter& painter, QComboBox& combo) {
        QStyleOptionComboBox option;
        option.initFrom(&combo);
        option.editable = combo.isEditable();
        option.frame = combo.hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect arrow = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxArrow, &combo);
        drawChevron(painter, QRectF(arrow), Qt::DownArrow, markColor(combo.isEnabled()), 10);
    }

    static void paintSteps(QPainter& painter, QAbstractSpinBox& spin) {
        if (spin.buttonSymbols() == QAbstractSpinBox::NoButtons) return;
        const auto* dates = qobject_cast<QDateTimeEdit*>(&spin);
        if (dates != nullptr && dates->calendarPopup()) {
            // Drawn as a drop-down, with the calendar for its list.
            QStyleOptionComboBox option;
            option.initFrom(&spin);
            option.editable = true;
            option.frame = spin.hasFrame();
            option.subControls = QStyle::SC_All;
            const QRect arrow = spin.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxArrow, &spin);
            drawChevron(painter, QRectF(arrow), Qt::DownArrow, markColor(spin.isEnabled()), 10);
            return;
        }
        QStyleOptionSpinBox option;
        option.initFrom(&spin);
        option.buttonSymbols = spin.buttonSymbols();
        option.frame = spin.hasFrame();
        option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField |
                             QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        const auto [canRaise, canLower] = stepsOf(spin);
        const bool usable = spin.isEnabled() && !spin.isReadOnly();
        for (const auto& [sub, direction, able] :
             {std::tuple{QStyle::SC_SpinBoxUp, Qt::UpArrow, canRaise},
              std::tuple{QStyle::SC_SpinBoxDown, Qt::DownArrow, canLower}}) {
            const QRect r = spin.style()->subControlRect(QStyle::CC_SpinBox, &option, sub, &spin);
            if (r.isEmpty()) continue;
            drawChevron(painter, QRectF(r), direction, markColor(usable && able),
                        std::min(8.0, r.height() * 0.9));
        }
    }

    // Whether the value can still go up and down (a step that does nothing is drawn fainter).
    static std::pair<bool, bool> stepsOf(const QAbstractSpinBox& spin) {
        if (spin.wrapping()) return {true, true};
        if (const auto* whole = qobject_cast<const QSpinBox*>(&spin)) {
            return {whole->value() < whole->maximum(), whole->value() > whole->minimum()};
        }
        if (const auto* real = qobject_cast<const QDoubleSpinBox*>(&spin)) {
            return {real->value() < real->maximum(), real->value() > real->minimum()};
        }
        if (const auto* dates = qobject_cast<const QDateTimeEdit*>(&spin)) {
            return {dates->dateTime() < dates->maximumDateTime(),
                    dates->dateTime() > dates->minimumDateTime()};
        }
        return {true, true};
    }
};

// The platform's style with the menus' icon size of the looks. Style sheets wrap it and pass
// the metric on, as they set no icon size of menus themselves.
class LookStyle : public QProxyStyle {
public:
    explicit LookStyle(const QString& base)
        : QProxyStyle(base), m_fieldArrows(new FieldArrows(this)) {}

    // The look's buttons carry words only: a dialog's OK and Cancel took the platform's
    // coloured stock pictures where its desktop asks for icons on dialog buttons.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_SmallIconSize && qobject_cast<const QMenu*>(widget) != nullptr) {
            return kMenuIconSize;
        }
        bool known = false;
        if (const int value = pixelMetricSlider(metric, &known); known) return value;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    // A tool button is at least kMinToolButton each way; a least size of its own, larger, stays.
    // (Polishing runs again on each new style sheet, so it is never lost.)
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        if (qobject_cast<QComboBox*>(widget) != nullptr ||
            qobject_cast<QAbstractSpinBox*>(widget) != nullptr) {
            // Installed once: a filter installed again moves to the front, never doubles.
            widget->installEventFilter(m_fieldArrows);
        }
        if (qobject_cast<QToolButton*>(widget) != nullptr &&
            qstrcmp(widget->metaObject()->className(), "QLineEditIconButton") != 0) {
            // A button made smaller on purpose (a fixed size below it) keeps its size.
            const QSize least =
                QSize(kMinToolButton, kMinToolButton).boundedTo(widget->maximumSize());
            widget->setMinimumSize(widget->minimumSize().expandedTo(least));
        }
    }
    using QProxyStyle::polish;

    void unpolish(QWidget* widget) override {
        widget->removeEventFilter(m_fieldArrows);
        QProxyStyle::unpolish(widget);
    }
    using QProxyStyle::unpolish;

    static int pixelMetricSlider(PixelMetric metric, bool* known) {
        *known = true;
        switch (metric) {
            case PM_SliderThickness:
                return kSliderThickness;
            case PM_SliderLength:
            case PM_SliderControlThickness:
                return kSliderHandle;
            default:
                *known = false;
                return 0;
        }
    }

    // Sliders drawn from the look: a groove that stands out from the surface on both sides of
    // the handle (the filled part in the accent, the rest in the muted text colour), and a
    // round handle a finger or pointer finds. The platform's groove vanished right of the
    // handle in the dark looks and its handle was 8 pixels across.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || slider == nullptr) {
            return QProxyStyle::subControlRect(control, option, sub, widget);
        }
        const bool horizontal = slider->orientation == Qt::Horizontal;
        const QRect r = slider->rect;
        const int length = horizontal ? r.width() : r.height();
        const int span = std::max(0, length - kSliderHandle);
        const int at = sliderPositionFromValue(slider->minimum, slider->maximum,
                                               slider->sliderPosition, span, slider->upsideDown);
        switch (sub) {
            case SC_SliderHandle:
                if (horizontal) {
                    return {r.x() + at, r.y() + (r.height() - kSliderHandle) / 2, kSliderHandle,
                            kSliderHandle};
                }
                return {r.x() + (r.width() - kSliderHandle) / 2, r.y() + at, kSliderHandle,
                        kSliderHandle};
            case SC_SliderGroove: {
                const int inset = kSliderHandle / 2;
                if (horizontal) {
                    return {r.x() + inset, r.y() + (r.height() - kSliderGroove) / 2,
                            std::max(0, r.width() - 2 * inset), kSliderGroove};
                }
                return {r.x() + (r.width() - kSliderGroove) / 2, r.y() + inset, kSliderGroove,
                        std::max(0, r.height() - 2 * inset)};
            }
            default:
                return QProxyStyle::subControlRect(control, option, sub, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || slider == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const shell::ThemeData& data = current();
        const bool enabled = (option->state & State_Enabled) != 0;
        const bool horizontal = slider->orientation == Qt::Horizontal;
        const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
        const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
        const QColor filled = toQColor(enabled ? data.look.accent : data.look.textTertiary);
        const QColor rest = toQColor(enabled ? data.look.textTertiary : data.look.border);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        const QPoint mid = handle.center();
        // The part before the handle (as the value grows) is the filled one.
        const bool fillBefore = horizontal ? !slider->upsideDown : slider->upsideDown;
        QRect before = groove;
        QRect after = groove;
        if (horizontal) {
            before.setRight(mid.x());
            after.setLeft(mid.x());
        } else {
            before.setBottom(mid.y());
            after.setTop(mid.y());
        }
        const double radius = kSliderGroove / 2.0;
        painter->setBrush(fillBefore ? filled : rest);
        painter->drawRoundedRect(QRectF(before), radius, radius);
        painter->setBrush(fillBefore ? rest : filled);
        painter->drawRoundedRect(QRectF(after), radius, radius);
        if ((slider->subControls & SC_SliderHandle) != 0) {
            painter->setBrush(enabled ? toQColor(data.look.accent) : rest);
            painter->setPen(QPen(toQColor(data.look.surfaceHigh), 2));
            painter->drawEllipse(QRectF(handle).adjusted(1, 1, -1, -1));
            if ((option->state & State_HasFocus) != 0) {
                painter->setPen(QPen(toQColor(data.focusColor), 2));
                painter->setBrush(Qt::NoBrush);
                painter->drawEllipse(QRectF(handle).adjusted(-1, -1, 1, 1));
            }
        }
        painter->restore();
    }

    // A radio button's circle as the check box's box: the platform's dark ring vanished on the
    // dark and high-contrast pages, so only the chosen one of a group could be seen.
    static void drawRadio(const QStyleOption* option, QPainter* painter) {
        const shell::ThemeData& data = current();
        const bool enabled = (option->state & State_Enabled) != 0;
        const bool on = (option->state & State_On) != 0;
        QColor edge = toQColor(on ? data.look.accent : data.look.textPrimary);
        if (!enabled) edge.setAlphaF(0.38);
        const QRectF circle = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge, 2));
        painter->setBrush(toQColor(data.look.surfaceHigh));
        painter->drawEllipse(circle);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(edge);
            const double inset = circle.width() * 0.28;
            painter->drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
    }

    // The arrows of the platform's icon set (the calendar's month buttons take theirs) as the
    // look's chevrons: the stock ones were coloured pictures that matched no look.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        switch (icon) {
            case SP_ArrowLeft:
            case SP_ArrowBack:
                return QIcon(new ChevronIconEngine(Qt::LeftArrow));
            case SP_ArrowRight:
            case SP_ArrowForward:
                return QIcon(new ChevronIconEngine(Qt::RightArrow));
            case SP_ArrowUp:
                return QIcon(new ChevronIconEngine(Qt::UpArrow));
            case SP_ArrowDown:
                return QIcon(new ChevronIconEngine(Qt::DownArrow));
            // A dialog's answers, asked for by name: the look's check and cross in its text
            // colour, not the platform's green tick and red cross.
            case SP_DialogOkButton:
            case SP_DialogApplyButton:
            case SP_DialogYesButton:
            case SP_DialogSaveButton:
                return lookIcon(IconKind::Check, &shell::ThemeLook::textPrimary, 16);
            case SP_DialogCancelButton:
            case SP_DialogNoButton:
            case SP_DialogCloseButton:
            case SP_DialogDiscardButton:
                return lookIcon(IconKind::Close, &shell::ThemeLook::textPrimary, 16);
            default:
                return QProxyStyle::standardIcon(icon, option, widget);
        }
    }

    // Check boxes drawn from the look's palette: the platform's own box vanished against the
    // looks' surfaces (no border one could see, in the light and the dark look alike).
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // A button's one focus mark is the window's focus ring (or the look's own focus border
        // of a button with a role): the platform's focus frame inside a plain button (a dialog's
        // answers, a button styled by a sheet of its own) made it show its focus twice.
        if (element == PE_FrameFocusRect &&
            qobject_cast<const QAbstractButton*>(widget) != nullptr) {
            return;
        }
        if (element == PE_IndicatorRadioButton && option != nullptr) {
            drawRadio(option, painter);
            return;
        }
        if (element != PE_IndicatorCheckBox || option == nullptr) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // From the look itself: a style sheet hands the style a palette of its own making.
        const shell::ThemeData& data = current();
        const bool enabled = (option->state & State_Enabled) != 0;
        const bool on = (option->state & State_On) != 0;
        const bool partly = (option->state & State_NoChange) != 0;
        QColor edge = toQColor(on || partly ? data.look.accent : data.look.textPrimary);
        if (!enabled) edge.setAlphaF(0.38);
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge, 2));
        painter->setBrush(on || partly ? QBrush(edge) : QBrush(toQColor(data.look.surfaceHigh)));
        painter->drawRoundedRect(box, 3, 3);
        if (on || partly) {
            QPen mark(toQColor(data.scheme.onPrimary), 2, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin);
            painter->setPen(mark);
            painter->setBrush(Qt::NoBrush);
            const double w = box.width();
            const double h = box.height();
            const QPointF o = box.topLeft();
            if (partly && !on) {
                painter->drawLine(o + QPointF(w * 0.25, h * 0.5), o + QPointF(w * 0.75, h * 0.5));
            } else {
                const QPointF tick[] = {o + QPointF(w * 0.22, h * 0.52),
                                        o + QPointF(w * 0.42, h * 0.72),
                                        o + QPointF(w * 0.78, h * 0.3)};
                painter->drawPolyline(tick, 3);
            }
        }
        painter->restore();
    }

private:
    FieldArrows* m_fieldArrows;  // owned by the style
};

}  // namespace

namespace {

// A calendar's day names and weekend days in the look's text colours: the toolkit draws the
// weekend in pure red, below readable contrast on every look's surface.
void paintCalendar(QCalendarWidget& calendar) {
    const shell::ThemeLook& look = current().look;
    QTextCharFormat days;
    days.setForeground(toQColor(look.textPrimary));
    for (const Qt::DayOfWeek day : {Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday,
                                    Qt::Friday, Qt::Saturday, Qt::Sunday}) {
        calendar.setWeekdayTextFormat(day, days);
    }
    QTextCharFormat header;
    header.setForeground(toQColor(look.textSecondary));
    calendar.setHeaderTextFormat(header);
}

// Gives the look to every dialog that opens without it: a dialog is a window of its own, and
// one that never had the look applied (the toolkit's file dialog, a dialog built over a plain
// widget) drew the platform's bare fields and buttons over the looks' colours.
class DialogLook : public QObject {
public:
    explicit DialogLook(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* calendar = qobject_cast<QCalendarWidget*>(watched)) paintCalendar(*calendar);
            return false;
        }
        // Before the dialog's first layout, so its texts are measured in the look's fonts.
        if (event->type() != QEvent::Polish) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        // A dialog with a style sheet of its own made its look itself.
        if (dialog == nullptr || !dialog->isWindow() || lookNotifier().follows(dialog) ||
            !dialog->styleSheet().isEmpty()) {
            return false;
        }
        applyThemeData(*dialog, current());
        return false;
    }
};

// Keeps each menu and drop-down list (each popup window) inside the window it opened over. The
// toolkit keeps a popup on the screen only: on a desktop, the menu of a button near the window's
// edge opened past that edge, over other programs and away from what opened it. A popup larger
// than its window keeps its place along that side.
class PopupPlacement : public QObject {
public:
    explicit PopupPlacement(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* popup = qobject_cast<QWidget*>(watched);
        if (popup == nullptr || !popup->isWindow() || popup->windowType() != Qt::Popup ||
            popup->parentWidget() == nullptr) {
            return false;
        }
        // A menu opened from a menu or from a dialog stays inside the application's window
        // beneath them.
        const QWidget* host = popup->parentWidget()->window();
        while (host != nullptr &&
               (host->windowType() == Qt::Popup || qobject_cast<const QDialog*>(host) != nullptr) &&
               host->parentWidget() != nullptr) {
            host = host->parentWidget()->window();
        }
        if (host == nullptr || host == popup || !host->isVisible()) return false;
        const QRect room = host->geometry();
        QRect placed = popup->geometry();
        if (placed.width() <= room.width()) {
            if (placed.right() > room.right()) placed.moveRight(room.right());
            if (placed.left() < room.left()) placed.moveLeft(room.left());
        }
        if (placed.height() <= room.height()) {
            if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
            if (placed.top() < room.top()) placed.moveTop(room.top());
        }
        if (placed != popup->geometry()) popup->setGeometry(placed);
        return false;
    }
};

}  // namespace

void useLookStyle() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || dynamic_cast<LookStyle*>(QApplication::style()) != nullptr) return;
    // Made from the current style's name: the application deletes the style it replaces.
    QApplication::setStyle(new LookStyle(QApplication::style()->name()));
    app->installEventFilter(new DialogLook(app));
    app->installEventFilter(new PopupPlacement(app));
}

void applyThemeData(QWidget& top, const shell::ThemeData& data) {
    // Style sheets stop the toolkit's palette propagation unless told otherwise: without this,
    // every widget under the style sheet kept the platform's palette (light backgrounds, black
    // text, white fields in the dark look) and a widget given a palette of its own kept the look
    // it was made in.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
    useLookStyle();
    if (data == current()) useApplicationPalette(data);
    lookNotifier().follow(&top);
    top.setPalette(paletteFor(data));
    top.setFont(fontFor(data.text.style(shell::TextRole::BodyMedium)));
    top.setStyleSheet(styleSheetFor(data));
    applyTextStyle(&top, data);
    for (QWidget* child : top.findChildren<QWidget*>()) applyTextStyle(child, data);
    FocusRing::installOn(top);
}

}  // namespace tambrel::widgets
