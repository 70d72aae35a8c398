/*
 * Builds a member avatar whose ring follows the member's own display colour, darkened first and
 * then given its alpha, so the avatar's colour stays opaque.
 */
#include "images/ui/front_card_avatar.h"

#include "images/ui/member_avatar.h"
#include "shell/color.h"

namespace tambrel::images::ui {

MemberAvatar* newFrontCardAvatar(const graph::Member& member, QWidget* parent) {
    auto* avatar = new MemberAvatar(member, 48, false, parent);
    const shell::Argb darker = shell::darkenColor(avatarDisplayColor(member), 0.1);
    avatar->setRing(2.0, shell::withAlpha(darker, 180));
    return avatar;
}

}  // namespace tambrel::images::ui
