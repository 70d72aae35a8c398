/*
 * Builds the card through which a user links a Tallowquill instance, matches members to alters and
 * pushes front changes, together with the dialog that hosts it. Free functions near the top turn
 * results and mappings into CardLine and MappingView values without touching widgets; the card's
 * build methods lay those out. The card keeps a few flags of its own (busy, matching, signing in,
 * message, last report, mapping expanded) and reads the rest from providers in the container. A
 * change in a bound provider or a stateChanged signal runs rebuild(), which throws the body away
 * and builds it anew. Sign-in, unlink and sweep run as detached coroutines that set the flags,
 * wait, then write back only if the card still exists.
 */
#include "companion_bot/ui/tallowquill_instance_card.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_card_actions.h"
#include "companion_bot/tallowquill_error_text.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "companion_bot/tallowquill_oauth.h"
#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/tallowquill_status.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "graph/json_value.h"
#include "online/integration_secrets.h"
#include "online/ui/sync_status_sheet.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/tallowquill_member_push.h"
#include "shell/friendly_error.h"
#include "systems/system_session.h"
#include "widgets/copy_text_button.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/small_spinner.h"
#include "widgets/switch_toggle.h"
#include "widgets/tag_count_strip.h"

namespace tambrel::companion_bot::ui {

namespace {

QString labelOf(TallowquillInstanceId instance) { return toQString(instanceLabel(instance)); }

// An empty display name counts as none: with displayName "" and name "Ash" this gives "Ash", so a
// row or a push line is not left with a blank where the display name was cleared.
QString shownName(const Member& m) {
    return toQString(m.displayName && !m.displayName->empty() ? *m.displayName : m.name);
}

// Only exactly 1 takes the singular; 0 would take the plural, though the callers here skip a count
// of zero before they get this far.
QString plural(size_t n, const QString& one, const QString& many) { return n == 1 ? one : many; }

template <typename T>
std::optional<T> loadedValue(state::Container& container, const T& fallback,
                             const state::AsyncValue<T>& value) {
    (void)container;
    (void)fallback;
    if (!value.hasData()) return std::nullopt;
    return value.value();
}

widgets::TextColorRole roleOf(CardTone tone) {
    // There is no default label, so a compiler that checks enum switches can point out a tone
    // added later without a case. The return after the switch covers a value outside the
    // enumerators.
    switch (tone) {
        case CardTone::normal:
            return widgets::TextColorRole::Primary;
        case CardTone::muted:
            return widgets::TextColorRole::Secondary;
        case CardTone::warning:
            return widgets::TextColorRole::Warning;
        case CardTone::error:
            return widgets::TextColorRole::Danger;
    }
    return widgets::TextColorRole::Primary;
}

// The one maker of text on the card: it ties the tone to a theme colour role through roleOf(), so
// a CardLine's tone decides the look wherever the line ends up. The caller places the label in a
// layout; the parent owns it.
QLabel* line(const QString& text, QWidget* parent, CardTone tone = CardTone::normal,
             shell::TextRole style = shell::TextRole::BodySmall) {
    auto* label = new QLabel(text, parent);
    // Sentences here are long and translated, so they must be able to break over several lines.
    // Callers that want a single line switch this off again.
    label->setWordWrap(true);
    widgets::setTextRole(label, roleOf(tone));
    widgets::setTextStyle(label, style);
    return label;
}

// A line's mark, in the colour of its tone.
QLabel* markOf(widgets::IconKind icon, CardTone tone, QWidget* parent) {
    auto* mark = new QLabel(parent);
    mark->setObjectName(QStringLiteral("cardLineMark"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The order matches roleOf() except for normal: its text takes the primary text colour, while
    // its mark takes the accent, so a plain success line still has a coloured icon.
    const shell::Argb color = tone == CardTone::error     ? look.danger
                              : tone == CardTone::warning ? look.warning
                              : tone == CardTone::muted   ? look.textSecondary
                                                          : look.accent;
    mark->setPixmap(widgets::iconPixmap(icon, widgets::toQColor(color), 18));
    return mark;
}

// An icon beside a line of text.
QWidget* iconLine(widgets::IconKind icon, const CardLine& text, QWidget* parent,
                  const QString& name = {}) {
    auto* row = new QWidget(parent);
    // The object name is optional because most rows are told apart by their parent; only a row
    // that is looked up on its own, such as the last push, gets one.
    if (!name.isEmpty()) row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Mark and text are both pinned to the top, so when the text wraps to three lines the icon
    // stays beside the first one instead of drifting to the middle.
    layout->addWidget(markOf(icon, text.tone, row), 0, Qt::AlignTop);
    auto* label = line(text.text, row, text.tone);
    label->setObjectName(QStringLiteral("cardLineText"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

// A notice: a framed panel holding a muted icon and a text.
QWidget* notice(widgets::IconKind icon, const QString& text, QWidget* parent, const QString& name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // The surface role gives the panel its card background from the theme. The frame belongs to
    // the parent passed in, so clearing the body in rebuild() disposes of the icon line inside it
    // too.
    widgets::setSurfaceRole(panel, widgets::SurfaceRole::Card);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(iconLine(icon, CardLine{CardTone::muted, text}, panel));
    return panel;
}

// Shared look of the card's labelled buttons. It neither connects nor disables anything: each
// caller sets the enabled state from cardEnabled() where one applies and connects the click
// itself.
QPushButton* button(const QString& text, widgets::IconKind icon, widgets::ButtonRole role,
                    QWidget* parent, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setIcon(widgets::icon(icon, widgets::toQColor(widgets::currentThemeLook().accent), 18));
    b->setMinimumHeight(40);
    widgets::setButtonRole(b, role);
    return b;
}

// Rethrows the stored exception to sort it by type: an API exception gets the Tallowquill wording
// for this instance, and anything else the general friendly sentence. A result that failed without
// a stored exception has to be caught first, since rethrowing a null exception_ptr is undefined.
QString lastPushError(const AiApPushResult& result, TallowquillInstanceId instance) {
    if (!result.error) return QObject::tr("The push failed.");
    try {
        std::rethrow_exception(result.error);
    } catch (const pluralkit::TallowquillApiException& e) {
        return tallowquillErrorSentence(e, instance);
    } catch (...) {
        // Inside the handler current_exception() is the one just rethrown, so the helper sees the
        // original error and not a copy wrapped in another type.
        return toQString(shell::friendlyErrorSentence(std::current_exception(), "push your front"));
    }
}

// Three ways of hearing the same thing: either of two error codes, or a bare 401 whatever its
// code. runSweep() uses it to tell the user to connect the account again instead of showing the
// ordinary error sentence.
bool signInRejected(const pluralkit::TallowquillApiException& e) {
    return e.code() == "no-access-token" || e.code() == "invalid-token" || e.status() == 401;
}

}  // namespace

// ---- Texts -----------------------------------------------------------------------------------

std::vector<CardLine> sweepReportLines(const TallowquillLinkSweepReport& report,
                                       TallowquillInstanceId instance) {
    const QString label = labelOf(instance);
    // A refused listing is reported alone, before any count is looked at, because without the
    // alter list there was nothing to match against. The line carries no icon;
    // buildMembersSection() puts a lock before it.
    if (report.listingRefused) {
        return {{CardTone::muted, QObject::tr("%1 would not list your alters — re-link it and "
                                              "approve every permission it asks for.")
                                      .arg(label)}};
    }
    std::vector<CardLine> out;
    using S = TallowquillLinkStatus;
    // The condition both fetches the count and skips zero, so a status nobody had leaves no line.
    // With 3 linked and 1 created the report reads "3 members were matched to an existing alter."
    // and then "1 new alter created on" the instance.
    if (const size_t n = report.countOf(S::linked)) {
        out.push_back({CardTone::normal,
                       QString::number(n) + QLatin1Char(' ') +
                           plural(n, QObject::tr("member was"), QObject::tr("members were")) +
                           QObject::tr(" matched to an existing alter."),
                       widgets::IconKind::Link});
    }
    if (const size_t n = report.countOf(S::created)) {
        out.push_back({CardTone::normal,
                       QString::number(n) + QObject::tr(" new ") +
                           plural(n, QObject::tr("alter"), QObject::tr("alters")) +
                           QObject::tr(" created on ") + label + QStringLiteral("."),
                       widgets::IconKind::AddCircle});
    }
    if (const size_t n = report.countOf(S::ambiguous)) {
        out.push_back({CardTone::error,
                       QString::number(n) +
                           QObject::tr(" could not be matched because more than one alter answers "
                                       "to the name. Set an alter ID on those cards."),
                       widgets::IconKind::ErrorOutline});
    }
    if (const size_t n = report.countOf(S::unusableName)) {
        out.push_back({CardTone::error,
                       QString::number(n) + QLatin1Char(' ') +
                           plural(n, QObject::tr("name is"), QObject::tr("names are")) +
                           QObject::tr(" only spaces, @, \\ or / \u2014 ") + label +
                           QObject::tr(" needs another character to make a username."),
                       widgets::IconKind::ErrorOutline});
    }
    if (const size_t n = report.countOf(S::failed)) {
        out.push_back({CardTone::error,
                       QString::number(n) + QObject::tr(" failed. ") + label +
                           QObject::tr(" may have refused, or the network did."),
                       widgets::IconKind::ErrorOutline});
    }
    // Counted apart from the link statuses because it concerns the later write of a member's
    // details. A member can be linked and still have a failed write, so 5 linked with 1 write not
    // kept gives two lines: 5 matched, and 1 that could not be updated.
    size_t notUpdated = 0;
    for (const TallowquillLinkResult& r : report.results) {
        // No write result means that no write is recorded for this member, which is different from
        // a write that went wrong.
        if (!r.writeResult) continue;
        using W = pluralkit::AlterWriteStatus;
        switch (r.writeResult->status) {
            case W::missing:
            case W::notPermitted:
            case W::invalidLocalValue:
            case W::notKept:
            case W::failed:
                ++notUpdated;
                break;
            // Whatever status is not named above is taken as no trouble. A new status that means a
            // lost write has to be added to the list, or the report will pass over it in silence.
            default:
                break;
        }
    }
    if (notUpdated > 0) {
        out.push_back({CardTone::warning,
                       QString::number(notUpdated) + QLatin1Char(' ') +
                           plural(notUpdated, QObject::tr("alter"), QObject::tr("alters")) +
                           QObject::tr(" could not be updated. Open those members to see why."),
                       widgets::IconKind::Warning});
    }
    // Reached only when no count above was positive and no write went wrong, so the user gets an
    // answer even from a sweep that had nothing to say.
    if (out.empty()) {
        out.push_back({CardTone::normal,
                       QObject::tr("Nothing to change \u2014 every member already had its alter."),
                       widgets::IconKind::CheckCircleFilled});
    }
    return out;
}

namespace {

// The mark before the last push's line: what became of the push, at a glance.
widgets::IconKind lastPushIcon(AiApPushStatus status) {
    // Kept separate from lastPushLine(), which gives the wording and the tone. buildPushBlock()
    // joins the two, so an unmapped push shows the help icon in the error colour and an unchanged
    // one a muted check.
    switch (status) {
        case AiApPushStatus::pushed:
        case AiApPushStatus::unchanged:
            return widgets::IconKind::CheckCircleFilled;
        case AiApPushStatus::noFronter:
            return widgets::IconKind::Pause;
        case AiApPushStatus::unmapped:
            return widgets::IconKind::Help;
        case AiApPushStatus::failed:
            return widgets::IconKind::ErrorOutline;
    }
    return widgets::IconKind::ErrorOutline;
}

}  // namespace

CardLine lastPushLine(const AiApPushResult& result, TallowquillInstanceId instance) {
    const QString label = labelOf(instance);
    // Empty when the result names no member or the member has a blank name; the cases below that
    // print it put a general phrase in its place.
    const QString who = result.member ? shownName(*result.member) : QString();
    switch (result.status) {
        case AiApPushStatus::pushed: {
            const QString name = who.isEmpty() ? QObject::tr("a member") : who;
            // With a count of 0 or 1 the line is just "Pushed Ash."; with 3 it becomes "Pushed Ash
            // (3 fronting, first one sent).", since one alter at a time is the target and the user
            // should know which of the fronters went out.
            if (result.count <= 1) return {CardTone::normal, QObject::tr("Pushed ") + name + "."};
            return {CardTone::normal, QObject::tr("Pushed ") + name + QStringLiteral(" (") +
                                          QString::number(result.count) +
                                          QObject::tr(" fronting, first one sent).")};
        }
        case AiApPushStatus::noFronter:
            // Muted rather than an error: nothing failed, but the alter pushed before stays in
            // force, and the text has to say so or an empty front would seem to have been passed
            // on.
            return {CardTone::muted,
                    QObject::tr("Nobody fronting, so the previous alter is still the target. ") +
                        label + QObject::tr(" has no way to be told \u201cno one\u201d.")};
        case AiApPushStatus::unmapped:
            return {CardTone::error,
                    QObject::tr("No ") + label + QObject::tr(" alter matches ") +
                        (who.isEmpty() ? QObject::tr("that member") : who) +
                        QObject::tr(". Give them the same name on both sides, or set the alter ID "
                                    "on their card.")};
        case AiApPushStatus::unchanged:
            return {CardTone::muted, QObject::tr("Already up to date.")};
        case AiApPushStatus::failed:
            return {CardTone::error, lastPushError(result, instance)};
    }
    return {CardTone::error, QObject::tr("The push failed.")};
}

// The icon tells how a mapping came about, or why there is none. Its colour is chosen apart from
// it, in buildMappingSection().
widgets::IconKind mappingRowIcon(AiApMappingKind kind) {
    switch (kind) {
        case AiApMappingKind::manual:
            return widgets::IconKind::Edit;
        case AiApMappingKind::botLink:
            return widgets::IconKind::Link;
        case AiApMappingKind::nameMatch:
            return widgets::IconKind::Letters;
        case AiApMappingKind::unmapped:
            return widgets::IconKind::Help;
        case AiApMappingKind::ambiguous:
            return widgets::IconKind::ErrorOutline;
    }
    return widgets::IconKind::Help;
}

QString mappingRowStatus(const AiApMapping& m, TallowquillInstanceId instance) {
    // Falls back from the alter's name to its ID and then to nothing. A mapping set by hand with
    // ID "abc" and no name therefore reads "Set by hand → abc".
    const QString alter = toQString(m.alterName.value_or(m.alterId.value_or("")));
    switch (m.kind) {
        case AiApMappingKind::manual:
            return QObject::tr("Set by hand \u2192 ") + alter;
        case AiApMappingKind::botLink:
            // Here a missing name is not replaced by the ID: the arrow and the name are both
            // dropped, leaving "Linked by" and the instance label.
            return QObject::tr("Linked by ") + labelOf(instance) +
                   (m.alterName ? QStringLiteral(" \u2192 ") + toQString(*m.alterName) : QString());
        case AiApMappingKind::nameMatch:
            return QObject::tr("Matched by name \u2192 ") + alter;
        case AiApMappingKind::unmapped:
            return QObject::tr("No matching alter");
        case AiApMappingKind::ambiguous:
            return QObject::tr("Several alters share this name - set an ID on their card");
    }
    return {};
}

// Pure: it decides which rows, head line, toggle and leftover note to show, and
// buildMappingSection() only draws them. The expanded flag is the caller's, so the same mappings
// can be laid out either way.
MappingView mappingView(const std::vector<AiApMapping>& mappings, bool expanded,
                        TallowquillInstanceId instance) {
    constexpr size_t kCollapsed = 3;
    // Caps the expanded list too, because each row becomes several widgets that are built again on
    // every rebuild.
    constexpr size_t kMost = 200;
    const QString label = labelOf(instance);
    MappingView view;
    if (mappings.empty()) {
        view.head = {CardTone::muted, QObject::tr("Nothing to map yet.")};
        return view;
    }
    std::vector<AiApMapping> unresolved;
    std::vector<AiApMapping> resolved;
    // A non-empty alter ID alone decides this, whatever the kind says: an ID that is present but
    // empty still counts as unresolved. Both lists keep the incoming order.
    for (const AiApMapping& m : mappings) {
        (m.alterId && !m.alterId->empty() ? resolved : unresolved).push_back(m);
    }
    const size_t total = mappings.size();
    // The head line has to be settled before the lists are joined below, since joining moves the
    // unresolved list away and its size is needed here.
    if (unresolved.empty()) {
        view.head = {CardTone::normal, QObject::tr("All members matched or resolved."),
                     widgets::IconKind::CheckCircleFilled};
    } else if (resolved.empty()) {
        view.head = {CardTone::error,
                     QObject::tr("None of your members matched a ") + label +
                         QObject::tr(" alter. If you do have alters over there, ") + label +
                         QObject::tr(" may not be returning them yet \u2014 set an alter ID on a "
                                     "member\u2019s card to map them by hand.")};
    } else {
        // With 5 mappings of which 2 have no alter this reads "2 of 5 can't be pushed yet, listed
        // first."; the rows keep that promise through the join that follows.
        view.head = {CardTone::muted, QString::number(unresolved.size()) + QObject::tr(" of ") +
                                          QString::number(total) +
                                          QObject::tr(" can\u2019t be pushed yet, listed first.")};
    }
    // Unresolved rows come first so that both the cut to three and the cut to 200 drop resolved
    // rows before those that need attention. The two lists together hold exactly total entries,
    // which keeps the range taken below within bounds.
    std::vector<AiApMapping> ordered = std::move(unresolved);
    ordered.insert(ordered.end(), resolved.begin(), resolved.end());
    // Collapsed, 5 mappings show 3 rows and 2 show both. Expanded, 250 show 200, which leaves 50
    // for the note below.
    const size_t shown =
        expanded ? std::min(total, kMost) : (total > kCollapsed ? kCollapsed : total);
    view.rows.assign(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(shown));
    if (expanded && shown < total) {
        view.leftOut =
            QString::number(total - shown) +
            QObject::tr(" more not shown. Anything that needs attention is listed first.");
    }
    // Up to three mappings fit without folding, so no toggle is offered. With 5 collapsed it says
    // "Show 2 more"; expanded it says "Show fewer", even when the cap has left some rows out.
    if (total > kCollapsed) {
        view.toggle =
            expanded ? QObject::tr("Show fewer")
                     : QObject::tr("Show ") + QString::number(total - shown) + QObject::tr(" more");
    }
    return view;
}

// The one table of what may be pressed when. Busy (sign-in or unlink) closes everything; a running
// sweep closes only the two buttons that would start another sweep. With busy false and matching
// true, matchByName and bringAcross are off and the rest stay on. The actions check the flags
// again themselves.
CardEnabled cardEnabled(CardState s) {
    CardEnabled e;
    e.link = !s.busy;
    e.unlink = !s.busy;
    e.matchByName = !s.busy && !s.matching;
    e.bringAcross = !s.busy && !s.matching;
    e.rescan = !s.busy;
    e.pushSwitch = !s.busy;
    e.backendChoice = !s.busy;
    return e;
}

// ---- The card --------------------------------------------------------------------------------

TallowquillInstanceCard::TallowquillInstanceCard(state::Container& container,
                                                 TallowquillInstanceId instance, QWidget* parent)
    : QWidget(parent), m_container(container), m_instance(instance) {
    setObjectName(QStringLiteral("tallowquillInstanceCard"));
    setAccessibleName(labelOf(instance));
    // The question asked before a bring-across. It gets the owner window, the member count and the
    // instance label, and returns true only for an explicit yes; bringAcrossFromPluralKit() treats
    // an unset function as a no.
    m_confirm = [](QWidget* owner, int count, const QString& label) {
        QMessageBox box(owner);
        box.setWindowTitle(QObject::tr("Bring ") + QString::number(count) + QObject::tr(" into ") +
                           label + QStringLiteral("?"));
        box.setText(
            QObject::tr("For each of your ") + QString::number(count) +
            QObject::tr(" PluralKit members, Tambrel will use the ") + label +
            QObject::tr(" alter of the same name, or create one if there is none, and then write "
                        "that member\u2019s name, pronouns, description, color, avatar and proxy "
                        "tags onto it.\n\nAnything already on those alters that Tambrel also "
                        "holds is replaced. Nothing comes back the other way, and nothing is sent "
                        "to PluralKit."));
        // The reject role also makes this the button that Escape or closing the box stands for, so
        // the comparison below gives false for each way out other than the accept button.
        box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
        QPushButton* go =
            box.addButton(QObject::tr("Bring ") + QString::number(count) + QObject::tr(" across"),
                          QMessageBox::AcceptRole);
        // Blocks in an event loop of its own until answered, and other events go on being handled
        // meanwhile. State checked before the question may have changed by the time it returns, so
        // runSweep() tests the flags once more.
        box.exec();
        return box.clickedButton() == go;
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget(this);
    // The layout installs itself on m_body, so no pointer is kept. rebuild() gets it back through
    // layout() and casts it, which means m_body must keep a QVBoxLayout for the card's whole life.
    new QVBoxLayout(m_body);
    column->addWidget(m_body);
    // Takes up spare height below the body, so a short card stays at the top. It sits in the outer
    // column, which rebuild() does not clear.
    column->addStretch(1);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    const std::string integration = tallowquillInstanceFor(instance).integrationName();
    // These are the providers whose values the body is drawn from. rebuild() reads them with plain
    // read() calls, so a value that can change while the card is open needs its provider in this
    // list, or the card goes on showing the old one until something else rebuilds it.
    binding->rebuildOn(
        [this] { rebuild(); }, tallowQuillAvailabilityProvider(instance),
        tallowQuillLinkedProvider(instance), tallowQuillAiApScopeProvider(instance),
        tallowQuillAiApEnabledProvider(instance), tallowQuillAccountProvider(instance),
        tallowQuillAltersWriteScopeProvider(instance), tallowQuillLastPushProvider,
        online::integrationNeedsReconnectProvider(integration), pluralkit::pkApiTokenProvider,
        effectivePrimaryProxyBackendProvider, tallowQuillMappingsProvider(instance));
    // The card's own flags are not providers, so nothing notices when they change. Code that sets
    // one must emit stateChanged afterwards, directly or through setBusy(), for the change to be
    // seen.
    connect(this, &TallowquillInstanceCard::stateChanged, this, [this] { rebuild(); });
}

// The flag is shared with the running coroutines, which hold their own reference to it and can
// read it after the card is gone. It turns false before the base class starts to tear the widget
// down.
TallowquillInstanceCard::~TallowquillInstanceCard() { *m_alive = false; }

// Emits even when the value stays the same, and the rebuild runs within the call. Callers
// therefore set the message and other flags first and call this last, so that one rebuild shows
// them all together.
void TallowquillInstanceCard::setBusy(bool busy) {
    m_busy = busy;
    emit stateChanged();
}

void TallowquillInstanceCard::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    // takeAt() hands the item over, so each one must be deleted here. An item is a widget, a
    // nested layout or a stretch; for a stretch neither branch applies and only the item itself
    // goes.
    while (QLayoutItem* item = column->takeAt(0)) {
        // Later: the button whose press rebuilds the card may still be in its signal. Out of
        // the tree at once, so nothing finds it meanwhile.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // Deleting a layout does not delete the widgets it arranged: they are children of
            // m_body. The button row and the switch row would otherwise lose their layout and stay
            // on the card beneath the new ones. One level is cleared here, so a layout added
            // straight to the column should hold widgets and stretches, not further layouts with
            // widgets.
            while (QLayoutItem* child = inner->takeAt(0)) {
                if (QWidget* cw = child->widget()) {
                    cw->hide();
                    cw->setParent(nullptr);
                    cw->deleteLater();
                }
                delete child;
            }
        }
        delete item;
    }
    // Set again on each pass because a new QVBoxLayout starts with the style's margins, which
    // would indent the body against the card's edge.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString label = labelOf(m_instance);

    auto* header = new QWidget(m_body);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto* mark = new QLabel(header);
    mark->setPixmap(widgets::iconPixmap(widgets::IconKind::Sparkle,
                                        widgets::toQColor(widgets::currentThemeLook().accent), 24));
    headerRow->addWidget(mark);
    auto* title = line(label, header, CardTone::normal, shell::TextRole::TitleMedium);
    title->setObjectName(QStringLiteral("tallowquillCardTitle"));
    headerRow->addWidget(title, 1);
    column->addWidget(header);

    const CardEnabled enabled = cardEnabled({m_busy, m_matching});
    // Availability comes first: in the first two cases there is nothing to sign in to, so the
    // notice stands in for every control and the link state is not even read.
    switch (m_container.read(tallowQuillAvailabilityProvider(m_instance))) {
        case TallowquillAvailability::UnsupportedPlatform:
            column->addWidget(notice(widgets::IconKind::GlobeOff,
                                     label + tr(" linking is not available in the browser yet. Use "
                                                "the phone or desktop app for now."),
                                     m_body, QStringLiteral("tallowquillUnsupported")));
            break;
        case TallowquillAvailability::NotConfigured:
            column->addWidget(notice(widgets::IconKind::Build,
                                     tr("This build was compiled without ") + label +
                                         tr(" credentials, so there is nothing to link to yet."),
                                     m_body, QStringLiteral("tallowquillNotConfigured")));
            break;
        case TallowquillAvailability::Ready: {
            // While the link state has no data it counts as not linked.
            const bool linked = loadedValue(m_container, false,
                                            m_container.read(tallowQuillLinkedProvider(m_instance)))
                                    .value_or(false);
            // Asked only when there is no link, so a working link takes precedence over a
            // reconnect mark. The three branches below follow from this: reconnect, linked, or a
            // first link.
            const bool reconnect =
                !linked && m_container.read(online::integrationNeedsReconnectProvider(
                               tallowquillInstanceFor(m_instance).integrationName()));
            if (reconnect) {
                column->addWidget(
                    line(label + tr(" needs you to sign in again on this device."), m_body));
                // Reconnecting goes through the same signIn() as a first link; only the wording
                // and the object name differ.
                auto* again = button(signInLabel(tr("Reconnect")), widgets::IconKind::Link,
                                     widgets::ButtonRole::Filled, m_body,
                                     QStringLiteral("tallowquillReconnect"));
                again->setEnabled(enabled.link);
                connect(again, &QPushButton::clicked, this, [this] { signIn(); });
                column->addWidget(again);
                addCancelSignIn(column);
            } else if (linked) {
                buildLinked(column);
            } else {
                auto* link =
                    button(signInLabel(tr("Link ") + label), widgets::IconKind::Link,
                           widgets::ButtonRole::Filled, m_body, QStringLiteral("tallowquillLink"));
                link->setEnabled(enabled.link);
                connect(link, &QPushButton::clicked, this, [this] { signIn(); });
                column->addWidget(link);
                addCancelSignIn(column);
                column->addWidget(line(tr("Opens ") + label +
                                           tr(" in your browser. It will ask you to sign in with "
                                              "Discord and to approve access."),
                                       m_body, CardTone::muted));
                // Pointed at a developer server: the built-in host's sign-in is held back, not
                // lost. Say so, or it would look like a sign-out.
                const TallowquillInstance row =
                    tallowquillInstanceFor(m_instance, m_container.read(preferenceStoreProvider));
                // This lookup passes the preference store, unlike the one above, so that the row
                // takes in an overridden server address.
                if (row.isOverridden()) {
                    QLabel* held = line(
                        label + tr(" points at the developer server %1. Your sign-in with the "
                                   "built-in server is kept but never sent there: link here to "
                                   "use this server, or clear the override on the wizmode page.")
                                    .arg(QString::fromStdString(row.baseUrl())),
                        m_body);
                    held->setObjectName(QStringLiteral("tallowquillHeldBack"));
                    column->addWidget(held);
                }
            }
            break;
        }
    }
    // Added after the switch so that it shows under whatever state the card is in. It stays
    // through later rebuilds until the next action resets it.
    if (m_message) {
        auto* message = line(*m_message, m_body, CardTone::error);
        message->setObjectName(QStringLiteral("tallowquillCardMessage"));
        column->addWidget(message);
    }
}

// Lays out the linked state from top to bottom: account, members, push block, unlink. The push
// block may return early at several points, so the unlink button is added here, after it, and is
// present in each of those cases.
void TallowquillInstanceCard::buildLinked(QVBoxLayout* column) {
    const QString label = labelOf(m_instance);
    auto* panel = new QFrame(m_body);
    panel->setObjectName(QStringLiteral("tallowquillLinkedPanel"));
    widgets::setSurfaceRole(panel, widgets::SurfaceRole::Card);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 10, 12, 10);
    auto* check = new QLabel(panel);
    check->setObjectName(QStringLiteral("tallowquillLinkedMark"));
    check->setPixmap(widgets::iconPixmap(widgets::IconKind::CheckCircleFilled,
                                         widgets::toQColor(widgets::currentThemeLook().accent),
                                         22));
    row->addWidget(check);
    auto* texts = new QVBoxLayout();
    auto* caption = line(tr("LINKED"), panel, CardTone::muted, shell::TextRole::LabelSmall);
    texts->addWidget(caption);
    const std::optional<std::string> account =
        loadedValue(m_container, std::optional<std::string>(),
                    m_container.read(tallowQuillAccountProvider(m_instance)))
            .value_or(std::nullopt);
    // One line, cut with an ellipsis: a long account name never widens the sheet.
    auto* who =
        new widgets::ElidedLabel(account ? toQString(*account) : label + tr(" account"), 1, panel);
    who->setObjectName(QStringLiteral("tallowquillAccount"));
    widgets::setTextRole(who, widgets::TextColorRole::Primary);
    widgets::setTextStyle(who, shell::TextRole::BodySmall);
    texts->addWidget(who);
    row->addLayout(texts, 1);
    column->addWidget(panel);

    buildMembersSection(column);
    buildPushBlock(column);

    auto* unlinkButton = button(tr("Unlink"), widgets::IconKind::LinkOff, widgets::ButtonRole::Text,
                                m_body, QStringLiteral("tallowquillUnlink"));
    unlinkButton->setEnabled(cardEnabled({m_busy, m_matching}).unlink);
    connect(unlinkButton, &QPushButton::clicked, this, [this] { unlink(); });
    column->addWidget(unlinkButton, 0, Qt::AlignLeft);
}

void TallowquillInstanceCard::buildMembersSection(QVBoxLayout* column) {
    const QString label = labelOf(m_instance);
    const CardEnabled enabled = cardEnabled({m_busy, m_matching});
    column->addWidget(new widgets::SectionLabel(tr("MEMBERS AND ALTERS"), m_body));
    const bool canWrite =
        loadedValue(m_container, false,
                    m_container.read(tallowQuillAltersWriteScopeProvider(m_instance)))
            .value_or(false);
    const std::optional<std::string> token =
        loadedValue(m_container, std::optional<std::string>(),
                    m_container.read(pluralkit::pkApiTokenProvider))
            .value_or(std::nullopt);
    // A stored token that is empty counts as no token, so neither the bring-across button nor the
    // permission warning appears for someone who has not connected PluralKit.
    const bool hasPk = token && !token->empty();
    auto* actions = new QHBoxLayout();
    auto* match =
        button(tr("Match by name"), widgets::IconKind::Link, widgets::ButtonRole::Outlined, m_body,
               QStringLiteral("tallowquillMatchByName"));
    match->setEnabled(enabled.matchByName);
    connect(match, &QPushButton::clicked, this, [this] { matchByName(); });
    actions->addWidget(match);
    if (m_matching) {
        // While the sweep runs a small spinner stands in for the button's link mark.
        match->setIcon(QIcon());
        auto* spinner = new widgets::SmallSpinner(16, m_body);
        spinner->setObjectName(QStringLiteral("tallowquillMatchingSpinner"));
        actions->addWidget(spinner);
    }
    // Bringing members across writes onto alters, so it takes the write permission as well as a
    // PluralKit token. With the token but without the permission, the warning further down
    // explains what is missing.
    if (canWrite && hasPk) {
        auto* bring =
            button(tr("PluralKit \u2192 ") + label, widgets::IconKind::Download,
                   widgets::ButtonRole::Outlined, m_body, QStringLiteral("tallowquillBringAcross"));
        bring->setEnabled(enabled.bringAcross);
        connect(bring, &QPushButton::clicked, this, [this] { bringAcrossFromPluralKit(); });
        actions->addWidget(bring);
    }
    actions->addStretch(1);
    column->addLayout(actions);
    if (hasPk && !canWrite) {
        column->addWidget(line(tr("Bringing your PluralKit members across needs permission to "
                                  "change alters. Unlink and link again, approving everything ") +
                                   label + tr(" asks for."),
                               m_body, CardTone::warning));
    }
    if (m_lastReport) {
        auto* report = new QWidget(m_body);
        report->setObjectName(QStringLiteral("tallowquillReport"));
        auto* lines = new QVBoxLayout(report);
        lines->setContentsMargins(0, 0, 0, 0);
        for (const CardLine& l : sweepReportLines(*m_lastReport, m_instance)) {
            // The refused-listing line has no icon of its own and gets a lock. Other report lines
            // bring theirs, and the check is the fallback for one that does not.
            const widgets::IconKind icon = m_lastReport->listingRefused
                                               ? widgets::IconKind::Lock
                                               : l.icon.value_or(widgets::IconKind::Check);
            lines->addWidget(iconLine(icon, l, report));
        }
        column->addWidget(report);
    }
}

void TallowquillInstanceCard::buildPushBlock(QVBoxLayout* column) {
    const QString label = labelOf(m_instance);
    const CardEnabled enabled = cardEnabled({m_busy, m_matching});
    const bool scope =
        loadedValue(m_container, false, m_container.read(tallowQuillAiApScopeProvider(m_instance)))
            .value_or(false);
    // Without the permission a switch would have nothing to act on, so the notice replaces the
    // whole block, including the mapping list at its end.
    if (!scope) {
        column->addWidget(notice(widgets::IconKind::Warning,
                                 tr("This link was granted without the auto-proxy permission, so "
                                    "front pushing is unavailable. Unlink and link again, "
                                    "approving every permission ") +
                                     label + tr(" asks for."),
                                 m_body, QStringLiteral("tallowquillNoAiApScope")));
        return;
    }
    const bool on = loadedValue(m_container, false,
                                m_container.read(tallowQuillAiApEnabledProvider(m_instance)))
                        .value_or(false);
    auto* switchRow = new QHBoxLayout();
    switchRow->addWidget(line(tr("Push front changes"), m_body), 1);
    auto* toggle = new widgets::SwitchToggle(m_body);
    toggle->setObjectName(QStringLiteral("tallowquillPushSwitch"));
    toggle->setAccessibleName(tr("Push front changes"));
    // Set before the click handler is connected, and the handler listens to clicked rather than to
    // a change of state, so showing the stored value does not start a write.
    toggle->setChecked(on);
    toggle->setEnabled(enabled.pushSwitch);
    connect(toggle, &widgets::SwitchToggle::clicked, this, [this](bool value) {
        // The write outlives this handler. The card does not set m_busy for it; the new value
        // comes back through the enabled provider, which is bound in the constructor.
        widgets::startPreferenceWrite(this,
                                      setTallowquillAiApEnabled(m_container, value, m_instance),
                                      "TallowquillInstanceCard", "push switch");
    });
    switchRow->addWidget(toggle);
    column->addLayout(switchRow);
    // With pushing off, the setup, the last push, the backend choice and the mapping list are all
    // left out, since they concern pushing alone.
    if (!on) return;

    // The one-time setup in Discord.
    const TallowquillInstance record = tallowquillInstanceFor(m_instance);
    if (aiApApplicationId().empty()) {
        column->addWidget(notice(
            widgets::IconKind::Info,
            tr("This build does not have ") + label +
                tr("\u2019s AI/AP application ID. Use the ID assigned to the Tambrel application "
                   "in ") +
                label + tr("\u2019s developer portal with ") +
                (m_instance == TallowquillInstanceId::Upstream ? QStringLiteral("tq;")
                                                               : QStringLiteral("mv;")) +
                tr("ap. The Mossvane application ID does not identify the upstream app."),
            m_body, QStringLiteral("tallowquillNoAiApId")));
    } else {
        auto* setup = new QFrame(m_body);
        setup->setObjectName(QStringLiteral("tallowquillSetup"));
        widgets::setSurfaceRole(setup, widgets::SurfaceRole::Card);
        auto* inner = new QVBoxLayout(setup);
        inner->setContentsMargins(12, 10, 12, 10);
        inner->addWidget(new widgets::SectionLabel(tr("ONE-TIME SETUP IN DISCORD"), setup));
        auto* commandRow = new QHBoxLayout();
        const QString command = toQString(aiApFollowCommand(record));
        auto* commandText = new QLabel(command, setup);
        commandText->setObjectName(QStringLiteral("tallowquillFollowCommand"));
        commandText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono(QStringLiteral("Consolas"));
        // Where Consolas is not installed, the style hint makes Qt look for another fixed-width
        // family instead of a proportional one.
        mono.setStyleHint(QFont::Monospace);
        commandText->setFont(mono);
        widgets::setTextRole(commandText, widgets::TextColorRole::Primary);
        commandRow->addWidget(commandText, 1);
        widgets::CopyTextButton::Options copyOptions;
        copyOptions.tooltip = tr("Copy command");
        copyOptions.copiedText = tr("Command copied");
        commandRow->addWidget(new widgets::CopyTextButton(command, copyOptions, setup));
        inner->addLayout(commandRow);
        inner->addWidget(line(tr("Send that in Discord once to tell ") + label +
                                  tr(" to follow Tambrel. Until you do, pushes are accepted but "
                                     "nothing proxies."),
                              setup, CardTone::muted));
        column->addWidget(setup);
    }

    // One provider holds the last push of every instance, so of() picks out this card's. Nothing
    // is shown until there has been one.
    if (const auto last = m_container.notifier(tallowQuillLastPushProvider).of(m_instance)) {
        const CardLine l = lastPushLine(*last, m_instance);
        column->addWidget(
            iconLine(lastPushIcon(last->status), l, m_body, QStringLiteral("tallowquillLastPush")));
    }

    // The choice between the two backends appears on the MossVane card alone, and only with a
    // PluralKit token present; without one there is no second backend to disagree with.
    if (m_instance == TallowquillInstanceId::MossVane) {
        const std::optional<std::string> token =
            loadedValue(m_container, std::optional<std::string>(),
                        m_container.read(pluralkit::pkApiTokenProvider))
                .value_or(std::nullopt);
        if (token && !token->empty()) {
            column->addWidget(new widgets::SectionLabel(tr("WHEN THEY DISAGREE"), m_body));
            const std::optional<ProxyBackend> chosen =
                loadedValue(m_container, std::optional<ProxyBackend>(),
                            m_container.read(effectivePrimaryProxyBackendProvider))
                    .value_or(std::nullopt);
            auto* segments = new QHBoxLayout();
            auto* group = new QButtonGroup(m_body);
            group->setExclusive(true);
            const std::pair<ProxyBackend, QString> choices[] = {
                {ProxyBackend::pluralKit, tr("PluralKit")},
                {ProxyBackend::tallowQuill, tr("Mossvane")}};
            for (const auto& [backend, text] : choices) {
                auto* segment = new QPushButton(text, m_body);
                segment->setObjectName(backend == ProxyBackend::pluralKit
                                           ? QStringLiteral("tallowquillBackendPluralKit")
                                           : QStringLiteral("tallowquillBackendMossvane"));
                segment->setCheckable(true);
                // Compares an optional with a plain value: while no backend is known, neither
                // segment matches and both are drawn unchecked.
                segment->setChecked(chosen == backend);
                segment->setEnabled(enabled.backendChoice);
                widgets::setButtonRole(segment, widgets::ButtonRole::Outlined);
                group->addButton(segment);
                // The capture is written out as backend = backend because C++17 does not let a
                // lambda capture a structured binding by its bare name. It takes a copy, so the
                // handler does not depend on the loop's array.
                connect(segment, &QPushButton::clicked, this, [this, backend = backend] {
                    if (m_busy) return;
                    widgets::startPreferenceWrite(this,
                                                  setPrimaryProxyBackend(m_container, backend),
                                                  "TallowquillInstanceCard", "proxy backend");
                });
                segments->addWidget(segment);
            }
            segments->addStretch(1);
            column->addLayout(segments);
        }
    }
    buildMappingSection(column);
}

void TallowquillInstanceCard::buildMappingSection(QVBoxLayout* column) {
    const CardEnabled enabled = cardEnabled({m_busy, m_matching});
    auto* head = new QHBoxLayout();
    head->addWidget(new widgets::SectionLabel(tr("ALTER MAPPING"), m_body), 1);
    auto* rescan = button(tr("Re-scan alters"), widgets::IconKind::Restart,
                          widgets::ButtonRole::Text, m_body, QStringLiteral("tallowquillRescan"));
    rescan->setEnabled(enabled.rescan);
    // Drops both the finished mapping list and the matcher, so that alters added or renamed on the
    // other side since the last read can be found.
    connect(rescan, &QPushButton::clicked, this, [this] {
        m_container.invalidate(tallowQuillMappingsProvider(m_instance));
        m_container.invalidate(tallowQuillMatcherProvider(m_instance));
    });
    head->addWidget(rescan);
    column->addLayout(head);

    const auto mappings = m_container.read(tallowQuillMappingsProvider(m_instance));
    // Loading and error are dealt with first and each returns, so value() further down is reached
    // only when a list is there. The heading and the re-scan button were added before this and
    // stay usable after an error.
    if (mappings.isLoading()) {
        auto* spinner = new widgets::SmallSpinner(16, m_body);
        spinner->setObjectName(QStringLiteral("tallowquillMappingSpinner"));
        column->addWidget(spinner);
        return;
    }
    if (mappings.hasError()) {
        QString text;
        // The same sorting by exception type as in lastPushError(): the API's own errors get the
        // instance's wording, the rest a general sentence.
        try {
            std::rethrow_exception(mappings.error());
        } catch (const pluralkit::TallowquillApiException& e) {
            text = tallowquillErrorSentence(e, m_instance);
        } catch (...) {
            text = toQString(
                shell::friendlyErrorSentence(std::current_exception(), "read your alters"));
        }
        auto* failure = line(text, m_body, CardTone::error);
        failure->setObjectName(QStringLiteral("tallowquillMappingError"));
        column->addWidget(failure);
        return;
    }
    const MappingView view = mappingView(mappings.value(), m_mappingExpanded, m_instance);
    auto* headLine = line(view.head.text, m_body, view.head.tone);
    headLine->setObjectName(QStringLiteral("tallowquillMappingHead"));
    // Of the heads mappingView() makes, the one for a fully matched list brings an icon. In that
    // case the label moves into a row beside its mark; otherwise it goes into the column as it is.
    if (view.head.icon) {
        auto* headRow = new QWidget(m_body);
        auto* headLayout = new QHBoxLayout(headRow);
        headLayout->setContentsMargins(0, 0, 0, 0);
        headLayout->setSpacing(8);
        headLayout->addWidget(markOf(*view.head.icon, view.head.tone, headRow), 0, Qt::AlignTop);
        // The label was created on m_body; the row has to become its parent so that both are
        // removed together at the next rebuild.
        headLine->setParent(headRow);
        headLayout->addWidget(headLine, 1);
        column->addWidget(headRow);
    } else {
        column->addWidget(headLine);
    }
    for (const AiApMapping& m : view.rows) {
        auto* row = new QWidget(m_body);
        row->setObjectName(QStringLiteral("tallowquillMappingRow"));
        auto* rowLine = new QHBoxLayout(row);
        rowLine->setContentsMargins(0, 0, 0, 0);
        rowLine->setSpacing(8);
        // Only an ambiguous name stands out in the error colour, because it needs the user to set
        // an ID. A member without an alter stays muted and is told apart by its help icon and its
        // place near the top.
        const CardTone tone =
            m.kind == AiApMappingKind::ambiguous ? CardTone::error : CardTone::muted;
        rowLine->addWidget(markOf(mappingRowIcon(m.kind), tone, row), 0, Qt::AlignTop);
        auto* rowLayout = new QVBoxLayout();
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        auto* name = line(shownName(m.member), row);
        name->setWordWrap(false);
        rowLayout->addWidget(name);
        rowLayout->addWidget(line(mappingRowStatus(m, m_instance), row, tone));
        rowLine->addLayout(rowLayout, 1);
        column->addWidget(row);
    }
    if (view.leftOut) column->addWidget(line(*view.leftOut, m_body, CardTone::muted));
    if (view.toggle) {
        auto* toggle = button(
            *view.toggle,
            m_mappingExpanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
            widgets::ButtonRole::Text, m_body, QStringLiteral("tallowquillMappingToggle"));
        connect(toggle, &QPushButton::clicked, this, [this] {
            // Kept on the card and not in the button, since the button is destroyed by the very
            // rebuild this sets off. The list therefore stays open when a provider changes later.
            m_mappingExpanded = !m_mappingExpanded;
            emit stateChanged();
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
    }
}

// ---- Actions ---------------------------------------------------------------------------------

void TallowquillInstanceCard::addCancelSignIn(QVBoxLayout* column) {
    // Shown only during a sign-in. It is not tied to cardEnabled(), because the card is busy for
    // that whole time and the button would then be disabled exactly when it is needed.
    if (!m_signingIn) return;
    // The browser may never come back (a closed tab, a sign-in left half done): the wait ends
    // here rather than only at its time limit.
    auto* cancel = button(tr("Cancel sign-in"), widgets::IconKind::Close, widgets::ButtonRole::Text,
                          m_body, QStringLiteral("tallowquillCancelSignIn"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Only asks the sign-in to stop and leaves the card's flags alone. The coroutine in
        // signIn() then wakes with TallowquillOAuthCanceled and clears them, so there is one place
        // where a sign-in ends. The provider may give null, hence the test.
        if (const auto oauth = m_container.read(tallowQuillOAuthProvider(m_instance))) {
            oauth->cancelSignIn();
        }
    });
    column->addWidget(cancel);
}

// Returns the caller's idle text unless a sign-in is running; then the step replaces it, so the
// link and the reconnect button both report progress in their own label.
QString TallowquillInstanceCard::signInLabel(const QString& idle) const {
    if (!m_signingIn) return idle;
    switch (m_signInStep) {
        case SignInStep::OpeningBrowser:
            return tr("Opening browser…");
        case SignInStep::WaitingForBrowser:
            return tr("Finish signing in in your browser…");
        case SignInStep::Linking:
            return tr("Linking…");
    }
    return idle;
}

void TallowquillInstanceCard::signIn() {
    if (m_busy) return;
    m_message.reset();
    // Both this and the step are set before setBusy(), whose rebuild reads them for the button
    // label and for the cancel button.
    m_signingIn = true;
    m_signInStep = SignInStep::OpeningBrowser;
    setBusy(true);
    startDetached(
        [](QPointer<TallowquillInstanceCard> card, std::shared_ptr<bool> alive,
           state::Container& container, TallowquillInstanceId instance) -> QCoro::Task<void> {
            std::optional<QString> message;
            std::optional<TallowquillLinkSweepReport> report;
            try {
                const auto oauth = container.read(tallowQuillOAuthProvider(instance));
                // Thrown only to reach the general handler below, which logs it, words it and lets
                // the card leave its busy state in the usual way.
                if (!oauth) throw StateError(QStringLiteral("This device cannot keep a sign-in."));
                auto signing = oauth->signIn();
                // The sign-in opened the browser before it first waited.
                if (*alive && card) {
                    card->m_signInStep = SignInStep::WaitingForBrowser;
                    emit card->stateChanged();
                }
                co_await std::move(signing);
                if (*alive && card) {
                    card->m_signInStep = SignInStep::Linking;
                    emit card->stateChanged();
                }
                // Runs even if the card has gone by now, so a sign-in finished in the browser
                // after the sheet was closed is still followed through. Its report is simply not
                // shown.
                auto following = afterTallowquillSignIn(container, instance);
                report = co_await std::move(following);
            } catch (const TallowquillOAuthCanceled&) {
                // The user chose to stop, so this is no error: nothing is logged and no message
                // appears, and the card goes back to its idle button.
                message.reset();
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                log(LogLevel::Warning, "TallowquillInstanceCard",
                    "sign-in failed: " + describeException(error));
                message = toQString(
                    tallowquillSignInSentence(error, std::string(instanceLabel(instance))));
            }
            // Last check before the results are written. From here to the end there is no further
            // wait, so it holds for all the lines below.
            if (!*alive || !card) co_return;
            // Replaced only if the sign-in produced a report; after a cancelled or failed one, an
            // earlier report is kept. runSweep() differs and clears the old report at the start.
            if (report) card->m_lastReport = std::move(report);
            card->m_message = std::move(message);
            // Cleared before setBusy(false), whose rebuild would otherwise still draw the progress
            // label and the cancel button.
            card->m_signingIn = false;
            card->setBusy(false);
        }(QPointer<TallowquillInstanceCard>(this), m_alive, m_container, m_instance),
        "TallowquillInstanceCard", "sign-in");
}

// On success nothing is announced: the linked provider changes and the rebuild shows the link
// button again. Only a failure leaves a message. The coroutine follows the same pattern as the one
// in signIn().
void TallowquillInstanceCard::unlink() {
    if (m_busy) return;
    m_message.reset();
    setBusy(true);
    startDetached(
        [](QPointer<TallowquillInstanceCard> card, std::shared_ptr<bool> alive,
           state::Container& container, TallowquillInstanceId instance) -> QCoro::Task<void> {
            std::optional<QString> message;
            try {
                auto unlinking = unlinkTallowquill(container, instance);
                co_await std::move(unlinking);
            } catch (...) {
                message = toQString(shell::friendlyErrorSentence(
                    std::current_exception(), "unlink " + std::string(instanceLabel(instance))));
            }
            if (!*alive || !card) co_return;
            card->m_message = std::move(message);
            card->setBusy(false);
        }(QPointer<TallowquillInstanceCard>(this), m_alive, m_container, m_instance),
        "TallowquillInstanceCard", "unlink");
}

// Runs the sweep with default options and without asking first, in contrast to the bring-across
// below.
void TallowquillInstanceCard::matchByName() { runSweep({}); }

void TallowquillInstanceCard::bringAcrossFromPluralKit() {
    if (m_busy || m_matching) return;
    int count = 0;
    // Counts the members whose pkId is a non-empty string; a missing pkId, one of another type and
    // "" are passed over. With no active store the count stays 0.
    if (const auto store = m_container.read(systems::activeStoreProvider)) {
        store->forEachNodeOfType(graph::NodeType::Member, [&count](const graph::GraphNode& node) {
            const Json& pkId = graph::valueOrNull(node.properties.json(), "pkId");
            if (pkId.is_string() && !pkId.get<std::string>().empty()) ++count;
        });
    }
    // Ends here before any question or request, since confirming a bring-across of 0 members would
    // make no sense. The message needs stateChanged to be seen, as no busy flag changes.
    if (count == 0) {
        m_message =
            tr("None of your members came from PluralKit, so there is nothing to bring "
               "across.");
        emit stateChanged();
        return;
    }
    // The question names the count just taken and the instance. A refusal leaves the card as it
    // was, with an earlier message or report still in place.
    if (!m_confirm || !m_confirm(window(), count, labelOf(m_instance))) return;
    // All three sweep options are switched on here, where matchByName() leaves them at their
    // defaults; this is the path the confirmation text describes.
    runSweep({true, true, true});
}

// Shared by both sweep buttons. It raises m_matching rather than m_busy, so cardEnabled() blocks
// only a second sweep. The guard covers the time between a click, or the confirmation box, and
// this point.
void TallowquillInstanceCard::runSweep(TallowquillSweepOptions options) {
    if (m_busy || m_matching) return;
    m_matching = true;
    m_message.reset();
    // The old report goes at once, so that while the sweep runs the card does not show results
    // that look like its own.
    m_lastReport.reset();
    emit stateChanged();
    startDetached(
        [](QPointer<TallowquillInstanceCard> card, std::shared_ptr<bool> alive,
           state::Container& container, TallowquillInstanceId instance,
           TallowquillSweepOptions chosen) -> QCoro::Task<void> {
            std::optional<QString> message;
            std::optional<TallowquillLinkSweepReport> report;
            try {
                auto sweeping = sweepTallowquillLinks(container, instance, chosen);
                report = co_await std::move(sweeping);
            } catch (const pluralkit::TallowquillApiException& e) {
                // A rejected sign-in will fail again however often the sweep is repeated, so it
                // gets advice to reconnect instead of the API's error sentence.
                message = signInRejected(e) ? QObject::tr(
                                                  "The sign-in was rejected. Disconnect "
                                                  "and connect the account again.")
                                            : tallowquillErrorSentence(e, instance);
            } catch (...) {
                message = toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "match your members up"));
            }
            if (!*alive || !card) co_return;
            // The sweep answers none for a failure it has logged (the bot unreachable, a system
            // that takes no writes); the person who asked still hears that nothing happened.
            if (!report && !message) {
                message = QObject::tr(
                    "Couldn't match your members up just now, so nothing was linked. Try again "
                    "in a moment.");
            }
            // Assigned even when empty, unlike in signIn(): a sweep that failed shows its message
            // and no report.
            card->m_lastReport = std::move(report);
            card->m_message = std::move(message);
            card->m_matching = false;
            emit card->stateChanged();
        }(QPointer<TallowquillInstanceCard>(this), m_alive, m_container, m_instance, options),
        "TallowquillInstanceCard", "link sweep");
}

// ---- The sheet -------------------------------------------------------------------------------

TallowquillInstanceSheet::TallowquillInstanceSheet(state::Container& container,
                                                   TallowquillInstanceId instance, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("tallowquillInstanceSheet"));
    setWindowTitle(labelOf(instance));
    setModal(true);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("tallowquillSheetClose"));
    close->setIcon(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textPrimary, 20));
    close->setMinimumSize(44, 44);
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    widgets::setButtonRole(close, widgets::ButtonRole::Text);
    // Closing through reject() ends in QDialog::done(), which also deletes the dialog when
    // WA_DeleteOnClose is set, as showTallowquillInstanceCard() does.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(close);
    layout->addLayout(bar);
    auto* area = new QScrollArea(this);
    // Lets the content follow the width of the area, so the wrapped lines on the card break to fit
    // and a long mapping list scrolls downwards.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(area);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_card = new TallowquillInstanceCard(container, instance, content);
    contentLayout->addWidget(m_card);
    contentLayout->addStretch(1);
    area->setWidget(content);
    layout->addWidget(area, 1);
    // At most 560 wide, and nine tenths of the height of the parent's window: over a 1200 by 800
    // window the sheet is 560 by 720, over one 400 wide it is 400 wide. Without a parent Qt picks
    // the size.
    if (parent != nullptr && parent->window() != nullptr) {
        const QWidget* top = parent->window();
        resize(std::min(560, top->width()), static_cast<int>(top->height() * 0.9));
    }
}

TallowquillInstanceSheet* showTallowquillInstanceCard(state::Container& container, QWidget* parent,
                                                      TallowquillInstanceId instance) {
    auto* sheet = new TallowquillInstanceSheet(container, instance, parent);
    // The dialog deletes itself when closed, so the returned pointer is only good while it is
    // open; a caller that keeps it longer needs a QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Shows the sheet and returns at once, unlike exec(), so the caller is not held in a nested
    // event loop.
    sheet->open();
    return sheet;
}

// Connects the sync status sheet to this card without that sheet having to know it: for each of
// the two instances an opener is filed under its sync provider, and calling it shows the card's
// sheet.
state::Override tallowquillStatusRowsOverride() {
    return online::ui::syncRowOpenersProvider.overrideWith([](state::Ref&) {
        online::ui::SyncRowOpeners openers;
        for (const TallowquillInstanceId id :
             {TallowquillInstanceId::MossVane, TallowquillInstanceId::Upstream}) {
            // Captures the instance by value, because the openers are called long after the loop
            // and its list are gone. The sheet pointer is dropped on purpose, as the dialog takes
            // care of its own deletion.
            openers.byProvider[syncProviderOf(id)] = [id](state::Container& container,
                                                          QWidget* context) {
                (void)showTallowquillInstanceCard(container, context, id);
            };
        }
        return openers;
    });
}

}  // namespace tambrel::companion_bot::ui
