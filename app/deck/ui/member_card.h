#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "fronts/ui/card_front_status_row.h"
#include "graph/member.h"
#include "graph/system_kind.h"
#include "shell/color.h"
#include "systems/system_registry_entry.h"

class QGraphicsDropShadowEffect;
class QGraphicsOpacityEffect;
class QTimer;
class QVariantAnimation;

namespace tambrel::shell {
struct ThemeLook;
}

namespace tambrel::deck::ui {

class CardFace;
class CardMaskEffect;

// ---- Decisions ------------------------------------------------------------------------------

// The state a host shows a card in.
struct CardFlags {
    bool fronting = false;
    bool archived = false;
    bool highlighted = false;  // the focused or selected card of its host
    bool staged = false;       // a front change waits for confirmation
};

// Only the tall sizes (square, portrait, portraitLarge) apply a member's mask.
[[nodiscard]] bool isMaskedCard(graph::CardMask mask, CardSize size);
// The member colour at saturation 0.9 and lightness 0.7: the colour of shiny cards.
[[nodiscard]] QColor cardShineColor(shell::Argb memberColor);
// 999 for chibi (a pill or circle), 12 for every other size.
[[nodiscard]] double cardCornerRadius(CardSize size);
// Width over height; none for list and editor, which take the height of their content.
[[nodiscard]] std::optional<double> cardAspectRatio(CardSize size);

struct CardGlow {
    QColor color;
    double blur = 0;
    double spread = 0;
    bool operator==(const CardGlow&) const = default;
};
struct CardBorder {
    QColor color;
    double width = 0;
    bool operator==(const CardBorder&) const = default;
};
// The card's box: its fill, corners, glow and border. Highlighted beats staged, staged beats
// fronting, for both glow and border; a masked card has no fill, glow or border at all (the
// shape is the card) and a chibi card no border.
struct CardDecoration {
    std::optional<QColor> background;
    double radius = 12;
    std::optional<CardGlow> glow;
    std::optional<CardBorder> border;
    bool operator==(const CardDecoration&) const = default;
};
[[nodiscard]] CardDecoration memberCardDecoration(const graph::Member& member, CardSize size,
                                                  const CardFlags& flags,
                                                  const shell::ThemeLook& look);

// The box at t (0 .. 1) of the way from `a` to `b`, colours and sizes blended; a part only one
// side has fades in or out. t = 1 gives `b` itself.
[[nodiscard]] CardDecoration lerpCardDecoration(const CardDecoration& a, const CardDecoration& b,
                                                double t);
inline constexpr int kDecorationChangeMs = 150;

// What assistive technology reads after the name: the pronouns, "fronting", "staged",
// "archived" and "tags: " with the tags' labels, those that apply, joined by ", ".
[[nodiscard]] QString memberCardStatusText(const CardFlags& flags, const graph::Member& member,
                                           const std::vector<graph::TagRecord>& tags);

// What assistive technology says a tap on a deck card does: "Opens details", after the fronting
// verb (lower case) for a member who fronts ("fronting. Opens details").
[[nodiscard]] QString memberCardOpenHint(bool fronting, const std::string& frontingVerbLower);

// Whether the registry holds a system other than the active one (every entry counts when none
// is active): cloning a card needs somewhere to go.
[[nodiscard]] bool hasOtherLoadedSystems(const std::vector<systems::SystemRegistryEntry>& entries,
                                         const std::optional<willow::WillowAddress>& active);

// The catalogues of generated characters: which generated system kind a member based on a
// catalogued character comes from. The generated-systems room installs the real catalogues;
// the default knows none, so no card shows a kind badge.
class GeneratedCardCatalogue {
public:
    virtual ~GeneratedCardCatalogue() = default;
    // The game-character catalogue is asked first, then the singer catalogue.
    [[nodiscard]] virtual std::optional<graph::SystemKind> generatedKindOf(
        std::string_view base) const;
};
extern const state::Provider<std::shared_ptr<const GeneratedCardCatalogue>>
    generatedCardCatalogueProvider;
// The generated kind a card shows a badge for: none without a base or a catalogue hit.
[[nodiscard]] std::optional<graph::SystemKind> generatedKindBadge(
    const graph::Member& member, const GeneratedCardCatalogue& catalogue);

// ---- The view -------------------------------------------------------------------------------

// What a host gives a card besides the member and its size. Everything is optional.
struct MemberCardOptions {
    std::vector<graph::TagRecord> tags{};
    CardFlags flags{};
    std::function<void()> onOpen{};
    std::function<void()> onToggleFront{};
    std::function<void()> onMoreActions{};
    bool allowClone = false;
    // Accessibility action label to action, offered after the card's own.
    std::vector<std::pair<QString, std::function<void()>>> extraActions{};
    // Extra distance of the kind badge from the right edge: 26 for hosts with their own button in
    // the top right corner, else 0.
    double badgeInset = 0;
    // The viewed system's limit on tags shown per card.
    int tagDisplayLimit = 1;
    // The card reads `tags` and `tagDisplayLimit` itself, through the container above it once
    // shown, and follows them (the deck's cards); what the host gives for them is replaced.
    bool followTags = false;
    // The deck's status row at the top of the tall cards (square and portrait sizes): whether
    // the member fronts, its staged change and when it last fronted.
    std::optional<fronts::ui::CardFrontStatus> frontStatus{};
    // What assistive technology says a tap does (memberCardOpenHint); empty: nothing.
    QString openHint{};
};

// The one view of a member as a card, wherever cards appear: the face for its size, the box for
// the member's state (fronting, staged, highlighted, archived, shiny) or its mask, and the small
// badges; taps become the host's callbacks (tap opens, double tap toggles front, long press
// offers more actions), and the same are offered to assistive technology.
//
//   auto* card = new MemberCardView(member, CardSize::Portrait, {.flags = {.fronting = true}});
//
// The card keeps no data of its own: a host shows a changed member or state by calling
// setMember or setOptions (or building a new card). It reads the kind catalogue and the mask
// pictures through the container above it, when there is one. UI thread only.
class MemberCardView : public QWidget {
    Q_OBJECT
public:
    MemberCardView(graph::Member member, CardSize size, MemberCardOptions options = {},
                   QWidget* parent = nullptr);
    // A card of the viewed system's member with that id: it reads the member through the
    // container above it once shown and follows its changes. It builds its face when first shown,
    // from the member read by then (a plain card while the member loads, and while no such member
    // exists); until then face() is null.
    MemberCardView(std::string memberId, CardSize size, MemberCardOptions options = {},
                   QWidget* parent = nullptr);
    ~MemberCardView() override;

    void setMember(graph::Member member);
    void setOptions(MemberCardOptions options);
    // Marks the card as the chosen one of its host (the keyboard's card on the deck).
    void setHighlighted(bool highlighted);
    [[nodiscard]] bool highlighted() const { return m_options.flags.highlighted; }

    [[nodiscard]] const graph::Member& member() const { return m_member; }
    [[nodiscard]] CardSize cardSize() const { return m_size; }
    [[nodiscard]] const MemberCardOptions& options() const { return m_options; }
    [[nodiscard]] bool isMasked() const;
    // The box for the current state, and the one drawn now (on its way there over 150 ms after a
    // change while shown, unless animations are off).
    [[nodiscard]] CardDecoration decoration() const;
    [[nodiscard]] const CardDecoration& shownDecoration() const { return m_shown; }
    [[nodiscard]] bool isDecorationMoving() const;
    [[nodiscard]] CardFace* face() const { return m_face; }
    [[nodiscard]] QWidget* shineMarker() const { return m_shine; }
    [[nodiscard]] QWidget* kindBadge() const { return m_kindBadge; }
    // The deck's status row; null when the host gave none or the size has no room for it.
    [[nodiscard]] fronts::ui::CardFrontStatusRow* frontStatusRow() const { return m_statusRow; }
    // The clip of the badges: a custom mask's picture cuts them too (null for other masks).
    [[nodiscard]] const CardMaskEffect* badgeClip() const { return m_badgeClip; }
    // The opacity the card is drawn at (0.45 when archived).
    [[nodiscard]] double drawnOpacity() const;
    // The path the highlight draws: the mask outline of a masked card, else the rounded frame;
    // none when not highlighted.
    enum class HighlightKind { None, Frame, MaskOutline, CustomMaskFill };
    [[nodiscard]] HighlightKind highlightKind() const;
    // Whether a long press does anything: more actions given, or cloning possible.
    [[nodiscard]] bool offersLongPress() const;
    // The labels of the custom accessibility actions, in order.
    [[nodiscard]] QStringList accessibilityActionLabels() const;
    // Runs the custom accessibility action with that label; false when there is none.
    bool triggerAccessibilityAction(const QString& label);

    // The gestures, as the pointer recogniser and assistive technology run them.
    void tap();
    void doubleTap();
    void longPress();
    // A single tap waiting out the double-tap interval.
    [[nodiscard]] bool isTapPending() const;
    // Where the menu of the long press being handled opens, in global coordinates: the press
    // point of a pointer's long press; none for one that assistive technology ran.
    [[nodiscard]] std::optional<QPoint> menuPoint() const { return m_menuPoint; }

    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

    // Whether a card made from an id has found its member.
    [[nodiscard]] bool isMemberResolved() const { return m_resolved; }

    // Builds the face now, as the first show would, for a host that shows the card only once it
    // is whole. Does nothing while no container is above the card: its first show builds it then.
    void prepareFace();

signals:
    // A card made from an id read its member (again).
    void memberResolved();
    // The long press or the accessibility action opened the clone sheet.
    void cloneSheetOpened(QWidget* sheet);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    MemberCardView(graph::Member member, CardSize size, MemberCardOptions options, QWidget* parent,
                   bool followsId);
    void rebuild();
    void applyDecoration();
    void applyShownDecoration();
    void layoutParts();
    void bindOnce();
    // Reads the member's tags and the tag limit, and follows them (options.followTags).
    void followTags();
    void applyMaskPicture();
    [[nodiscard]] bool cloningPossible() const;
    void openClone();

    graph::Member m_member;
    std::optional<QPoint> m_pressPoint;
    std::optional<QPoint> m_menuPoint;
    CardSize m_size;
    MemberCardOptions m_options;
    QWidget* m_box = nullptr;      // fill, glow, clip
    QWidget* m_content = nullptr;  // face and badges; the face cuts itself to the corners
    CardFace* m_face = nullptr;
    QWidget* m_shine = nullptr;
    QWidget* m_kindBadge = nullptr;
    fronts::ui::CardFrontStatusRow* m_statusRow = nullptr;
    QWidget* m_badges = nullptr;
    CardMaskEffect* m_badgeClip = nullptr;
    QWidget* m_chrome = nullptr;  // border and highlight, over the content
    QGraphicsDropShadowEffect* m_glow = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
    QVariantAnimation* m_decorationMove = nullptr;
    CardDecoration m_from;
    CardDecoration m_to;
    CardDecoration m_shown;
    bool m_hasShown = false;
    QTimer* m_tapTimer = nullptr;
    QTimer* m_pressTimer = nullptr;
    bool m_longPressed = false;
    bool m_doubleTapped = false;
    bool m_bound = false;
    state::Container* m_container = nullptr;
    std::optional<std::string> m_maskKey;
    std::vector<state::Subscription> m_subscriptions;
    bool m_followsId = false;
    bool m_resolved = true;
    std::vector<state::Subscription> m_memberSubscription;
    std::vector<state::Subscription> m_tagSubscriptions;
};

}  // namespace tambrel::deck::ui
