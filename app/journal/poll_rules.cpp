/*
 * Turns the dialog's raw text and picks into a Poll, and a Poll into the short status shown to the
 * user. Both functions take the current time as an argument and read no clock, so a caller can fix
 * the moment they work from. Times are handled as epoch milliseconds and converted to instants
 * only when stored in the poll.
 */
#include "journal/poll_rules.h"

#include <QtCore/QCoreApplication>
#include <algorithm>

#include "core/text.h"

namespace tambrel::journal {

namespace {

// Accepts a base-10 number that fits in 64 bits. Empty text, "soon" and "2.5" give none, while
// "-5" gives -5, so the caller has to check the range.
std::optional<int64_t> wholeNumber(const std::string& text) {
    bool ok = false;
    const qlonglong value = QString::fromStdString(text).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<int64_t>(value);
}

}  // namespace

std::optional<Poll> buildPollFromDialog(const NewPollDialogState& state,
                                        const std::vector<graph::Member>& members, int64_t nowMs) {
    Poll poll;
    // Callers pass the number of options kept so far, so skipped lines or members leave no gap in
    // the numbering.
    const auto optionId = [nowMs](size_t j) {
        return "opt_" + std::to_string(nowMs) + "_" + std::to_string(j);
    };
    if (state.fronterPicker) {
        for (const graph::Member& member : members) {
            // Walking the members instead of the picked ids gives the list's order and drops a
            // picked id that no longer has a member.
            if (!state.pickedMemberIds.count(member.id)) continue;
            poll.options.push_back({optionId(poll.options.size()), member.shownName(), member.id});
        }
    } else {
        size_t from = 0;
        while (from <= state.options.size()) {
            // Without a further line break find gives npos; capping it at the size makes this the
            // last line and keeps end + 1 from wrapping to 0 and looping forever. For "a\nb", from
            // goes 0, 2, 4 and stops.
            const size_t end = std::min(state.options.find('\n', from), state.options.size());
            std::string line =
                trimmedAscii(std::string_view(state.options).substr(from, end - from));
            if (!line.empty()) {
                poll.options.push_back(
                    {optionId(poll.options.size()), std::move(line), std::nullopt});
            }
            from = end + 1;
        }
    }
    if (poll.options.empty()) return std::nullopt;
    // A closing time past the last representable instant counts as none, like any other number
    // that cannot be a closing time.
    constexpr int64_t kLastMs = 8'640'000'000'000'000;
    // The limit is divided rather than the minutes multiplied, so a huge entry is turned away
    // before the product below could overflow.
    if (const auto minutes = wholeNumber(trimmedAscii(state.closingMinutes));
        minutes && *minutes >= 1 && *minutes <= (kLastMs - nowMs) / 60'000) {
        poll.closesAt = graph::instantFromEpochMs(nowMs + *minutes * 60'000);
    }
    poll.question = trimmedAscii(state.prompt);
    poll.kind = state.fronterPicker ? PollKind::FronterPicker : PollKind::Generic;
    poll.multiSelect = state.allowCoFront;
    return poll;
}

QString pollStatusText(const Poll& poll, int64_t nowMs) {
    if (poll.closed) return QCoreApplication::translate("PollCard", "Closed");
    if (!poll.closesAt) return QCoreApplication::translate("PollCard", "Open");
    const int64_t closesAtMs = graph::epochMsOf(*poll.closesAt);
    // The comparison is strict: a poll closing exactly now still has 0 minutes left and reads as
    // under a minute. The division drops the remainder, so 90,000 ms gives 1 minute.
    if (closesAtMs < nowMs) return QCoreApplication::translate("PollCard", "Closing");
    const int64_t minutes = (closesAtMs - nowMs) / 60'000;
    if (minutes == 0) return QCoreApplication::translate("PollCard", "Closes in under a minute");
    return QCoreApplication::translate("PollCard", "Closes in %1m").arg(minutes);
}

}  // namespace tambrel::journal
