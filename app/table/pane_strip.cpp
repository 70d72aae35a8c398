/*
 * Chooses which open panes a strip shows, gives each a place and width, and animates from one
 * arrangement to the next. Places and widths are fractions of the strip; its real width matters
 * only for the layout mode, the minimum pane width and divider drags. The model takes its panes
 * through setPanes and keeps a start and a target slot per id, blended by the progress in m_value.
 * Once a divider is dragged, m_custom holds the widths and overrides that blend until the split is
 * reset or the set of panes changes.
 */
#include "table/pane_strip.h"

#include <algorithm>
#include <cmath>

#include "table/table_layout_mode.h"
#include "table/table_motion.h"

namespace tambrel::table {

// Start and width follow t even outside 0 to 1, so an easing that overshoots moves a pane past its
// place; only the visibility is held within range.
PaneStripSlot PaneStripSlot::lerp(const PaneStripSlot& a, const PaneStripSlot& b, double t) {
    return {a.start + (b.start - a.start) * t, a.width + (b.width - a.width) * t,
            std::clamp(a.visibility + (b.visibility - a.visibility) * t, 0.0, 1.0)};
}

std::map<std::string, PaneStripSlot> stripSlotsFor(const std::vector<StripPane>& panes,
                                                   const std::vector<double>& widths) {
    std::map<std::string, PaneStripSlot> placed;
    double start = 0;
    for (size_t i = 0; i < panes.size(); ++i) {
        // A pane without an entry in widths takes its own fraction, so an empty list gives the
        // default layout.
        const double w = i < widths.size() ? widths[i] : panes[i].fraction;
        placed[panes[i].id] = {start, w, 1.0};
        start += w;
    }
    return placed;
}

std::vector<double> enforceMinimumWidths(std::vector<double> widths, double stripWidth) {
    const size_t n = widths.size();
    if (stripWidth <= 0 || n < 2) return widths;
    // The minimum is at most 1/n, so that n minimum panes still fit into the strip.
    const double m = std::min(kMinPaneWidth / stripWidth, 1.0 / static_cast<double>(n));
    if (std::all_of(widths.begin(), widths.end(), [m](double w) { return w >= m; })) {
        return widths;
    }
    std::vector<double> result(n, 0.0);
    double remaining = 0;
    for (const double w : widths) remaining += w;
    double share = 1.0;
    bool changed = true;
    // Raising one pane takes room from the others and can push another below the minimum, so
    // passes repeat until none is raised. With a minimum of 0.2, the widths 0.1, 0.22, 0.68 first
    // raise 0.1; then 0.22 * 0.8 / 0.9 is about 0.196 and is raised too, which leaves 0.6 for the
    // last.
    while (changed && remaining > 0) {
        changed = false;
        for (size_t j = 0; j < n; ++j) {
            // Zero marks a pane not yet fixed at the minimum.
            if (result[j] != 0) continue;
            if (widths[j] * share / remaining < m) {
                result[j] = m;
                remaining -= widths[j];
                share -= m;
                changed = true;
            }
        }
    }
    for (size_t j = 0; j < n; ++j) {
        if (result[j] == 0) result[j] = remaining > 0 ? widths[j] * share / remaining : 0;
    }
    return result;
}

std::vector<StripPane> computeStripPanes(double width, const std::vector<std::string>& openIds,
                                         const std::string& focus,
                                         std::optional<int> previousStart) {
    const int n = static_cast<int>(openIds.size());
    if (n == 0) return {};
    const StripShares shares = stripShares(stripModeForWidth(width));
    const int count = std::min(n, shares.visibleCount);
    const auto at = std::find(openIds.begin(), openIds.end(), focus);
    // A focus that is not among the open ids ends up on the last pane.
    const int f = std::clamp(static_cast<int>(at - openIds.begin()), 0, n - 1);
    int start = 0;
    if (!previousStart) {
        // Without an earlier window the focus is centred as far as the ends allow: with six panes,
        // three visible and the focus at 4, the window starts at 3.
        start = std::clamp(f - (count - 1) / 2, 0, n - count);
    } else {
        // The list may have shrunk since, so the old start is clamped first. The window then moves
        // only as far as needed to hold the focus: from panes 1 and 2, a focus at 3 moves the
        // start to 2.
        const int s = std::clamp(*previousStart, 0, n - count);
        if (f < s) {
            start = f;
        } else if (f >= s + count) {
            start = f - count + 1;
        } else {
            start = s;
        }
    }
    // Dividing by the sum of the visible weights makes the fractions add up to 1 even when fewer
    // panes are open than the mode allows.
    double total = 0;
    for (int j = start; j < start + count; ++j) {
        total += j == f ? shares.focusedShare : shares.otherShare;
    }
    std::vector<StripPane> panes;
    for (int j = start; j < start + count; ++j) {
        const double weight = j == f ? shares.focusedShare : shares.otherShare;
        panes.push_back({openIds[static_cast<size_t>(j)], j, total > 0 ? weight / total : 0,
                         j == f});
    }
    return panes;
}

// ---- PaneStripModel -----------------------------------------------------------------------------

std::map<std::string, PaneStripSlot> PaneStripModel::displayedNow() const {
    std::map<std::string, PaneStripSlot> shown;
    const double eased = springCurve(m_value);
    for (const auto& [id, target] : m_target) {
        const auto from = m_from.find(id);
        shown[id] = PaneStripSlot::lerp(from == m_from.end() ? target : from->second, target, eased);
    }
    return shown;
}

std::map<std::string, PaneStripSlot> PaneStripModel::currentSlots(double stripWidth) const {
    if (!m_custom) return displayedNow();
    // The minimum is applied to a copy, so the widths the user chose come back when a narrow strip
    // grows again.
    return stripSlotsFor(m_panes, enforceMinimumWidths(*m_custom, stripWidth));
}

std::vector<std::string> PaneStripModel::drawOrder() const {
    std::vector<std::string> ids;
    const auto isPane = [this](const std::string& id) {
        return std::any_of(m_panes.begin(), m_panes.end(),
                           [&id](const StripPane& p) { return p.id == id; });
    };
    // Panes on their way out come first, so the current ones are drawn after them.
    for (const auto& [id, slot] : m_target) {
        if (!isPane(id) && (!m_has || m_has(id))) ids.push_back(id);
    }
    for (const auto& pane : m_panes) {
        if (!m_has || m_has(pane.id)) ids.push_back(pane.id);
    }
    return ids;
}

void PaneStripModel::setPanes(std::vector<StripPane> panes, double stripWidth) {
    const bool first = m_target.empty() && m_panes.empty();
    if (panes == m_panes && !first) {
        m_lastWidth = stripWidth;
        return;
    }
    const bool sameIds =
        panes.size() == m_panes.size() &&
        std::equal(panes.begin(), panes.end(), m_panes.begin(),
                   [](const StripPane& a, const StripPane& b) { return a.id == b.id; });
    std::vector<StripPane> old = std::exchange(m_panes, std::move(panes));
    if (first) {
        m_target = stripSlotsFor(m_panes);
        m_from = m_target;
        m_value = 1.0;
        m_lastWidth = stripWidth;
        notify();
        return;
    }
    // The user's widths outlive a change of focus or of the default shares.
    if (sameIds && m_custom) {
        m_lastWidth = stripWidth;
        notify();
        return;
    }
    std::optional<std::map<std::string, PaneStripSlot>> start;
    if (m_custom) {
        // This needs the old panes, the user's widths and the previous strip width, so it comes
        // before m_custom is cleared and m_lastWidth is updated.
        start = stripSlotsFor(old, enforceMinimumWidths(*m_custom, m_lastWidth));
        m_custom.reset();  // the ids changed (same ids kept them above)
    }
    // A drag in progress stops moving the panes.
    if (!sameIds) ++m_generation;
    m_lastWidth = stripWidth;
    transition(std::move(start));
}

void PaneStripModel::transition(std::optional<std::map<std::string, PaneStripSlot>> fromSlots) {
    // Without given slots the new transition starts from what is shown now, so one that interrupts
    // another does not jump. This must be read before the maps are replaced.
    const std::map<std::string, PaneStripSlot> f = fromSlots ? *fromSlots : displayedNow();
    std::map<std::string, PaneStripSlot> target = stripSlotsFor(m_panes);
    std::map<std::string, PaneStripSlot> from;
    for (const auto& [id, slot] : target) {
        const auto it = f.find(id);
        // A new pane fades in at its final place.
        from[id] = it != f.end() ? it->second : PaneStripSlot{slot.start, slot.width, 0.0};
    }
    for (const auto& [id, slot] : f) {
        if (target.contains(id)) continue;
        // A leaving pane fades out in place, unless it has no container left or is gone already.
        if ((m_has && !m_has(id)) || slot.visibility <= 0) continue;
        from[id] = slot;
        target[id] = {slot.start, slot.width, 0.0};
    }
    m_from = std::move(from);
    m_target = std::move(target);
    if (m_reduceMotion) {
        m_tween.stop();
        m_value = 1.0;
        dropInvisible();
        notify();
        return;
    }
    m_tween.start(kStripTransitionMs, [this](double t) {
        m_value = t;
        if (t >= 1.0) {
            dropInvisible();
        }
        notify();
    });
}

void PaneStripModel::dropInvisible() {
    std::map<std::string, PaneStripSlot> kept;
    for (const auto& [id, slot] : m_target) {
        if (slot.visibility > 0) kept[id] = slot;
    }
    m_target = kept;
    // With equal start and target, displayedNow gives the same slots at any progress.
    m_from = std::move(kept);
}

void PaneStripModel::onDividerDrag(const std::string& leftId, const std::string& rightId,
                                   double delta, double stripWidth) {
    if (stripWidth <= 0 || !std::isfinite(stripWidth)) return;
    const auto left = std::find_if(m_panes.begin(), m_panes.end(),
                                   [&](const StripPane& p) { return p.id == leftId; });
    // The two panes must still be neighbours in this order; a drag on a divider that no longer
    // exists does nothing.
    if (left == m_panes.end() || left + 1 == m_panes.end() || (left + 1)->id != rightId) return;
    const auto l = static_cast<size_t>(left - m_panes.begin());
    const std::map<std::string, PaneStripSlot> placed = currentSlots(stripWidth);
    std::vector<double> widths;
    double total = 0;
    for (const auto& pane : m_panes) {
        const auto it = placed.find(pane.id);
        widths.push_back(it == placed.end() ? pane.fraction : it->second.width);
        total += widths.back();
    }
    if (total <= 0) return;
    // During a transition the shown widths of the current panes need not add up to 1, so they are
    // scaled first.
    if (std::abs(total - 1) > 1e-9) {
        for (double& w : widths) w /= total;
    }
    widths = enforceMinimumWidths(std::move(widths), stripWidth);
    const double pair = widths[l] + widths[l + 1];
    // Half the pair is the upper limit for the minimum, which keeps the clamp's bounds in order.
    // Only this pair changes: at a strip width of 1000, widths 0.3 and 0.3 with a delta of 50
    // become 0.35 and 0.25, if the minimum allows.
    const double m = std::min(kMinPaneWidth / stripWidth, pair / 2);
    const double newLeft = std::clamp(widths[l] + delta / stripWidth, m, pair - m);
    if (m_custom && std::abs(newLeft - widths[l]) < 1e-9) return;
    widths[l] = newLeft;
    widths[l + 1] = pair - newLeft;
    m_custom = widths;
    m_target = stripSlotsFor(m_panes, widths);
    m_from = m_target;
    // Ends a running transition, whose callback would otherwise go on changing m_value.
    m_tween.stop();
    m_value = 1.0;
    m_lastWidth = stripWidth;
    notify();
}

void PaneStripModel::resetSplit(double stripWidth) {
    if (!m_custom) return;
    // Taken while m_custom is still set, so the panes glide back from the widths the user sees.
    const std::map<std::string, PaneStripSlot> shown = currentSlots(stripWidth);
    m_custom.reset();
    transition(shown);
}

}  // namespace tambrel::table
