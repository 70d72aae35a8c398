#pragma once

// What the home table shows about each of its views (titles, counts, the lines of the zoomed-out
// card) and the bodies of its tags, journals and spaces views. UI thread only.

#include <QtCore/QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deck/front_scopes.h"
#include "table/source_preview.h"

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// Who fronts in every scope for the container's viewed system, limited to its subsystem scope
// (lists still loading or failed count as empty).
[[nodiscard]] FrontScopes frontScopesIn(state::Container& container);

// Whether who fronts in the viewed system is still read for the first time (the current fronters
// or the live custom fronts load with no earlier value, as while a system opens): until then no
// screen may take the empty lists for nobody fronting.
[[nodiscard]] bool frontsFirstRead(state::Container& container);

// The technical text of a failed read of who fronts in the viewed system (the current fronters
// or the live custom fronts), or none while neither failed: then no screen may take the empty
// lists for nobody fronting either.
[[nodiscard]] std::optional<std::string> frontsReadFailure(state::Container& container);

// One view's summary as its tile shows it.
struct HomeViewSummary {
    QString title;
    QString subtitle;
    std::vector<QString> previewItems;
    // The miniature the tile draws: the front row, the member grid or one line per item.
    table::PreviewSketch sketch;
};

// The summaries of the home views by source key ("front", "members", "tags", "journals",
// "spaces", "timeline", "portable", "headspace"), read from the container as it stands: lists
// still loading or failed count as empty.
// The member grid's columns follow the card size at `windowWidth`.
[[nodiscard]] std::map<std::string, HomeViewSummary> homeViewSummaries(state::Container& container,
                                                                      double windowWidth);

// The tags section view: the tag pool under the user's word for tags. It follows the viewed
// system. (The journals and spaces sections are the journal room's pools.)
//
// Requires: `container` outlives the view.
[[nodiscard]] QWidget* newTagsSectionView(state::Container& container);

// The timeline view: the front history timeline, whose empty state offers `openDeck` (the
// table's members view).
[[nodiscard]] QWidget* newTimelineSectionView(state::Container& container,
                                              std::function<void()> openDeck);

}  // namespace tambrel::deck::ui
