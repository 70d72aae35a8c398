#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "graph/member.h"

namespace tambrel::graph {

// An iterator over members held either way: in an array of members, or as shared records.
class MemberIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = const Member*;
    using reference = const Member&;

    MemberIterator() = default;
    MemberIterator(const Member* plain, const std::shared_ptr<const Member>* shared,
                   difference_type at)
        : m_plain(plain), m_shared(shared), m_at(at) {}

    reference operator*() const { return m_plain ? m_plain[m_at] : *m_shared[m_at]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    MemberIterator& operator++() {
        ++m_at;
        return *this;
    }
    MemberIterator operator++(int) {
        auto was = *this;
        ++m_at;
        return was;
    }
    MemberIterator& operator--() {
        --m_at;
        return *this;
    }
    MemberIterator operator--(int) {
        auto was = *this;
        --m_at;
        return was;
    }
    MemberIterator& operator+=(difference_type n) {
        m_at += n;
        return *this;
    }
    MemberIterator& operator-=(difference_type n) {
        m_at -= n;
        return *this;
    }
    friend MemberIterator operator+(MemberIterator i, difference_type n) { return i += n; }
    friend MemberIterator operator+(difference_type n, MemberIterator i) { return i += n; }
    friend MemberIterator operator-(MemberIterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(MemberIterator a, MemberIterator b) { return a.m_at - b.m_at; }
    friend bool operator==(MemberIterator a, MemberIterator b) { return a.m_at == b.m_at; }
    friend auto operator<=>(MemberIterator a, MemberIterator b) { return a.m_at <=> b.m_at; }

private:
    const Member* m_plain = nullptr;
    const std::shared_ptr<const Member>* m_shared = nullptr;
    difference_type m_at = 0;
};

// A list of members its readers share: each member is an immutable record held by pointer, and
// the list of records itself is shared too, so a copy of the list costs one pointer, never a
// member nor a walk over the records. Read like a vector of members.
class SharedMembers {
public:
    using Records = std::vector<std::shared_ptr<const Member>>;

    using const_iterator = MemberIterator;
    using iterator = const_iterator;
    using value_type = Member;
    using size_type = std::size_t;

    SharedMembers() = default;
    explicit SharedMembers(Records records)
        : m_records(std::make_shared<const Records>(std::move(records))) {}
    // Each member moved into a record of its own.
    SharedMembers(std::vector<Member> members) {  // NOLINT: read as the list it holds
        Records records;
        records.reserve(members.size());
        for (Member& m : members) records.push_back(std::make_shared<const Member>(std::move(m)));
        m_records = std::make_shared<const Records>(std::move(records));
    }
    SharedMembers(std::initializer_list<Member> members)
        : SharedMembers(std::vector<Member>(members)) {}

    [[nodiscard]] const Records& records() const { return m_records ? *m_records : kNoRecords; }
    [[nodiscard]] std::size_t size() const { return records().size(); }
    [[nodiscard]] bool empty() const { return records().empty(); }
    [[nodiscard]] const Member& operator[](std::size_t i) const { return *records()[i]; }
    [[nodiscard]] const Member& front() const { return *records().front(); }
    [[nodiscard]] const Member& back() const { return *records().back(); }
    [[nodiscard]] const_iterator begin() const { return {nullptr, records().data(), 0}; }
    [[nodiscard]] const_iterator end() const {
        return {nullptr, records().data(), static_cast<std::ptrdiff_t>(records().size())};
    }
    // A copy of every member, for a reader that must own them.
    [[nodiscard]] std::vector<Member> toVector() const {
        return std::vector<Member>(begin(), end());
    }

    // The same records in the same order.
    friend bool operator==(const SharedMembers& a, const SharedMembers& b) {
        return a.m_records == b.m_records || a.records() == b.records();
    }

private:
    inline static const Records kNoRecords{};
    std::shared_ptr<const Records> m_records;
};

// A read-only view of members held either way: in a vector of members or as shared records.
// For parameters: it points into the caller's list and must not outlive it.
class MemberRange {
public:
    using const_iterator = MemberIterator;
    using iterator = const_iterator;
    using value_type = Member;
    using size_type = std::size_t;

    MemberRange() = default;
    MemberRange(const std::vector<Member>& members)  // NOLINT: a view of either list
        : m_plain(members.data()), m_size(members.size()) {}
    MemberRange(const SharedMembers& members)  // NOLINT: a view of either list
        : m_shared(members.records().data()), m_size(members.size()) {}

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] const Member& operator[](std::size_t i) const {
        return m_plain ? m_plain[i] : *m_shared[i];
    }
    [[nodiscard]] const Member& front() const { return (*this)[0]; }
    [[nodiscard]] const Member& back() const { return (*this)[m_size - 1]; }
    [[nodiscard]] const_iterator begin() const { return {m_plain, m_shared, 0}; }
    [[nodiscard]] const_iterator end() const {
        return {m_plain, m_shared, static_cast<std::ptrdiff_t>(m_size)};
    }
    [[nodiscard]] std::vector<Member> toVector() const {
        return std::vector<Member>(begin(), end());
    }

private:
    const Member* m_plain = nullptr;
    const std::shared_ptr<const Member>* m_shared = nullptr;
    std::size_t m_size = 0;
};

}  // namespace tambrel::graph
