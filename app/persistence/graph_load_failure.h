#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace tambrel::persistence {

// Why a system's graph file did not load. The order is the order the load-failure banner picks
// its texts by; never reorder.
enum class GraphLoadFailureKind {
    // The file could not be read even after retries.
    Unreadable,
    // The file is not a Drop this build understands.
    Malformed,
    // The file belongs to another namespace (or, entry by entry, to another writer).
    Foreign,
    // Set by the boot hydration when a system's identity collides with another one.
    IdentityCollision,
};

// "unreadable", "malformed", "foreign", "identityCollision".
[[nodiscard]] std::string_view nameOf(GraphLoadFailureKind kind);
// "GraphLoadFailureKind." + name.
[[nodiscard]] std::string toText(GraphLoadFailureKind kind);

// One lasting failure to read a system's graph file.
struct GraphLoadFailure {
    GraphLoadFailure() = default;
    GraphLoadFailure(GraphLoadFailureKind failureKind, std::string hex, std::string text,
                     int reads = 1, std::string name = {})
        : kind(failureKind),
          addressHex(std::move(hex)),
          message(std::move(text)),
          attempts(reads),
          systemName(std::move(name)) {}

    GraphLoadFailureKind kind = GraphLoadFailureKind::Unreadable;
    std::string addressHex;  // namespace id, lower-case hex
    std::string message;     // text form of the error
    int attempts = 1;        // reads made before giving up (1 to 3)
    std::string systemName;  // the system's own name where it is known, else empty

    // "GraphLoadFailure(" + kind name + ", " + first 8 characters of addressHex + ", attempts=" +
    // attempts + "): " + message.
    [[nodiscard]] std::string toString() const;
    bool operator==(const GraphLoadFailure&) const = default;
};

// A GraphLoadFailure thrown by GraphPersistence::readDropWithRetry.
class GraphLoadFailureError : public Error {
    TAMBREL_ERROR_CLASS(GraphLoadFailureError)
public:
    explicit GraphLoadFailureError(GraphLoadFailure failure)
        : Error(failure.toString()), m_failure(std::move(failure)) {}
    [[nodiscard]] const GraphLoadFailure& failure() const { return m_failure; }

private:
    GraphLoadFailure m_failure;
};

// A graph file write refused because the file there could not be read (a recorded unreadable,
// malformed or foreign failure): such a file is never written over. Clearing the failure (the
// user dismissing it, or a later successful load) allows writes again.
class GraphFileNotWrittenOverError : public Error {
    TAMBREL_ERROR_CLASS(GraphFileNotWrittenOverError)
public:
    explicit GraphFileNotWrittenOverError(const GraphLoadFailure& failure)
        : Error("the graph file of " + failure.addressHex.substr(0, 8) +
                " could not be read and is not written over (" + std::string(nameOf(failure.kind)) +
                ")") {}
};

// Sorts a read error into a kind, first rule that applies: a bad Drop header, a format error or
// an unsupported operation is malformed; a state error about a namespace or subspace mismatch
// is foreign; then by text form: "DropHeaderException" or "FormatException" malformed, "namespace
// mismatch" foreign; anything else (a cut-short file, a file-system error, argument errors,
// other state errors) is unreadable and worth another read.
[[nodiscard]] GraphLoadFailureKind classifyGraphLoadError(const std::exception_ptr& error);

// The current load failures, at most one per namespace, which the interface watches. Each
// change replaces the list and calls the listeners. UI thread only.
class GraphLoadFailures {
public:
    using ListenerId = uint64_t;

    [[nodiscard]] const std::vector<GraphLoadFailure>& failures() const { return m_failures; }
    // The namespace's failure, or null.
    [[nodiscard]] const GraphLoadFailure* find(std::string_view addressHex) const;
    // The failures of other namespaces, followed by this one.
    void record(GraphLoadFailure failure);
    // The list without the namespace's failure; nothing happens (no notification) when it has
    // none.
    void clear(std::string_view addressHex);

    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

private:
    void notify();

    std::vector<GraphLoadFailure> m_failures;
    std::map<ListenerId, std::function<void()>> m_listeners;
    ListenerId m_next = 0;
};

}  // namespace tambrel::persistence
