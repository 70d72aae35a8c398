#pragma once

// The stored order of the front cards ("m:" + member id, "cf:" + custom front id): a JSON list of
// texts under "front_card_order_" + the active system's address key, or "front_card_order"
// without an active system. Unlike the custom order there is no fall-back to the bare key: each
// system starts with its own empty order. A stored value that is not a list of texts is ignored.
// UI thread only.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"

namespace tambrel::deck {

class FrontCardOrderNotifier : public PreferenceNotifier<std::vector<std::string>> {
public:
    FrontCardOrderNotifier();
    // Places `ids` in the order (see placeFrontCardIds) and stores the result.
    QCoro::Task<bool> placeIds(std::vector<std::string> ids);

protected:
    QCoro::Task<std::optional<std::vector<std::string>>> loadValue(PreferenceStore& store) override;
};

extern const state::NotifierProvider<FrontCardOrderNotifier> frontCardOrderProvider;

}  // namespace tambrel::deck
