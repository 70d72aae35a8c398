#pragma once

namespace tambrel::tags::ui {

// Puts the tag tree's own node on the platform's list of accessible factories (once per
// process; asking again changes nothing): the list reads as a one-column table of rows, each row
// one node with the tag's label and count, the expand arrow's action as its description, its
// selection in selection mode, and, outside selection mode, the actions "Tag actions for
// <label>", "Move <label> up" and "Move <label> down".
void ensureTagTreeAccessibility();

}  // namespace tambrel::tags::ui
