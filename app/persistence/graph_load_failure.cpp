/*
 * Sorts read exceptions into failure kinds, renders failures as text and keeps the current failure
 * per namespace. A caller classifies an error, wraps the kind in a failure and records it; a later
 * clear drops it. Both changes build a new list, swap it in and only then notify, so listeners
 * that look up a failure see the new state.
 */
#include "persistence/graph_load_failure.h"

#include <algorithm>

#include "core/errors.h"
#include "drop/drop_errors.h"

namespace tambrel::persistence {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool isMismatch(std::string_view text) {
    return contains(text, "namespace mismatch") || contains(text, "subspace mismatch");
}

// For a StateError, both mismatch texts were tested before this is called. Any other exception
// reaches it directly, so there "subspace mismatch" alone gives Unreadable.
GraphLoadFailureKind byText(std::string_view text) {
    if (contains(text, "DropHeaderException")) return GraphLoadFailureKind::Malformed;
    if (contains(text, "FormatException")) return GraphLoadFailureKind::Malformed;
    if (contains(text, "namespace mismatch")) return GraphLoadFailureKind::Foreign;
    return GraphLoadFailureKind::Unreadable;
}

}  // namespace

std::string_view nameOf(GraphLoadFailureKind kind) {
    switch (kind) {
        case GraphLoadFailureKind::Unreadable:
            return "unreadable";
        case GraphLoadFailureKind::Malformed:
            return "malformed";
        case GraphLoadFailureKind::Foreign:
            return "foreign";
        case GraphLoadFailureKind::IdentityCollision:
            return "identityCollision";
    }
    // Reached only by a value outside the enumerators.
    return "unreadable";
}

std::string toText(GraphLoadFailureKind kind) {
    return "GraphLoadFailureKind." + std::string(nameOf(kind));
}

std::string GraphLoadFailure::toString() const {
    // An address shorter than 8 characters is printed whole, since substr from 0 does not throw.
    return "GraphLoadFailure(" + std::string(nameOf(kind)) + ", " + addressHex.substr(0, 8) +
           ", attempts=" + std::to_string(attempts) + "): " + message;
}

// The pointer must hold an exception. Handlers are tried top to bottom, so the specific types must
// stay above std::exception.
GraphLoadFailureKind classifyGraphLoadError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const drop::DropHeaderException&) {
        return GraphLoadFailureKind::Malformed;
    } catch (const FormatError&) {
        return GraphLoadFailureKind::Malformed;
    } catch (const drop::UnsupportedOperationError&) {
        return GraphLoadFailureKind::Malformed;
    } catch (const StateError& e) {
        if (isMismatch(e.what())) return GraphLoadFailureKind::Foreign;
        return byText(e.what());
    } catch (const std::exception& e) {
        return byText(e.what());
    } catch (...) {
        return GraphLoadFailureKind::Unreadable;
    }
}

// The pointer goes into the current list: a record, or a clear that removes something, invalidates
// it.
const GraphLoadFailure* GraphLoadFailures::find(std::string_view addressHex) const {
    for (const auto& f : m_failures) {
        if (f.addressHex == addressHex) return &f;
    }
    return nullptr;
}

// Notifies even when the new failure equals the old one.
void GraphLoadFailures::record(GraphLoadFailure failure) {
    std::vector<GraphLoadFailure> next;
    next.reserve(m_failures.size() + 1);
    for (const auto& f : m_failures) {
        if (f.addressHex != failure.addressHex) next.push_back(f);
    }
    next.push_back(std::move(failure));
    m_failures = std::move(next);
    notify();
}

void GraphLoadFailures::clear(std::string_view addressHex) {
    const auto it =
        std::find_if(m_failures.begin(), m_failures.end(),
                     [&](const GraphLoadFailure& f) { return f.addressHex == addressHex; });
    if (it == m_failures.end()) return;
    std::vector<GraphLoadFailure> next;
    for (const auto& f : m_failures) {
        if (f.addressHex != addressHex) next.push_back(f);
    }
    // The old list lives until here, so addressHex may view a string inside it during the loop.
    m_failures = std::move(next);
    notify();
}

GraphLoadFailures::ListenerId GraphLoadFailures::addListener(std::function<void()> listener) {
    // The first id is 1.
    const ListenerId id = ++m_next;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void GraphLoadFailures::removeListener(ListenerId id) { m_listeners.erase(id); }

void GraphLoadFailures::notify() {
    // A listener may remove itself or others while we call them.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        if (m_listeners.count(id) != 0) listener();
    }
}

}  // namespace tambrel::persistence
