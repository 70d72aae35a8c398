#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "images/image_slot_bundle.h"

namespace tambrel::images {

// A set of texts that remembers the order of first insertion (the index writes it in that order).
class OrderedTextSet {
public:
    [[nodiscard]] bool contains(const std::string& value) const { return m_index.count(value); }
    // Answers whether the value was new.
    bool insert(const std::string& value);
    // Answers whether the value was there.
    bool erase(const std::string& value);
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    [[nodiscard]] size_t size() const { return m_items.size(); }
    [[nodiscard]] const std::vector<std::string>& items() const { return m_items; }
    void clear();

    friend bool operator==(const OrderedTextSet& a, const OrderedTextSet& b) {
        return a.m_items == b.m_items;
    }

private:
    std::vector<std::string> m_items;
    std::unordered_map<std::string, size_t> m_index;
};

// A map from text to integer that remembers the order of first insertion.
class OrderedTimeMap {
public:
    [[nodiscard]] const int64_t* find(const std::string& key) const;
    void set(const std::string& key, int64_t value);
    // Sets the value when the key is absent or its value is lower; never lowers it.
    void raise(const std::string& key, int64_t value);
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    [[nodiscard]] const std::vector<std::pair<std::string, int64_t>>& items() const {
        return m_items;
    }
    void clear();

    friend bool operator==(const OrderedTimeMap& a, const OrderedTimeMap& b) {
        return a.m_items == b.m_items;
    }

private:
    std::vector<std::pair<std::string, int64_t>> m_items;
    std::unordered_map<std::string, size_t> m_index;
};

// An entry time of the sync layer: microseconds since the Unix epoch. Graph stamps count
// milliseconds; a distinct type keeps the two from ever meeting in the mirror's comparisons.
struct MirrorMicros {
    int64_t value = 0;
    friend auto operator<=>(const MirrorMicros&, const MirrorMicros&) = default;
};

// What the mirror between devices tracks for one store: which slots (id, owner, role) and which
// whole pictures changed here, were removed, and the newest entry time seen for each.
struct ImageMirrorState {
    OrderedTextSet dirty;
    OrderedTextSet deleted;
    OrderedTimeMap at;
    OrderedTextSet slotDirty;
    OrderedTextSet slotDeleted;
    OrderedTimeMap slotAt;

    [[nodiscard]] bool empty() const {
        return dirty.empty() && deleted.empty() && at.empty() && slotDirty.empty() &&
               slotDeleted.empty() && slotAt.empty();
    }
    void clear();

    friend bool operator==(const ImageMirrorState&, const ImageMirrorState&) = default;

    // Raises the recorded time of a picture or a slot key; never lowers it.
    void raisePictureTime(const std::string& id, MirrorMicros t) { at.raise(id, t.value); }
    void raiseSlotTime(const std::string& slotKey, MirrorMicros t) {
        slotAt.raise(slotKey, t.value);
    }
    [[nodiscard]] std::optional<MirrorMicros> pictureTime(const std::string& id) const;
};

// ---- The mirror's rules over a list of records and its state ---------------------------------
// None of these waits or touches the disk; the store calls them on its loaded list and saves.

// One bundle per picture id, sorted by id: the records that take part in the mirror (wanting
// encrypted sync) and the removed slots of slotDeleted that no record of the id occupies. An id
// with records of which none takes part gives no bundle; an id without records (known from
// slotDeleted or deleted) gives a tombstone. `onlyId` keeps that picture alone.
[[nodiscard]] std::map<std::string, ImageSlotBundle> bundlesByOwner(
    const std::vector<ImageAsset>& records, const ImageMirrorState& mirror,
    const std::optional<std::string>& onlyId = std::nullopt);

// Whether a remote state of the slot with entry time t may replace the local one: neither the
// picture nor the slot has a change the mirror has not confirmed, and the slot's recorded time
// is below t.
[[nodiscard]] bool mayApplyRemoteSlot(const ImageMirrorState& mirror, std::string_view id,
                                      std::string_view ownerId, ImageRole role, MirrorMicros t);

// The records with a fetched record placed in its slot (it carries its new localPath). A fetched
// primary yields to an unconfirmed local choice of another primary (and its slot becomes dirty
// so that the choice is sent back); otherwise it demotes the slot's other primaries, whose slots
// become dirty. The slot leaves slotDeleted and its time rises to t.
[[nodiscard]] std::vector<ImageAsset> placeSlotRecord(const std::vector<ImageAsset>& records,
                                                      ImageMirrorState& mirror, ImageAsset incoming,
                                                      MirrorMicros t);

// Records that the mirror holds `bundle` (at time t when given): raises the slot times, and
// clears the dirty mark of every slot whose local state still equals the bundle's; a tombstone
// clears the picture's whole-picture mark once no record of it is left. Does not change records.
// Answers whether anything changed.
bool applyRemoteBundle(ImageMirrorState& mirror, const std::vector<ImageAsset>& records,
                       const ImageSlotBundle& bundle, std::optional<MirrorMicros> t);

struct PictureSyncState {
    bool hasLocalChanges = false;
    std::optional<MirrorMicros> at;
};
[[nodiscard]] PictureSyncState pictureSyncState(const std::vector<ImageAsset>& records,
                                                const ImageMirrorState& mirror,
                                                const std::string& id);

}  // namespace tambrel::images
