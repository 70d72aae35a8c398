#pragma once

// The state of the front-event editor, apart from its widgets: the fields being edited, the
// baseline they are compared with, and the phases of saving and deleting. The sheet holds one
// and drives it; the writes themselves are the sheet's (through the front service).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fronts/front_time_format.h"
#include "graph/front_event.h"

namespace tambrel::fronts {

// What the editor shows, to compare against what it last loaded or saved. Equal when the
// starts are the same instant, the ends are both none or the same instant, the status texts are
// equal as typed (not trimmed) and the member ids are the same in the same order.
struct FrontEventSnapshot {
    Instant start{};
    std::optional<Instant> end;
    std::vector<std::string> memberIds;
    std::string statusText;
    bool operator==(const FrontEventSnapshot&) const = default;
};

enum class EditorPhase { Ready, Saving, Deleting, Deleted };

// One write of the editor: an edit of `eventId`, or a new event when it is none. Times in epoch
// milliseconds, rounded towards minus infinity.
struct FrontEventWrite {
    std::optional<std::string> eventId;
    std::optional<std::string> customStatus;  // trimmed; none when blank
    std::optional<int64_t> endMs;             // none: live
    std::vector<std::string> memberIds;
    int64_t startMs = 0;
    bool operator==(const FrontEventWrite&) const = default;
};

// Ready holds a baseline; Save moves to Saving and back to Ready with the saved snapshot as the
// new baseline (success) or the old one (failure). Delete moves to Deleting, then to Deleted
// (success; the editor closes) or back to Ready (failure; the editor shows the error).
class FrontEventEditorState {
public:
    // Editing an existing event: its times, a copy of its member ids, its status or "".
    [[nodiscard]] static FrontEventEditorState forEvent(const graph::FrontEvent& event);
    // A new event. Without an anchor: the hour before `now`. With one: from the anchor (not
    // later than now) for an hour (not later than now); when that leaves no time after the start
    // (an anchor at now or later), the hour before now.
    [[nodiscard]] static FrontEventEditorState forNew(std::optional<Instant> anchor, Instant now);

    [[nodiscard]] bool isCreating() const { return !m_eventId.has_value(); }
    [[nodiscard]] const std::optional<std::string>& eventId() const { return m_eventId; }
    [[nodiscard]] const FrontEventSnapshot& current() const { return m_current; }
    [[nodiscard]] EditorPhase phase() const { return m_phase; }

    // The picked time, not later than `now`. Picking the start keeps an end it now passes: the
    // end row then shows it is before the start and Save is off.
    void pickStart(Instant picked, Instant now);
    void pickEnd(Instant picked, Instant now);
    void clearEnd();
    // Appends the ids in the given order (ids already listed are skipped).
    void addMembers(const std::vector<std::string>& ids);
    // Removes the first occurrence.
    void removeMember(const std::string& id);
    void setStatusText(std::string text);

    // The current snapshot differs from the baseline (never while deleting or deleted).
    [[nodiscard]] bool isDirty() const;
    // No end, or an end strictly after the start.
    [[nodiscard]] bool endValid() const;
    // Members listed and a valid end.
    [[nodiscard]] bool canSave() const;
    // The save control: dirty and savable.
    [[nodiscard]] bool saveEnabled() const { return isDirty() && canSave(); }

    // Starts a save: none (and nothing changes) unless savable and ready.
    [[nodiscard]] std::optional<FrontEventWrite> beginSave();
    // Ends the save begun last. A new event that was saved is still shown as a new one: the
    // sheet closes after it, and a second save would add a second event.
    void finishSave(bool saved);

    // Starts a delete of an existing event: false (and nothing changes) when creating or not
    // ready.
    [[nodiscard]] bool beginDelete();
    void finishDelete(bool deleted);

private:
    FrontEventEditorState() = default;

    std::optional<std::string> m_eventId;
    FrontEventSnapshot m_current;
    FrontEventSnapshot m_baseline;
    FrontEventSnapshot m_saving;
    EditorPhase m_phase = EditorPhase::Ready;
};

}  // namespace tambrel::fronts
