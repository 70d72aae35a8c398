#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "graph/member.h"
#include "graph/tag_record.h"

namespace tambrel::onboarding::ui {

// The practice deck of the card settings page: plush figures of the synthesiser catalogue's
// characters with made-up profiles, twelve practice tags and a front status. Every member is
// drawn from a stream seeded by its number alone, so the deck is the same on every visit and
// on every machine; nothing of it is ever stored or reaches a system.
//
// Not thread-safe (members are made on first use and kept); one deck per page.
class PracticeDeck {
public:
    static constexpr int64_t kSeed = 389360;
    static constexpr uint64_t kFrontStatusSeed = 368903;
    // The deck's members: the card order starts as 0 .. kMemberCount − 1.
    static constexpr int kMemberCount = 64;

    PracticeDeck();

    // The catalogue entries that have plush art, in catalogue order.
    [[nodiscard]] const std::vector<std::string>& characters() const { return m_characters; }
    [[nodiscard]] const std::vector<graph::TagRecord>& tags() const { return m_tags; }
    [[nodiscard]] const std::string& frontStatus() const { return m_frontStatus; }

    // Member n (n ≥ 0), made on first use.
    [[nodiscard]] const graph::Member& memberAt(int n);

private:
    std::vector<std::string> m_characters;
    std::vector<graph::TagRecord> m_tags;
    std::string m_frontStatus;
    std::map<int, graph::Member> m_members;
};

// "fumo-preview-" and n.
[[nodiscard]] std::string practiceMemberId(int n);

// The practice card order after carrying the card at `from` to `to`: unchanged while locked
// or when the two are one place; else the order is first extended with the identity numbers
// up to the larger place, then the entry at `from` moves to `to`. Answers whether it changed.
bool movePracticeCard(std::vector<int>& order, int from, int to, bool locked);

// The next card size smaller (direction < 0) or larger: chibi stays chibi, and a step that
// would reach the editor size keeps the current one.
[[nodiscard]] CardSize stepCardSize(CardSize size, int direction);

// The sections of the card settings page a practice step points at.
enum class PracticeSpot { Deck, Dwell, Dragging, Grip, Center, Sideways, Details, Zoom, Lock };
// The spots that live in the settings list (the narrow layout's sheet holds them).
[[nodiscard]] bool isSheetSpot(PracticeSpot spot);

struct PracticeStep {
    const char* title;  // untranslated; the page translates in its own context
    PracticeSpot spot;
    const char* body;
};
// The eight steps of the card practice tour, in order.
[[nodiscard]] const std::vector<PracticeStep>& practiceSteps();

}  // namespace tambrel::onboarding::ui
