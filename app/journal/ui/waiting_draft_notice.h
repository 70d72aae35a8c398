#pragma once

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::journal::ui {

// Says once per system and session, as the system opens, that a journal entry typed there and
// never saved is waiting. The journal editor offers such a draft back only when it is opened
// again, which nothing else would lead a person to do: one plain notice on `host`'s snack bars,
// whose OPEN opens the editor that offers it (a new entry's, or the entry's own).
void bindWaitingJournalDraftNotice(QWidget* host, state::Container& container);

}  // namespace tambrel::journal::ui
