/*
 * Registers the journal and space paths with the screen registry, each with a function that makes
 * a new screen widget per request.
 */
#include "journal/ui/journal_screens.h"

#include "core/ui/screen_registry.h"
#include "journal/ui/journal_entry_screen.h"
#include "journal/ui/space_page.h"

namespace tambrel::journal::ui {

void addJournalScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/journal/new", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new JournalEntryScreen(std::nullopt);
    });
    // The id comes from the path itself: "/journal/abc" makes the screen with "abc".
    screens.add("/journal/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new JournalEntryScreen(request.match.param("id"));
    });
    screens.add("/spaces/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new SpacePage(request.match.param("id"));
    });
}

}  // namespace tambrel::journal::ui
