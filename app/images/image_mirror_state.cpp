/*
 * Tracks which pictures and slots have local changes still to send, which were removed and the
 * newest time known for each, and uses this to build outgoing bundles and to judge incoming ones.
 * Picture marks are keyed by picture id; slot marks are keyed by id, owner and role together. For
 * incoming data, mayApplyRemoteSlot is the gate and placeSlotRecord does not repeat its checks, so
 * the gate has to be asked first. applyRemoteBundle then drops the marks that a bundle has
 * settled, and pictureSyncState reports what is left for one picture.
 */
#include "images/image_mirror_state.h"

#include <algorithm>
#include <set>

#include "core/json.h"

namespace tambrel::images {

// m_index maps each value to its position in m_items, and the two must stay in step. A duplicate
// keeps its first position.
bool OrderedTextSet::insert(const std::string& value) {
    if (m_index.count(value)) return false;
    m_index.emplace(value, m_items.size());
    m_items.push_back(value);
    return true;
}

bool OrderedTextSet::erase(const std::string& value) {
    auto it = m_index.find(value);
    if (it == m_index.end()) return false;
    // The position is copied out first, because erasing the index entry invalidates `it`.
    const size_t at = it->second;
    m_index.erase(it);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
    // Everything behind the gap has moved down by one, so its index entries are rewritten. Erasing
    // a from {a, b, c} sets b from 1 to 0 and c from 2 to 1.
    for (size_t i = at; i < m_items.size(); ++i) m_index[m_items[i]] = i;
    return true;
}

void OrderedTextSet::clear() {
    m_items.clear();
    m_index.clear();
}

// The pointer leads into m_items: adding a key may reallocate the vector and clear() empties it,
// so use the result before either.
const int64_t* OrderedTimeMap::find(const std::string& key) const {
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_items[it->second].second;
}

// A known key gets the new value, even a lower one, and keeps its position. Use raise() where time
// must not go back.
void OrderedTimeMap::set(const std::string& key, int64_t value) {
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_items[it->second].second = value;
        return;
    }
    m_index.emplace(key, m_items.size());
    m_items.emplace_back(key, value);
}

// Moves a time forward only; an equal or older value changes nothing, and a missing key is added
// whatever the value.
void OrderedTimeMap::raise(const std::string& key, int64_t value) {
    const int64_t* current = find(key);
    if (current == nullptr || *current < value) set(key, value);
}

void OrderedTimeMap::clear() {
    m_items.clear();
    m_index.clear();
}

void ImageMirrorState::clear() {
    dirty.clear();
    deleted.clear();
    at.clear();
    slotDirty.clear();
    slotDeleted.clear();
    slotAt.clear();
}

// nullopt means that no time was recorded, which differs from a recorded time of 0.
std::optional<MirrorMicros> ImageMirrorState::pictureTime(const std::string& id) const {
    const int64_t* t = at.find(id);
    if (t == nullptr) return std::nullopt;
    return MirrorMicros{*t};
}

namespace {

struct ParsedSlotKey {
    std::string id;
    RemovedSlot slot;
};

// id, U+0000, owner, U+0000, role name; anything else (another count of parts, no role) is none.
std::optional<ParsedSlotKey> parseSlotKey(const std::string& key) {
    // With id "p1" and owner "m1" the separators stand at 2 and 5: the id is the first two
    // characters, the owner the two from 3, and the role name starts at 6.
    const size_t first = key.find('\0');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = key.find('\0', first + 1);
    if (second == std::string::npos) return std::nullopt;
    if (key.find('\0', second + 1) != std::string::npos) return std::nullopt;
    const std::optional<ImageRole> role = parseImageRole(std::string_view(key).substr(second + 1));
    if (!role) return std::nullopt;
    return ParsedSlotKey{key.substr(0, first), {key.substr(first + 1, second - first - 1), *role}};
}

bool occupies(const ImageAsset& record, std::string_view id, std::string_view ownerId,
              ImageRole role) {
    return record.id == id && record.ownerId == ownerId && record.role == role;
}

}  // namespace

// The result is keyed by picture id, one bundle for each, and `onlyId` limits the work to a single
// picture.
std::map<std::string, ImageSlotBundle> bundlesByOwner(const std::vector<ImageAsset>& records,
                                                      const ImageMirrorState& mirror,
                                                      const std::optional<std::string>& onlyId) {
    auto wanted = [&onlyId](const std::string& id) { return !onlyId || *onlyId == id; };
    // The pointers lead into `records`, which stays unchanged for the whole call.
    std::map<std::string, std::vector<const ImageAsset*>> byId;
    for (const ImageAsset& record : records) {
        if (wanted(record.id)) byId[record.id].push_back(&record);
    }
    std::map<std::string, std::vector<RemovedSlot>> removedById;
    for (const std::string& key : mirror.slotDeleted.items()) {
        std::optional<ParsedSlotKey> parsed = parseSlotKey(key);
        if (!parsed || !wanted(parsed->id)) continue;
        // A removal mark gives way to a record that fills the same slot again; otherwise one
        // bundle could name the slot as both present and removed.
        bool stillThere = false;
        auto it = byId.find(parsed->id);
        if (it != byId.end()) {
            for (const ImageAsset* record : it->second) {
                if (occupies(*record, parsed->id, parsed->slot.ownerId, parsed->slot.role)) {
                    stillThere = true;
                }
            }
        }
        if (!stillThere) removedById[parsed->id].push_back(std::move(parsed->slot));
    }
    std::set<std::string> ids;
    for (const auto& [id, list] : byId) ids.insert(id);
    for (const auto& [id, list] : removedById) ids.insert(id);
    // A deleted picture may have neither records nor removed slots. Its id still needs a bundle,
    // which then has empty lists and serves as the tombstone.
    for (const std::string& id : mirror.deleted.items()) {
        if (wanted(id)) ids.insert(id);
    }

    std::map<std::string, ImageSlotBundle> out;
    for (const std::string& id : ids) {
        ImageSlotBundle bundle;
        bundle.id = id;
        auto group = byId.find(id);
        const bool hasRecords = group != byId.end() && !group->second.empty();
        if (hasRecords) {
            for (const ImageAsset* record : group->second) {
                if (record->wantsEncryptedSync) bundle.assets.push_back(*record);
            }
            // A picture kept on this device only: not even a tombstone may speak for it.
            if (bundle.assets.empty()) continue;
        }
        auto removed = removedById.find(id);
        if (removed != removedById.end()) bundle.removed = removed->second;
        sortIntoBundleOrder(bundle.assets);
        sortIntoBundleOrder(bundle.removed);
        out.emplace(id, std::move(bundle));
    }
    return out;
}

bool mayApplyRemoteSlot(const ImageMirrorState& mirror, std::string_view id,
                        std::string_view ownerId, ImageRole role, MirrorMicros t) {
    const std::string idText(id);
    // An unsent local change, to the whole picture or to this slot, wins over the remote one
    // whatever its time.
    if (mirror.dirty.contains(idText)) return false;
    const std::string key = slotKeyOf(id, ownerId, role);
    if (mirror.slotDirty.contains(key)) return false;
    const int64_t* recorded = mirror.slotAt.find(key);
    // The comparison is strict, so a change is not applied twice: with 500 recorded, 500 is
    // refused and 501 passes. A slot without a time counts as -1, which lets time 0 pass.
    return (recorded == nullptr ? -1 : *recorded) < t.value;
}

// Returns a new list with `incoming` at its end and updates the marks in `mirror`. If `incoming`
// ends up primary, it is the only primary for its owner and role. Say p1 is primary and p2 arrives
// as primary: p1 steps down if its slot has no unsent change, else p2 is stored as not primary.
std::vector<ImageAsset> placeSlotRecord(const std::vector<ImageAsset>& records,
                                        ImageMirrorState& mirror, ImageAsset incoming,
                                        MirrorMicros t) {
    // Compares owner and role but not the picture id, since several pictures can share an owner
    // and role.
    auto sameSlot = [&incoming](const ImageAsset& r) {
        return r.ownerId == incoming.ownerId && r.role == incoming.role;
    };
    bool lostPrimary = false;
    if (incoming.isPrimary) {
        for (const ImageAsset& r : records) {
            if (sameSlot(r) && r.id != incoming.id && r.isPrimary &&
                mirror.slotDirty.contains(r.slotKey())) {
                lostPrimary = true;
            }
        }
        if (lostPrimary) incoming.isPrimary = false;
    }
    std::vector<ImageAsset> next;
    next.reserve(records.size() + 1);
    for (const ImageAsset& r : records) {
        // The older record of the same picture in this slot is left out, because `incoming`
        // replaces it.
        if (sameSlot(r) && r.id == incoming.id) continue;
        if (incoming.isPrimary && sameSlot(r) && r.isPrimary) {
            next.push_back(r.copyWith({.isPrimary = false}));
            // Stepping down is a change made here, so it is marked to be sent.
            mirror.slotDirty.insert(r.slotKey());
            continue;
        }
        next.push_back(r);
    }
    // The key is taken before `incoming` is moved from.
    const std::string key = incoming.slotKey();
    next.push_back(std::move(incoming));
    // The slot is filled again, so its removal mark no longer holds.
    mirror.slotDeleted.erase(key);
    mirror.raiseSlotTime(key, t);
    // The stored record now differs from the one received, so the lost primary flag has to be sent
    // back.
    if (lostPrimary) mirror.slotDirty.insert(key);
    return next;
}

// Leaves the records alone and returns true only if a dirty mark was dropped; a raised time alone
// is not reported. Without `t` the times stay as they are.
bool applyRemoteBundle(ImageMirrorState& mirror, const std::vector<ImageAsset>& records,
                       const ImageSlotBundle& bundle, std::optional<MirrorMicros> t) {
    bool changed = false;
    for (const ImageAsset& asset : bundle.assets) {
        const std::string key = slotKeyOf(bundle.id, asset.ownerId, asset.role);
        if (t) mirror.raiseSlotTime(key, *t);
        if (!mirror.slotDirty.contains(key)) continue;
        // The mark goes only if the local record has the same sync form as the bundle's. If it was
        // edited since, the mark stays and the edit is still to be sent.
        const bool matches = std::any_of(records.begin(), records.end(), [&](const ImageAsset& r) {
            return occupies(r, bundle.id, asset.ownerId, asset.role) && sameSyncForm(r, asset);
        });
        if (matches) changed |= mirror.slotDirty.erase(key);
    }
    for (const RemovedSlot& slot : bundle.removed) {
        const std::string key = slotKeyOf(bundle.id, slot.ownerId, slot.role);
        if (t) mirror.raiseSlotTime(key, *t);
        if (!mirror.slotDirty.contains(key)) continue;
        const bool occupied = std::any_of(records.begin(), records.end(), [&](const ImageAsset& r) {
            return occupies(r, bundle.id, slot.ownerId, slot.role);
        });
        // A removal is settled only while the slot is empty here and marked as removed. The
        // slotDeleted mark itself stays.
        if (!occupied && mirror.slotDeleted.contains(key)) changed |= mirror.slotDirty.erase(key);
    }
    // A bundle without assets settles the mark on the whole picture, but only if no local record
    // still uses the id.
    if (bundle.assets.empty() && mirror.dirty.contains(bundle.id)) {
        const bool anyRecord = std::any_of(records.begin(), records.end(),
                                           [&](const ImageAsset& r) { return r.id == bundle.id; });
        if (!anyRecord) changed |= mirror.dirty.erase(bundle.id);
    }
    return changed;
}

PictureSyncState pictureSyncState(const std::vector<ImageAsset>& records,
                                  const ImageMirrorState& mirror, const std::string& id) {
    PictureSyncState state;
    state.at = mirror.pictureTime(id);
    // A mark on the whole picture answers the question, so no bundle needs building.
    if (mirror.dirty.contains(id)) {
        state.hasLocalChanges = true;
        return state;
    }
    const auto bundles = bundlesByOwner(records, mirror, id);
    auto it = bundles.find(id);
    // Without a bundle, for instance when none of the picture's records wants encrypted sync,
    // leftover slot marks are not reported as changes.
    if (it == bundles.end()) return state;
    for (const ImageAsset& asset : it->second.assets) {
        if (mirror.slotDirty.contains(slotKeyOf(id, asset.ownerId, asset.role)))
            state.hasLocalChanges = true;
    }
    for (const RemovedSlot& slot : it->second.removed) {
        if (mirror.slotDirty.contains(slotKeyOf(id, slot.ownerId, slot.role)))
            state.hasLocalChanges = true;
    }
    return state;
}

}  // namespace tambrel::images
