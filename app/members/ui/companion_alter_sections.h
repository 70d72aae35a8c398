#pragma once

// The hook through which the companion-bot integration puts its alter sections into the member
// editor, below the PluralKit card: the editor hands over what a section may read and change
// (its alter forms, the shared fields, the proxy-tag rows) and the integration builds the block.
// Without an installed builder the editor shows none.

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "members/member_edit_form.h"

namespace tambrel::members::ui {

// What the member editor gives the companion sections. Every function is the editor's and may
// be called only while the editor lives (the block is its child).
struct CompanionSectionHost {
    std::string memberId;
    // The system being edited; links and conflicts are written there.
    std::optional<graph::WillowAddress> address;
    // The form of an instance, made from the stored member the first time it is asked for and
    // kept for the editor's life (the reference stays valid as long).
    std::function<TallowquillAlterForm&(TallowquillInstanceId, const std::string& noteKey)>
        formFor;
    // The editor's shared values: "name", "displayName", "pronouns", "desc", "color",
    // "avatarUrl", "bannerUrl", "webhookAvatarUrl", "proxyTags" (a list of prefix and suffix).
    std::function<Json()> formValues;
    // Puts a value into one of those shared fields.
    std::function<void(const std::string&, const Json&)> applyValue;
    // A form or a shared field changed: the editor counts its unsaved changes again.
    std::function<void()> onChanged;
    // The editor's shared proxy-tag rows and what to call after changing them.
    std::vector<ProxyTagRow>* proxyTagRows = nullptr;
    std::function<void()> proxyTagsChanged;
};

// The block of sections. The editor calls refresh() after every change of its fields.
class CompanionSectionsBlock : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
};

using CompanionSectionsBuilder = std::function<CompanionSectionsBlock*(
    state::Container& container, CompanionSectionHost host, QWidget* parent)>;
// Empty until the companion-bot screens install theirs.
extern const state::Provider<CompanionSectionsBuilder> companionSectionsBuilderProvider;

}  // namespace tambrel::members::ui
