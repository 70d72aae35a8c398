#pragma once

// The rules the poll dialog and the poll card share with the space service: building a poll from
// the dialog's fields, and the status line of a poll.

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/member.h"
#include "journal/journal_records.h"

namespace tambrel::journal {

// The fields of the "New poll" dialog. A new dialog asks who should front: the fronter picker on,
// no member picked yet, and two free-text options ready for when the picker is turned off.
struct NewPollDialogState {
    std::string prompt = "Who should front?";
    std::string options = "Option one\nOption two";
    std::string closingMinutes;
    bool fronterPicker = true;
    bool allowCoFront = false;
    std::set<std::string> pickedMemberIds;
};

// The poll the dialog's fields make at `nowMs`, none when they give no option. Free-text options
// are the trimmed non-empty lines; picker options are the picked members in the order of
// `members`, labelled with their shown names. Option ids are "opt_" + nowMs + "_" + position. A
// whole number of closing minutes of at least 1 sets the closing time.
[[nodiscard]] std::optional<Poll> buildPollFromDialog(const NewPollDialogState& state,
                                                      const std::vector<graph::Member>& members,
                                                      int64_t nowMs);

// "Closed", "Open" (no closing time), "Closing" (the time has passed), "Closes in 5m", or
// "Closes in under a minute".
[[nodiscard]] QString pollStatusText(const Poll& poll, int64_t nowMs);

}  // namespace tambrel::journal
