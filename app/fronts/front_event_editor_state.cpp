/*
 * Keeps the edited fields as a snapshot beside a baseline copy, so unsaved work shows as a plain
 * comparison of the two. Edits change the current snapshot in every phase; the phase gates just
 * the begin and finish calls. A save freezes a third snapshot and hands back the write for the
 * caller to carry out, and the caller must then report the result through finishSave or
 * finishDelete, since no new save or delete can begin before that.
 */
#include "fronts/front_event_editor_state.h"

#include <algorithm>

#include "core/time_helpers.h"

namespace tambrel::fronts {

namespace {

// Both sides are floored to whole milliseconds before they are compared, so the result carries no
// finer part even when the given time was already in the past.
Instant notLaterThan(Instant t, Instant now) {
    return graph::instantFromEpochMs(notLaterThanNow(floorToMs(t), floorToMs(now)));
}

std::string trimmed(const std::string& text) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    // Other bytes, including those of non-ASCII spaces, stay in the text.
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

FrontEventEditorState FrontEventEditorState::forEvent(const graph::FrontEvent& event) {
    FrontEventEditorState s;
    s.m_eventId = event.id;
    s.m_current.start = event.start;
    // A live event opens without an end, whatever its end field holds.
    s.m_current.end = event.isLive ? std::nullopt : event.end;
    s.m_current.memberIds = event.memberIds;
    s.m_current.statusText = event.customStatus.value_or(std::string());
    s.m_baseline = s.m_current;
    return s;
}

FrontEventEditorState FrontEventEditorState::forNew(std::optional<Instant> anchor, Instant now) {
    FrontEventEditorState s;
    const Instant hourBeforeNow = addFixedSpans(now, FixedSpan::Hour, -1);
    if (!anchor) {
        s.m_current.start = hourBeforeNow;
        s.m_current.end = now;
    } else {
        const Instant start = notLaterThan(*anchor, now);
        const Instant end = notLaterThan(addFixedSpans(start, FixedSpan::Hour, 1), now);
        // An anchor ten minutes ago gives an end of now and keeps its start. An anchor at now
        // gives start and end both now, so the start moves back an hour and the new event opens
        // with a valid span.
        s.m_current.start = end > start ? start : addFixedSpans(end, FixedSpan::Hour, -1);
        s.m_current.end = end;
    }
    s.m_baseline = s.m_current;
    return s;
}

void FrontEventEditorState::pickStart(Instant picked, Instant now) {
    m_current.start = notLaterThan(picked, now);
}

void FrontEventEditorState::pickEnd(Instant picked, Instant now) {
    m_current.end = notLaterThan(picked, now);
}

void FrontEventEditorState::clearEnd() { m_current.end.reset(); }

void FrontEventEditorState::addMembers(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        // The search runs over the growing list, so an id repeated within `ids` is also added
        // once.
        if (std::find(m_current.memberIds.begin(), m_current.memberIds.end(), id) ==
            m_current.memberIds.end()) {
            m_current.memberIds.push_back(id);
        }
    }
}

void FrontEventEditorState::removeMember(const std::string& id) {
    auto it = std::find(m_current.memberIds.begin(), m_current.memberIds.end(), id);
    if (it != m_current.memberIds.end()) m_current.memberIds.erase(it);
}

void FrontEventEditorState::setStatusText(std::string text) {
    m_current.statusText = std::move(text);
}

bool FrontEventEditorState::isDirty() const {
    switch (m_phase) {
        case EditorPhase::Ready:
            return m_current != m_baseline;
        // Until the save is reported as done, the edits still count as unsaved against the old
        // baseline.
        case EditorPhase::Saving:
            return m_current != m_baseline;
        case EditorPhase::Deleting:
        case EditorPhase::Deleted:
            return false;
    }
    return false;
}

bool FrontEventEditorState::endValid() const {
    return !m_current.end || *m_current.end > m_current.start;
}

bool FrontEventEditorState::canSave() const { return !m_current.memberIds.empty() && endValid(); }

std::optional<FrontEventWrite> FrontEventEditorState::beginSave() {
    if (!canSave() || m_phase != EditorPhase::Ready) return std::nullopt;
    // Setters keep working during the save, so what is being written is held apart from later
    // edits; finishSave makes this copy the baseline.
    m_saving = m_current;
    m_phase = EditorPhase::Saving;
    FrontEventWrite write;
    write.eventId = m_eventId;
    // Trimming affects the write alone: the text in the editor and in the baseline stays as typed.
    const std::string status = trimmed(m_current.statusText);
    if (!status.empty()) write.customStatus = status;
    if (m_current.end) write.endMs = floorToMs(*m_current.end);
    write.memberIds = m_current.memberIds;
    write.startMs = floorToMs(m_current.start);
    return write;
}

void FrontEventEditorState::finishSave(bool saved) {
    if (m_phase != EditorPhase::Saving) return;
    if (saved) m_baseline = m_saving;
    m_phase = EditorPhase::Ready;
}

bool FrontEventEditorState::beginDelete() {
    if (isCreating() || m_phase != EditorPhase::Ready) return false;
    m_phase = EditorPhase::Deleting;
    return true;
}

void FrontEventEditorState::finishDelete(bool deleted) {
    if (m_phase != EditorPhase::Deleting) return;
    // The snapshots are left alone, so after a failed delete the unsaved edits are dirty again.
    m_phase = deleted ? EditorPhase::Deleted : EditorPhase::Ready;
}

}  // namespace tambrel::fronts
