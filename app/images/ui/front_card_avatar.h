#pragma once

#include "graph/member.h"

class QWidget;

namespace tambrel::images::ui {

class MemberAvatar;

// The avatar of a front card: the member's avatar at 48 with a ring 2 wide in the member's
// colour darkened by a tenth, at alpha 180.
[[nodiscard]] MemberAvatar* newFrontCardAvatar(const graph::Member& member,
                                               QWidget* parent = nullptr);

}  // namespace tambrel::images::ui
