/*
 * Runs the group pull, turns its optional count into a sentence and hands that function to the
 * groups screen through a provider override.
 */
#include "pluralkit/ui/pk_groups_pull.h"

#include <QtCore/QCoreApplication>

#include "pluralkit/pk_group_pull.h"
#include "tags/ui/groups_page.h"

namespace tambrel::pluralkit::ui {

namespace {
// Free functions have no tr() of their own, so the translation context is named here; catalogue
// entries must use the same name.
QString tr(const char* text) { return QCoreApplication::translate("PkGroupsPull", text); }
}  // namespace

QString pkGroupsPulledMessage(std::optional<int> count) {
    // No count differs from a count of 0, which reads "Pulled 0 groups from PluralKit."
    if (!count) return tr("No PluralKit token - add one in settings first.");
    return *count == 1 ? tr("Pulled 1 group from PluralKit.")
                       : tr("Pulled %1 groups from PluralKit.").arg(*count);
}

QCoro::Task<QString> pullPkGroups(state::Container& container) {
    auto applying = applyPkGroups(container);
    const std::optional<int> count = co_await std::move(applying);
    co_return pkGroupsPulledMessage(count);
}

state::Override pkGroupsPullOverride() {
    return tags::ui::pkGroupsPullProvider.overrideWithValue(tags::ui::PkGroupsPull(&pullPkGroups));
}

}  // namespace tambrel::pluralkit::ui
