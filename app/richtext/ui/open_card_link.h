#pragma once

#include <string_view>

#include "graph/card_ref.h"
#include "shell/app_links.h"

class QWidget;

namespace tambrel::richtext::ui {

// Opens the page of a card a rich-text view links to: resolves `ref` against the active system's
// PluralKit system id (empty when it has none) and, when that gives a page, pushes it on the
// router of the page `context` sits on. Returns the resolution (a page, another system's card, or
// why there is none) so the view can decide whether to say anything; nothing opens when there
// is no page or `context` is on no router's page. `context` may be null. UI thread only.
shell::CardRouteResult openCardLink(const QWidget* context, const graph::CardRef& ref,
                                    std::string_view activePkSystemId);

}  // namespace tambrel::richtext::ui
