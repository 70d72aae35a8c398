/*
 * Keeps a tree of containers whose elements hold provider values, builds an element on first use
 * and carries changes to whatever depends on it. A read goes through resolve(), which picks the
 * container that owns the element, and ensureFresh(), which calls build() when the value is
 * missing or dirty. During a build, Ref::use() links sources and dependants. A change marks
 * dependants dirty, Graph::flush() rebuilds the observed ones, and notify() then calls listeners.
 * The containers of a tree share one Graph. Two tokens guard late calls: one lasts as long as the
 * element, the other as long as one build.
 */
#include "core/state/state_container.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/state/update_observer.h"

namespace tambrel::state {

namespace {

template <typename T>
bool contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Removes the first match and accepts a missing item. One removal is enough because the link lists
// are checked for duplicates before an element is added.
template <typename T>
void eraseOne(std::vector<T*>& list, const T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

namespace detail {

// What a container tree shares: the stack of running builds, the queue of elements to rebuild
// and the elements whose listeners are still to be told.
//
// A change marks the direct dependants dirty and queues those that someone observes. The queue is
// drained lowest depth first (depth = 1 + the deepest source), so in a diamond the join is built
// after both sides, once. A build that reads a dirty source builds that source first ("pull"),
// which keeps the result right even when depths are stale after a dependency changed shape.
// Listeners run only after the queue is empty, once per changed element, with its final value.
// Elements nobody observes are only marked dirty and rebuilt when next read.
struct Graph {
    // The token tells whether the element still exists before its pointer is used; seq keeps
    // elements of equal depth in the order they were queued.
    struct Queued {
        ElementBase* element;
        std::weak_ptr<Token> alive;
        uint64_t seq;
    };

    // A stack with the innermost build at the back. While it is not empty, flush() waits and
    // changes to providers are refused.
    std::vector<ElementBase*> building;
    std::vector<Queued> queue;
    std::vector<std::pair<ElementBase*, std::weak_ptr<Token>>> changed;
    bool flushing = false;
    uint64_t seq = 0;

    static bool observed(const ElementBase& e) {
        return !e.m_listeners.empty() || !e.m_dependents.empty();
    }

    void enqueue(ElementBase& e) {
        using S = ElementBase::Status;
        // A dependant that is building right now is reading the new value already.
        if (e.m_status != S::Clean) return;
        e.m_status = S::Dirty;
        if (observed(e)) queue.push_back({&e, e.m_alive, ++seq});
    }

    // Tells the tree's update observer, once the root container holds one.
    static void reportUpdate(const ElementBase& e) {
        // The observer is not told about its own provider.
        if (&e.provider() == &providerUpdateObserverProvider) return;
        const Container* root = &e.container();
        while (root->parent() != nullptr) root = root->parent();
        // Looks only for an element that exists already, so reporting never creates or builds the
        // observer.
        const ElementBase* held = root->findLocal(providerUpdateObserverProvider);
        if (held == nullptr || held->m_error) return;
        const auto& observer = static_cast<const ValueElement<ProviderUpdateObserver>&>(*held);
        if (!observer.hasValue()) return;
        if (const ProviderUpdateObserver& tell = observer.get(); tell) tell(e.name());
    }

    void markChanged(ElementBase& e) {
        reportUpdate(e);
        // The flag keeps an element in the list once, however often it changes before its
        // listeners run. The update observer above is told each time.
        if (!e.m_pendingNotify) {
            e.m_pendingNotify = true;
            changed.emplace_back(&e, e.m_alive);
        }
        // Copy: enqueue never edits the list, but keep iteration independent of it.
        const auto dependents = e.m_dependents;
        for (ElementBase* d : dependents) enqueue(*d);
    }

    void flush() {
        // Nested calls return at once: the running loop, or the flush after the outermost build,
        // takes what they queued.
        if (flushing || !building.empty()) return;
        flushing = true;
        while (!queue.empty()) {
            // Picks the lowest depth, then the lowest seq. Of (depth 2, seq 5), (depth 1, seq 7)
            // and (depth 1, seq 6), the last is taken. A live entry always beats an expired one;
            // if all have expired, the first is removed and skipped, so the loop still ends.
            auto best = queue.begin();
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (it->alive.expired()) continue;
                if (best->alive.expired() || it->element->m_depth < best->element->m_depth ||
                    (it->element->m_depth == best->element->m_depth && it->seq < best->seq)) {
                    best = it;
                }
            }
            Queued item = *best;
            queue.erase(best);
            if (item.alive.expired()) continue;
            ElementBase& e = *item.element;
            if (e.m_status != ElementBase::Status::Dirty) continue;  // pulled meanwhile
            // Dependants are marked only when the value really changed, so an equal result ends
            // the wave here.
            if (e.container().build(e)) markChanged(e);
        }
        // Cleared before the listeners run, so a listener that changes a provider gets its own
        // complete flush at once.
        flushing = false;
        notify();
    }

    void notify() {
        while (!changed.empty()) {
            // Moved out because listeners can cause new changes, which the outer loop handles
            // next. An element still waiting in this batch keeps its flag, is not added again, and
            // is told its latest value when its turn comes.
            auto batch = std::move(changed);
            changed.clear();
            for (auto& [element, alive] : batch) {
                if (alive.expired()) continue;
                element->m_pendingNotify = false;
                // The copy holds shared pointers, so a listener removed by an earlier callback can
                // still be examined; its element is null by then and it is skipped.
                const auto listeners = element->m_listeners;
                for (const auto& l : listeners) {
                    // A callback may cancel other subscriptions or dispose the element.
                    if (l->element != element) continue;
                    Container::callListener(*l, *element);
                }
            }
        }
    }
};

}  // namespace detail

using detail::ElementBase;
using Status = detail::ElementBase::Status;

// ---- ProviderBase -------------------------------------------------------------------------

bool ProviderBase::lists(const ProviderBase& other) const {
    if (!dependencies()) return false;
    for (const detail::Declared* d : *dependencies()) {
        // Listing a family covers each provider that belongs to it.
        if (d == &other || (other.family() && d == other.family())) return true;
    }
    return false;
}

// ---- Ref ------------------------------------------------------------------------------------

Ref::Ref(detail::ElementBase* element, std::weak_ptr<detail::Token> token)
    : m_element(element), m_token(std::move(token)), m_name(&element->provider().name()) {}

// build() replaces the token and dispose() drops it, so a ref kept by late asynchronous work fails
// here. The name belongs to the provider, so the message does not touch the element.
void Ref::requireAlive() const {
    if (m_token.expired()) {
        throw StateError(text(*m_name + " used its ref after it was rebuilt or disposed"));
    }
}

Container& Ref::container() const {
    requireAlive();
    return m_element->container();
}

ElementBase& Ref::use(const ProviderBase& provider, bool watch) {
    requireAlive();
    ElementBase& self = *m_element;
    // isScopedHere() decides from the declared lists alone. An unlisted use would let a scope
    // share its parent's element and miss the scope's own override.
    if (provider.isScopable() && !self.provider().lists(provider)) {
        throw StateError(text(self.name() + " uses " + provider.name() +
                              ", which can be overridden per scope, but does not list it in "
                              "its dependencies"));
    }
    ElementBase& target = self.container().resolve(provider);
    // Linked before the target is built, so the target already counts as observed. A repeated
    // watch adds nothing, and a provider is not made its own source.
    if (watch && &target != &self && !contains(self.m_sources, &target)) {
        self.m_sources.push_back(&target);
        // In a rebuild the target usually lists this element already, because build() unlinks
        // dropped sources only at its end.
        if (!contains(target.m_dependents, &self)) {
            target.m_dependents.push_back(&self);
            self.container().noteObserved(target);
        }
    }
    self.container().ensureFresh(target);
    // Outside a build (asynchronous work of a build) nothing else drains what a pull queued.
    self.container().m_graph->flush();
    return target;
}

void Ref::onDispose(std::function<void()> fn) {
    requireAlive();
    m_element->m_disposers.push_back(std::move(fn));
}

// The link carries the token of this build. A rebuild sets the count back to zero, so the new
// build has to ask again and old links no longer count.
KeepAliveLink Ref::keepAlive() {
    requireAlive();
    ++m_element->m_keepAliveLinks;
    return KeepAliveLink(m_element, m_token);
}

void Ref::onCancel(std::function<void()> fn) {
    requireAlive();
    m_element->m_onCancel.push_back(std::move(fn));
}

void Ref::onResume(std::function<void()> fn) {
    requireAlive();
    m_element->m_onResume.push_back(std::move(fn));
}

KeepAliveLink::KeepAliveLink(detail::ElementBase* element, std::weak_ptr<detail::Token> build)
    : m_element(element), m_build(std::move(build)) {}

void KeepAliveLink::close() {
    if (m_build.expired()) return;
    // Dropped first, so a second close() returns early and cannot lower the count twice.
    m_build.reset();
    if (m_element->m_keepAliveLinks > 0) --m_element->m_keepAliveLinks;
    m_element->container().maybeDispose(*m_element);
}

void Ref::invalidateSelf() {
    requireAlive();
    m_element->container().invalidateElement(*m_element);
}

// ---- Subscription ---------------------------------------------------------------------------

void Subscription::cancel() {
    // Disposal clears the listener's element, so cancelling afterwards does nothing.
    if (m_listener && m_listener->element) {
        m_listener->element->container().removeListener(*m_listener);
    }
    m_listener.reset();
}

// ---- Container ----------------------------------------------------------------------------

const Provider<ProviderUpdateObserver> providerUpdateObserverProvider{
    "providerUpdateObserverProvider", [](Ref&) { return ProviderUpdateObserver(); }};

Container::Container(std::vector<Override> overrides)
    : m_graph(std::make_shared<detail::Graph>()), m_context(std::make_unique<QObject>()) {
    // If a provider is overridden twice, the last entry wins.
    for (auto& o : overrides) m_overrides.insert_or_assign(o.provider(), std::move(o));
}

// Takes over the parent's graph, so a change in the parent and its effects in this scope are
// ordered in one queue. The parent is held by plain pointer and must outlive this container.
Container::Container(Container& parent, std::vector<Override> overrides)
    : m_parent(&parent), m_graph(parent.m_graph), m_context(std::make_unique<QObject>()) {
    for (auto& o : overrides) {
        if (!o.provider()->isScopable()) {
            throw StateError(text(o.provider()->name() +
                                  " cannot be overridden in a scope: it is declared without a "
                                  "dependency list"));
        }
        m_overrides.insert_or_assign(o.provider(), std::move(o));
    }
}

Container::~Container() {
    // From here on resolve() creates no new elements, and dispose() leaves the freeing to this
    // destructor.
    m_destroying = true;
    // Newest first, so dependants go before what they watch.
    const auto order = m_order;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if ((*it)->m_status != Status::Disposed) dispose(**it);
    }
    m_graveyard.clear();
}

ElementBase* Container::findLocal(const ProviderBase& provider) const {
    auto it = m_elements.find(&provider);
    return it == m_elements.end() ? nullptr : it->second.get();
}

bool Container::holds(const ProviderBase& provider) const { return findLocal(provider) != nullptr; }

uint64_t Container::buildCount(const ProviderBase& provider) const {
    const ElementBase* e = findLocal(provider);
    return e ? e->m_builds : 0;
}

// Tells whether this container needs its own element: the provider is overridden here, or its
// lists lead to one that is. If B lists A and C lists B, overriding A scopes all three. The answer
// is remembered for each declaration, and a root owns everything.
bool Container::isScopedHere(const detail::Declared& declared) {
    if (!m_parent) return true;
    if (auto it = m_scoped.find(&declared); it != m_scoped.end()) return it->second;
    m_scoped[&declared] = false;  // guards against a cycle in the declared lists

    bool scoped = false;
    const Dependencies* deps = nullptr;
    if (const auto* provider = dynamic_cast<const ProviderBase*>(&declared)) {
        scoped = m_overrides.contains(provider);
        deps = &provider->dependencies();
    } else if (const auto* family = dynamic_cast<const FamilyBase*>(&declared)) {
        // An override of a single member makes the whole family scoped.
        for (const auto& [p, o] : m_overrides) scoped = scoped || p->family() == family;
        deps = &family->dependencies();
    }
    if (!scoped && deps && *deps) {
        for (const detail::Declared* d : **deps) {
            if (isScopedHere(*d)) {
                scoped = true;
                break;
            }
        }
    }
    m_scoped[&declared] = scoped;
    return scoped;
}

ElementBase& Container::resolve(const ProviderBase& provider) {
    if (ElementBase* e = findLocal(provider)) return *e;
    if (m_parent && !isScopedHere(provider)) return m_parent->resolve(provider);
    // Placed after the lookups, so clean-up code can still reach elements that exist here or
    // belong to the parent.
    if (m_destroying) throw StateError(text(provider.name() + " read from a closing container"));

    auto it = m_overrides.find(&provider);
    std::unique_ptr<ElementBase> created =
        it != m_overrides.end() ? it->second.make(*this) : provider.createElement(*this);
    // Lasts until dispose(), unlike m_token, which each build replaces. Queue entries and posted
    // checks rely on it.
    created->m_alive = std::make_shared<detail::Token>();
    ElementBase* e = created.get();
    m_elements.emplace(&provider, std::move(created));
    m_order.push_back(e);
    return *e;
}

ElementBase& Container::resolveAndSettle(const ProviderBase& provider) {
    ElementBase& e = resolve(provider);
    e.container().ensureFresh(e);
    // A plain read adds no observer whose leaving would release the element, so a check is posted.
    // It runs from the event loop, which leaves the caller time to start listening.
    if (provider.isAutoDispose()) e.container().scheduleDisposeCheck(e);
    m_graph->flush();
    return e;
}

void Container::ensureFresh(ElementBase& e) {
    switch (e.m_status) {
        case Status::Clean:
            return;
        case Status::Building: {
            std::string chain;
            // With a building b and b reading a, the message ends in "a → b → a".
            for (const ElementBase* b : m_graph->building) chain += b->name() + " → ";
            throw StateError(text("circular dependency: " + chain + e.name()));
        }
        case Status::Disposed:
            throw StateError(text(e.name() + " was used after it was disposed"));
        case Status::Unbuilt:
            build(e);
            return;
        case Status::Dirty:
            // Only marks and queues; the callers flush afterwards.
            if (build(e)) m_graph->markChanged(e);
            return;
    }
}

void Container::runDisposers(ElementBase& e) {
    e.m_keepAliveLinks = 0;
    e.m_onCancel.clear();
    e.m_onResume.clear();
    // Moved out before the calls, so each disposer runs once. One that throws is logged and the
    // rest still run.
    auto disposers = std::move(e.m_disposers);
    e.m_disposers.clear();
    for (auto& fn : disposers) {
        try {
            fn();
        } catch (const std::exception& ex) {
            logError("state", "clean-up of " + e.name() + " failed: " + ex.what());
        } catch (...) {
            logError("state", "clean-up of " + e.name() + " failed");
        }
    }
}

bool Container::build(ElementBase& e) {
    runDisposers(e);
    // Expires the refs and keep-alive links of the previous build before the new one starts.
    e.m_token = std::make_shared<detail::Token>();
    ++e.m_builds;
    auto previousSources = std::move(e.m_sources);
    e.m_sources.clear();
    e.m_status = Status::Building;
    e.m_error = nullptr;
    m_graph->building.push_back(&e);

    bool changed = true;
    Ref ref(&e, e.m_token);
    try {
        changed = e.rebuild(ref);
    } catch (...) {
        // The error is stored and "changed" stays true, so dependants are rebuilt and meet the
        // error too.
        e.m_error = std::current_exception();
    }
    m_graph->building.pop_back();
    e.m_status = Status::Clean;

    // Dropped sources are released only now: an auto-disposed source that both builds use stays
    // linked throughout and keeps its value.
    for (ElementBase* s : previousSources) {
        if (contains(e.m_sources, s)) continue;
        eraseOne(s->m_dependents, &e);
        s->container().maybeDispose(*s);
    }
    // With sources at depths 0 and 2 the result is 3; without sources it is 0.
    e.m_depth = 0;
    for (const ElementBase* s : e.m_sources) e.m_depth = std::max(e.m_depth, s->m_depth + 1);
    return changed;
}

void Container::requireNoBuild(const ElementBase& e, const char* action) const {
    if (m_graph->building.empty()) return;
    throw StateError(text(std::string("cannot ") + action + " " + e.name() + " while " +
                          m_graph->building.back()->name() +
                          " is building: a provider must not change providers during a build"));
}

void Container::changed(ElementBase& e) {
    m_graph->markChanged(e);
    m_graph->flush();
}

void Container::applyLater(ElementBase& e, std::function<bool()> apply) {
    // While builds or a flush run, the change is posted to the event loop and tried again there.
    // It is dropped if the element was rebuilt or disposed meanwhile, since a newer build replaces
    // its result. Using m_context as receiver keeps the timer from firing after the container is
    // gone.
    if (m_graph->building.empty() && !m_graph->flushing) {
        if (apply()) changed(e);
        return;
    }
    // A load finished while builds run (it was resumed from one of them): apply it right after.
    std::weak_ptr<detail::Token> build = e.m_token;
    QTimer::singleShot(0, m_context.get(), [this, &e, build, apply = std::move(apply)] {
        if (!build.expired()) applyLater(e, apply);
    });
}

// A provider that was never built needs nothing, as its first read builds it anyway.
void Container::invalidate(const ProviderBase& provider) {
    if (ElementBase* e = findLocal(provider)) {
        invalidateElement(*e);
    } else if (m_parent && !isScopedHere(provider)) {
        m_parent->invalidate(provider);
    }
}

void Container::invalidateElement(ElementBase& e) {
    requireNoBuild(e, "invalidate");
    if (e.m_status != Status::Clean) return;  // unbuilt, dirty already, or disposed
    e.m_status = Status::Dirty;
    // Unobserved elements wait for their next read. Dependants are not marked here, only after the
    // rebuild gives a changed value.
    if (detail::Graph::observed(e)) {
        m_graph->queue.push_back({&e, e.m_alive, ++m_graph->seq});
        m_graph->flush();
    }
}

void Container::addListener(ElementBase& e, std::shared_ptr<detail::ListenerBase> listener) {
    listener->element = &e;
    e.m_listeners.push_back(std::move(listener));
    noteObserved(e);
}

void Container::removeListener(detail::ListenerBase& listener) {
    ElementBase* e = listener.element;
    if (!e) return;
    // Cleared before the removal, so a notify() that holds a copy of the list skips this listener.
    listener.element = nullptr;
    auto& list = e->m_listeners;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& l) { return l.get() == &listener; }),
               list.end());
    e->container().maybeDispose(*e);
}

void Container::callListener(detail::ListenerBase& listener, ElementBase& e) {
    // Exceptions stop here, so one failing listener does not keep the others from being told.
    try {
        if (e.error()) {
            if (listener.onError) {
                listener.onError(e.error());
            } else {
                logError("state", e.name() + " failed: " + errorMessage(e.error()));
            }
            return;
        }
        listener.call(e);
    } catch (const std::exception& ex) {
        logError("state", "listener of " + e.name() + " failed: " + ex.what());
    } catch (...) {
        logError("state", "listener of " + e.name() + " failed");
    }
}

void Container::maybeDispose(ElementBase& e) {
    if (!e.provider().isAutoDispose()) return;
    if (e.m_status == Status::Building || e.m_status == Status::Disposed) return;
    if (!e.m_listeners.empty() || !e.m_dependents.empty()) return;
    if (!e.m_cancelled) {
        // Set before the callbacks, so they run once each time the last observer leaves, not again
        // when close() calls this method.
        e.m_cancelled = true;
        runCallbacks(e, e.m_onCancel, "cancel");
        // A callback may have closed the last link, which disposes the element from within.
        if (e.m_status == Status::Disposed) return;
    }
    // Checked after the callbacks; a link still open keeps the element until close() comes back
    // here.
    if (e.m_keepAliveLinks > 0) return;
    dispose(e);
}

void Container::noteObserved(ElementBase& e) {
    // Resume callbacks run only for the first observer after a time without any.
    if (!e.m_cancelled) return;
    e.m_cancelled = false;
    runCallbacks(e, e.m_onResume, "resume");
}

void Container::runCallbacks(ElementBase& e, const std::vector<std::function<void()>>& list,
                             const char* what) {
    const auto callbacks = list;  // a callback may register more or rebuild the provider
    for (const auto& fn : callbacks) {
        try {
            fn();
        } catch (...) {
            logError("state", std::string(what) + " callback of " + e.name() +
                                  " failed: " + errorMessage(std::current_exception()));
        }
    }
}

void Container::scheduleDisposeCheck(ElementBase& e) {
    std::weak_ptr<detail::Token> alive = e.m_alive;
    QTimer::singleShot(0, m_context.get(), [this, &e, alive] {
        if (!alive.expired()) maybeDispose(e);
    });
}

void Container::dispose(ElementBase& e) {
    if (e.m_status == Status::Disposed) return;
    // Set first, so calls that come back here during the clean-up return at once.
    e.m_status = Status::Disposed;
    // Runs while state and token are still valid, so disposers can use both.
    runDisposers(e);
    e.releaseState();
    e.m_token.reset();
    e.m_alive.reset();

    auto listeners = std::move(e.m_listeners);
    e.m_listeners.clear();
    for (const auto& l : listeners) {
        // Cleared before the callback, so a cancel() inside it does nothing.
        l->element = nullptr;
        if (!l->onDisposed) continue;
        try {
            l->onDisposed();
        } catch (...) {
            logError("state", "disposal callback of " + e.name() + " failed");
        }
    }
    // Unlinking may release auto-disposed sources that had no other observer, and so on up the
    // chain.
    auto sources = std::move(e.m_sources);
    e.m_sources.clear();
    for (ElementBase* s : sources) {
        eraseOne(s->m_dependents, &e);
        s->container().maybeDispose(*s);
    }
    for (ElementBase* d : e.m_dependents) eraseOne(d->m_sources, &e);
    e.m_dependents.clear();

    // Freed later, not now: the element's notifier may be running one of its methods.
    auto it = m_elements.find(&e.provider());
    // Once out of the map, the next resolve() creates a fresh element for this provider.
    if (it != m_elements.end() && it->second.get() == &e) {
        m_graveyard.push_back(std::move(it->second));
        m_elements.erase(it);
    }
    eraseOne(m_order, &e);
    if (!m_destroying) {
        QTimer::singleShot(0, m_context.get(), [this] { m_graveyard.clear(); });
    }
}

}  // namespace tambrel::state
