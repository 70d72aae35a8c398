#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::journal::ui {

// "/journal/new" and "/journal/:id": the journal entry screen; "/spaces/:id": the space page.
void addJournalScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::journal::ui
