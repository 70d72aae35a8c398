/*
 * Defaults to an empty std::function, which throws std::bad_function_call if it is called without
 * a check.
 */
#include "members/ui/companion_alter_sections.h"

namespace tambrel::members::ui {

const state::Provider<CompanionSectionsBuilder> companionSectionsBuilderProvider{
    "companionSectionsBuilderProvider", [](state::Ref&) { return CompanionSectionsBuilder(); }};

}  // namespace tambrel::members::ui
