#pragma once

// The application's state container: named providers, declared once, whose values a container
// creates on first use, keeps, recomputes when what they watch changes, and hands to listeners.
//
// ---- Guide --------------------------------------------------------------------------------
//
// Declare each provider once, as a global constant of the module that owns it: `extern const`
// in its header, defined in its source file. (Defined inline in a header, every file that
// includes it would compile the provider's whole element machinery again.) The examples show
// the definitions:
//
//   // A computed provider: recomputed whenever a watched provider changes.
//   const Provider<int> doubledProvider{"doubledProvider", [](Ref& ref) {
//       return ref.watch(counterProvider) * 2;
//   }};
//
//   // A notifier provider: state plus methods. setState() wakes dependants, unless the new
//   // state equals the old one. build() gives the initial state and runs again on invalidate
//   // or when something it watches changes.
//   class CounterNotifier : public Notifier<int> {
//   public:
//       void increment() { setState(state() + 1); }
//   protected:
//       int build(Ref&) override { return 0; }
//   };
//   const NotifierProvider<CounterNotifier> counterProvider{"counterProvider"};
//
//   // An async provider: loading, then data or error (AsyncValue). The build lambda must not
//   // capture anything the provider does not outlive; take what you need from `ref`.
//   const AsyncProvider<bool> hasSeenCreditsProvider{
//       "hasSeenCreditsProvider", [](Ref ref) -> QCoro::Task<bool> { co_return ...; }};
//
//   // A family: one provider per key, created on first use and kept.
//   const ProviderFamily<std::string, int> labelProvider{
//       "labelProvider", [](Ref&, const int& n) { return std::to_string(n); }};
//   ... container.read(labelProvider(7)) ...
//
//   // A version counter: an integer bumped on change so that dependants reload.
//   const NotifierProvider<VersionCounter> graphVersionProvider{"_graphVersionProvider"};
//   ... container.notifier(graphVersionProvider).bump(); ...
//
// Use them through a Container (start-up owns the root one for the life of the process):
//
//   int now = container.read(doubledProvider);                 // no subscription
//   Subscription s = container.listen(doubledProvider, [](const int& v) { ... });  // services
//   container.notifier(counterProvider).increment();           // call notifier methods
//   container.invalidate(doubledProvider);                     // build again
//   int fresh = container.refresh(doubledProvider);            // build again and read
//
// Inside a build, watch() subscribes (the provider is rebuilt when the watched one changes),
// read() does not, listen() subscribes a callback for the life of this build, and onDispose()
// registers clean-up that runs before the next build and on disposal.
//
// Scopes: a child container overrides providers for one part of the screen (a panel that views
// another system overrides viewAddressProvider). A provider that can be overridden per scope is
// declared with a dependency list (possibly empty); a provider that watches or reads it must
// list it. In a child, every provider that is overridden there, or whose listed dependencies
// are, gets its own instance; all others are shared with the parent, which stays untouched.
//
//   const Provider<std::optional<std::string>> viewAddressProvider{
//       "viewAddressProvider", [](Ref& ref) { return ref.watch(activeAddressProvider); },
//       {.dependencies = dependsOn()}};
//   const Provider<Store*> viewStoreProvider{"viewStoreProvider", buildViewStore,
//       {.dependencies = dependsOn({&viewAddressProvider})}};
//   Container panel(root, {viewAddressProvider.overrideWithValue(otherAddress)});
//
// Widgets bind through core/ui/provider_binding.h, which drops its subscriptions with the widget.
//
// Rules the container enforces with a StateError that names the providers involved: a provider
// must not change any provider (setState, invalidate, refresh) while a build runs; a provider
// must not depend on itself; a scoped provider must be listed by whoever uses it. A build that
// throws stores the failure, and reading the provider rethrows it.
//
// Values that compare equal (operator==) to the current one wake nobody. Listeners are called
// once per change, after every dependant has been brought up to date. A provider declared
// with autoDispose is disposed as soon as nothing listens to or watches it any more; all others
// live as long as their container.
//
// A provider nobody listens to or watches is only marked stale when its sources change and is
// built again on its next read. container.notifier(p) returns a reference that stays valid while
// the provider's element lives; take it again rather than keeping it.
//
// Coroutines (async builds, notifier loads): g++ 12 destroys a lambda temporary passed as an
// argument inside a co_await expression twice; name the lambda (or the task) first. After every
// co_await, check liveness() before touching the notifier.
//
// Everything here is for the UI thread only.

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/release_on_worker.h"
#include "core/errors.h"
#include "core/state/async_value.h"

namespace tambrel::state {

class Container;
class Ref;
class KeepAliveLink;
class ProviderBase;
class FamilyBase;
template <typename T>
class Notifier;

namespace detail {

class ElementBase;
struct Graph;
template <typename T>
class AsyncElement;

// The identity of one build of one element. Refs and liveness checks hold it weakly: it
// expires when the element rebuilds or is disposed.
struct Token {};

// Something a provider can list as a dependency: a provider or a whole family.
class Declared {
public:
    explicit Declared(std::string name) : m_name(std::move(name)) {}
    Declared(const Declared&) = delete;
    Declared& operator=(const Declared&) = delete;
    virtual ~Declared() = default;
    [[nodiscard]] const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace detail

using Dependencies = std::optional<std::vector<const detail::Declared*>>;

// A dependency list for a provider that may be overridden per scope or uses one that may.
inline Dependencies dependsOn(std::initializer_list<const detail::Declared*> list = {}) {
    return std::vector<const detail::Declared*>(list);
}

struct ProviderOptions {
    // Dispose as soon as nothing listens or watches.
    bool autoDispose = false;
    // None: the provider is never overridden in a child container and uses no provider that is.
    Dependencies dependencies = std::nullopt;
    // An async provider's data is freed on a pool thread, both when a newer value replaces it and
    // when the provider goes with its container: a whole history of a large system takes longer
    // than a frame to free. Requires: the data shares nothing that the UI thread still uses
    // without atomic counts.
    bool freeDataOnWorker = false;
};

// Whether a build generation is still the current one: false once its provider was rebuilt or
// disposed. Asynchronous work started by a build checks it after every co_await before it
// touches its notifier: `if (!alive) co_return;`.
class Liveness {
public:
    Liveness() = default;
    explicit Liveness(std::weak_ptr<detail::Token> token) : m_token(std::move(token)) {}
    [[nodiscard]] bool isAlive() const { return !m_token.expired(); }
    explicit operator bool() const { return isAlive(); }

private:
    std::weak_ptr<detail::Token> m_token;
};

// ---- Overrides --------------------------------------------------------------------------

class Override {
public:
    using Make = std::function<std::unique_ptr<detail::ElementBase>(Container&)>;
    Override(const ProviderBase* provider, Make make)
        : m_provider(provider), m_make(std::move(make)) {}
    [[nodiscard]] const ProviderBase* provider() const { return m_provider; }
    [[nodiscard]] std::unique_ptr<detail::ElementBase> make(Container& c) const {
        return m_make(c);
    }

private:
    const ProviderBase* m_provider;
    Make m_make;
};

// ---- Providers ----------------------------------------------------------------------------

// What all providers share. A provider is an identity (its address) with a name for messages,
// and a recipe for the element that holds its state inside one container.
class ProviderBase : public detail::Declared {
public:
    ProviderBase(std::string name, ProviderOptions options, const FamilyBase* family = nullptr)
        : Declared(std::move(name)), m_options(std::move(options)), m_family(family) {}

    [[nodiscard]] bool isAutoDispose() const { return m_options.autoDispose; }
    [[nodiscard]] bool isScopable() const { return m_options.dependencies.has_value(); }
    [[nodiscard]] const Dependencies& dependencies() const { return m_options.dependencies; }
    [[nodiscard]] bool freesDataOnWorker() const { return m_options.freeDataOnWorker; }
    [[nodiscard]] const FamilyBase* family() const { return m_family; }
    // Whether this provider lists `other` (itself or its family) among its dependencies.
    [[nodiscard]] bool lists(const ProviderBase& other) const;

    [[nodiscard]] virtual std::unique_ptr<detail::ElementBase> createElement(
        Container& container) const = 0;

private:
    ProviderOptions m_options;
    const FamilyBase* m_family;
};

template <typename T>
class Provider;
template <typename N>
class NotifierProvider;
template <typename T>
class AsyncProvider;

namespace detail {

template <typename T>
bool sameValue(const T& a, const T& b) {
    if constexpr (std::equality_comparable<T>) {
        return a == b;
    } else {
        return false;
    }
}

// A subscription of one callback to one element.
struct ListenerBase {
    ElementBase* element = nullptr;  // null once unsubscribed or the element was disposed
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDisposed;
    virtual ~ListenerBase() = default;
    virtual void call(ElementBase& element) = 0;
};

// The state of one provider inside one container.
class ElementBase {
public:
    enum class Status { Unbuilt, Building, Clean, Dirty, Disposed };

    ElementBase(Container& container, const ProviderBase& provider)
        : m_container(&container), m_provider(&provider) {}
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;
    virtual ~ElementBase() = default;

    [[nodiscard]] Container& container() const { return *m_container; }
    [[nodiscard]] const ProviderBase& provider() const { return *m_provider; }
    [[nodiscard]] const std::string& name() const { return m_provider->name(); }
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] const std::shared_ptr<Token>& token() const { return m_token; }
    [[nodiscard]] uint64_t buildCount() const { return m_builds; }

    // Rethrows the failure of the last build, if it failed.
    void rethrowError() const {
        if (m_error) std::rethrow_exception(m_error);
    }
    [[nodiscard]] std::exception_ptr error() const { return m_error; }

protected:
    // Runs the provider's build; answers whether the value changed.
    virtual bool rebuild(Ref& ref) = 0;
    // Called when the element is disposed, before it is freed.
    virtual void releaseState() {}

private:
    friend class tambrel::state::Container;
    friend struct Graph;
    friend class tambrel::state::Ref;
    friend class tambrel::state::KeepAliveLink;

    Container* m_container;
    const ProviderBase* m_provider;
    Status m_status = Status::Unbuilt;
    std::shared_ptr<Token> m_token;  // this build
    std::shared_ptr<Token> m_alive;  // this element, until disposed
    bool m_pendingNotify = false;
    uint64_t m_builds = 0;
    std::exception_ptr m_error;
    int m_depth = 0;
    std::vector<ElementBase*> m_sources;
    std::vector<ElementBase*> m_dependents;
    std::vector<std::shared_ptr<ListenerBase>> m_listeners;
    std::vector<std::function<void()>> m_disposers;
    // Registered by the current build (Ref::keepAlive, onCancel, onResume); reset by the next.
    int m_keepAliveLinks = 0;
    std::vector<std::function<void()>> m_onCancel;
    std::vector<std::function<void()>> m_onResume;
    bool m_cancelled = false;  // the last observer left and none has come back since
};

// An element whose value has type T.
template <typename T>
class ValueElement : public ElementBase {
public:
    using ElementBase::ElementBase;

    [[nodiscard]] const T& get() const {
        rethrowError();
        if (!m_value) throw StateError(QString::fromStdString(name() + " has no value yet"));
        return *m_value;
    }
    [[nodiscard]] bool hasValue() const { return m_value.has_value(); }

    // Stores `next`; answers whether it differs from the value before.
    bool assign(T next) {
        const bool changed = !m_value || !sameValue(*m_value, next);
        m_value = std::move(next);
        return changed;
    }
    // As assign(next), handing the value before to `replaced` instead of freeing it here.
    bool assign(T next, std::optional<T>& replaced) {
        const bool changed = !m_value || !sameValue(*m_value, next);
        replaced = std::exchange(m_value, std::move(next));
        return changed;
    }
    // Hands the value over, leaving none.
    [[nodiscard]] std::optional<T> take() { return std::exchange(m_value, std::nullopt); }

private:
    std::optional<T> m_value;
};

template <typename T>
struct Listener final : ListenerBase {
    std::function<void(const T&)> callback;
    void call(ElementBase& e) override {
        auto& typed = static_cast<ValueElement<T>&>(e);
        if (e.error()) {
            if (onError) onError(e.error());
            return;
        }
        if (typed.hasValue()) callback(typed.get());
    }
};

}  // namespace detail

// ---- Ref: what a build sees -----------------------------------------------------------------

// The handle a provider's build works with. A copy stays usable for asynchronous work started by
// the build until the provider is rebuilt or disposed; after that every call throws StateError.
// A hold on a provider that keeps it from being auto-disposed (Ref::keepAlive). Closing it, or
// the provider's next build, lets the provider go once nobody observes it.
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    KeepAliveLink(detail::ElementBase* element, std::weak_ptr<detail::Token> build);
    // Closes the link; closing again, or after the provider rebuilt, does nothing.
    void close();

private:
    detail::ElementBase* m_element = nullptr;  // valid while m_build has not expired
    std::weak_ptr<detail::Token> m_build;
};

class Ref {
public:
    Ref(detail::ElementBase* element, std::weak_ptr<detail::Token> token);

    // The value of `provider`; this provider is rebuilt when it changes.
    template <typename P>
    typename P::Value watch(const P& provider) {
        return valueOf<P>(use(provider, true));
    }
    // The value of `provider`, without subscribing.
    template <typename P>
    typename P::Value read(const P& provider) {
        return valueOf<P>(use(provider, false));
    }
    // The notifier of `provider`, without subscribing.
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider);
    // Awaits the data of an async provider and watches it.
    template <typename T>
    QCoro::Task<T> future(const AsyncProvider<T>& provider);
    // The same, the data shared rather than copied (AsyncValue::sharedValue).
    template <typename T>
    QCoro::Task<std::shared_ptr<const T>> sharedFuture(const AsyncProvider<T>& provider);

    // Calls `callback` with each new value of `provider` until this build ends.
    template <typename P, typename F>
    void listen(const P& provider, F callback);

    // Runs `fn` before the next build and when the provider is disposed.
    void onDispose(std::function<void()> fn);
    // Keeps an auto-disposed provider alive while the returned link is open, even with nobody
    // listening. The link closes by itself when the provider rebuilds or is disposed.
    [[nodiscard]] KeepAliveLink keepAlive();
    // Runs `fn` whenever the last listener or dependant leaves (auto-disposed providers only),
    // and `onResume`'s whenever one comes back after that; both until this build ends.
    void onCancel(std::function<void()> fn);
    void onResume(std::function<void()> fn);
    // Builds this provider again (not allowed while any build runs).
    void invalidateSelf();

    [[nodiscard]] Container& container() const;
    [[nodiscard]] bool isAlive() const { return !m_token.expired(); }
    [[nodiscard]] Liveness liveness() const { return Liveness(m_token); }
    [[nodiscard]] const std::string& providerName() const { return *m_name; }

private:
    template <typename P>
    static typename P::Value valueOf(detail::ElementBase& e) {
        return static_cast<detail::ValueElement<typename P::Value>&>(e).get();
    }
    detail::ElementBase& use(const ProviderBase& provider, bool watch);
    void requireAlive() const;

    detail::ElementBase* m_element;  // valid while m_token has not expired
    std::weak_ptr<detail::Token> m_token;
    const std::string* m_name;  // the provider's name; providers outlive every container
};

// ---- Subscription ---------------------------------------------------------------------------

// A listener registration; cancelled when destroyed. Move-only. It may outlive its container.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::ListenerBase> listener)
        : m_listener(std::move(listener)) {}
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_listener = std::move(other.m_listener);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel();
    [[nodiscard]] bool isActive() const { return m_listener && m_listener->element; }

private:
    std::shared_ptr<detail::ListenerBase> m_listener;
};

struct ListenOptions {
    // Call the callback at once with the current value.
    bool fireImmediately = false;
    // Called instead of the callback when the provider's build failed; without it the failure
    // is logged.
    std::function<void(std::exception_ptr)> onError;
    // Called when the provider is disposed while subscribed (its container went away).
    std::function<void()> onDisposed;
};

// ---- Container ----------------------------------------------------------------------------

// Holds the elements of providers. The root container lives as long as the application; a child
// container (a scope) lives as long as the part of the screen it serves and must be destroyed
// before its parent.
class Container {
public:
    explicit Container(std::vector<Override> overrides = {});
    Container(Container& parent, std::vector<Override> overrides);
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container();

    template <typename P>
    typename P::Value read(const P& provider) {
        auto& e = resolveAndSettle(provider);
        return static_cast<detail::ValueElement<typename P::Value>&>(e).get();
    }

    template <typename N>
    N& notifier(const NotifierProvider<N>& provider);

    template <typename P, typename F>
    [[nodiscard]] Subscription listen(const P& provider, F callback, ListenOptions options = {}) {
        using V = typename P::Value;
        auto listener = std::make_shared<detail::Listener<V>>();
        listener->callback = std::function<void(const V&)>(std::move(callback));
        listener->onError = std::move(options.onError);
        listener->onDisposed = std::move(options.onDisposed);
        detail::ElementBase& e = resolveAndSettle(provider);
        addListener(e, listener);
        if (options.fireImmediately) callListener(*listener, e);
        return Subscription(listener);
    }

    // Builds the provider again: at once when something listens or watches it, else on the
    // next read. Not allowed while a build runs.
    void invalidate(const ProviderBase& provider);

    template <typename P>
    typename P::Value refresh(const P& provider) {
        invalidate(provider);
        return read(provider);
    }

    // Completes with the data of an async provider (awaiting the running load), or throws its
    // error. Throws StateError when the provider is disposed before it completes.
    template <typename T>
    QCoro::Task<T> future(const AsyncProvider<T>& provider);
    // The same, the data shared rather than copied (AsyncValue::sharedValue).
    template <typename T>
    QCoro::Task<std::shared_ptr<const T>> sharedFuture(const AsyncProvider<T>& provider);

    // Whether this container (not a parent) holds a live element for `provider`.
    [[nodiscard]] bool holds(const ProviderBase& provider) const;
    // How many times this container built `provider` (0 when it holds none), for tests and
    // diagnostics.
    [[nodiscard]] uint64_t buildCount(const ProviderBase& provider) const;

    [[nodiscard]] Container* parent() const { return m_parent; }

private:
    friend class Ref;
    friend class KeepAliveLink;
    friend class Subscription;
    template <typename T>
    friend class Notifier;
    template <typename T>
    friend class detail::AsyncElement;
    friend struct detail::Graph;

    // The element of `provider` as this container sees it (created and built when needed).
    detail::ElementBase& resolve(const ProviderBase& provider);
    detail::ElementBase& resolveAndSettle(const ProviderBase& provider);
    [[nodiscard]] bool isScopedHere(const detail::Declared& declared);
    detail::ElementBase* findLocal(const ProviderBase& provider) const;

    void ensureFresh(detail::ElementBase& e);
    bool build(detail::ElementBase& e);
    void dispose(detail::ElementBase& e);
    void maybeDispose(detail::ElementBase& e);
    // Runs the element's resume callbacks when it gains an observer after its last one left.
    void noteObserved(detail::ElementBase& e);
    static void runCallbacks(detail::ElementBase& e,
                             const std::vector<std::function<void()>>& list, const char* what);
    void scheduleDisposeCheck(detail::ElementBase& e);
    void addListener(detail::ElementBase& e, std::shared_ptr<detail::ListenerBase> listener);
    void removeListener(detail::ListenerBase& listener);
    static void callListener(detail::ListenerBase& listener, detail::ElementBase& e);

    // A change of `e` made from outside any build (a setter, an invalidation, a finished load).
    void requireNoBuild(const detail::ElementBase& e, const char* action) const;
    void invalidateElement(detail::ElementBase& e);
    void runDisposers(detail::ElementBase& e);
    void changed(detail::ElementBase& e);
    // Applies `apply` (which answers whether the value changed) now, or after the running
    // builds when one runs.
    void applyLater(detail::ElementBase& e, std::function<bool()> apply);

    Container* m_parent = nullptr;
    std::shared_ptr<detail::Graph> m_graph;
    std::unordered_map<const ProviderBase*, Override> m_overrides;
    std::unordered_map<const detail::Declared*, bool> m_scoped;
    std::unordered_map<const ProviderBase*, std::unique_ptr<detail::ElementBase>> m_elements;
    std::vector<detail::ElementBase*> m_order;
    std::vector<std::unique_ptr<detail::ElementBase>> m_graveyard;
    std::unique_ptr<QObject> m_context;  // parent of deferred calls; dies with the container
    bool m_destroying = false;
};

// ---- Computed providers -------------------------------------------------------------------

namespace detail {

template <typename T>
class ComputedElement final : public ValueElement<T> {
public:
    ComputedElement(Container& c, const ProviderBase& p, std::function<T(Ref&)> fn)
        : ValueElement<T>(c, p), m_build(std::move(fn)) {}

protected:
    bool rebuild(Ref& ref) override { return this->assign(m_build(ref)); }

private:
    std::function<T(Ref&)> m_build;
};

}  // namespace detail

// A value computed from other providers.
template <typename T>
class Provider : public ProviderBase {
public:
    using Value = T;
    using Build = std::function<T(Ref&)>;

    Provider(std::string name, Build build, ProviderOptions options = {},
             const FamilyBase* family = nullptr)
        : ProviderBase(std::move(name), std::move(options), family), m_build(std::move(build)) {}

    [[nodiscard]] Override overrideWith(Build build) const {
        return Override(this, [this, build = std::move(build)](Container& c) {
            return std::make_unique<detail::ComputedElement<T>>(c, *this, build);
        });
    }
    [[nodiscard]] Override overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    std::unique_ptr<detail::ElementBase> createElement(Container& c) const override {
        return std::make_unique<detail::ComputedElement<T>>(c, *this, m_build);
    }

private:
    Build m_build;
};

// ---- Notifier providers -------------------------------------------------------------------

namespace detail {
template <typename N>
class NotifierElement;
}

// State with methods. Subclasses give the initial state in build() and change it through
// setState() from their methods. The same object lives as long as its element; build() runs
// again when the provider is invalidated or something it watched changed, and must then reset
// any per-build fields itself.
template <typename T>
class Notifier {
public:
    using State = T;

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    virtual ~Notifier() = default;

    [[nodiscard]] const T& state() const { return m_element->get(); }

protected:
    virtual T build(Ref& ref) = 0;

    // Replaces the state and wakes dependants and listeners unless `next` equals the current
    // state. Throws StateError while any provider builds (the notifier's own build included).
    void setState(T next) {
        m_element->container().requireNoBuild(*m_element, "set the state of");
        if (m_element->assign(std::move(next))) m_element->container().changed(*m_element);
    }

    // The ref of the current build.
    [[nodiscard]] Ref& ref() { return *m_ref; }
    // Alive until the next build or disposal.
    [[nodiscard]] Liveness liveness() const { return m_ref ? m_ref->liveness() : Liveness(); }

private:
    template <typename N>
    friend class detail::NotifierElement;

    detail::ValueElement<T>* m_element = nullptr;
    std::optional<Ref> m_ref;
};

namespace detail {

template <typename N>
class NotifierElement final : public ValueElement<typename N::State> {
public:
    using State = typename N::State;

    NotifierElement(Container& c, const ProviderBase& p, std::function<std::unique_ptr<N>()> f)
        : ValueElement<State>(c, p), m_factory(std::move(f)) {}

    N& notifier() {
        this->rethrowError();
        return *m_notifier;
    }

protected:
    bool rebuild(Ref& ref) override {
        if (!m_notifier) {
            m_notifier = m_factory();
            m_notifier->m_element = this;
        }
        m_notifier->m_ref.emplace(ref);
        return this->assign(static_cast<Notifier<State>&>(*m_notifier).build(ref));
    }
    void releaseState() override {
        if (m_notifier) m_notifier->m_ref.reset();
    }

private:
    std::function<std::unique_ptr<N>()> m_factory;
    std::unique_ptr<N> m_notifier;
};

}  // namespace detail

template <typename N>
class NotifierProvider : public ProviderBase {
public:
    using Value = typename N::State;
    using Factory = std::function<std::unique_ptr<N>()>;

    explicit NotifierProvider(std::string name, ProviderOptions options = {})
        : NotifierProvider(
              std::move(name), [] { return std::make_unique<N>(); }, std::move(options)) {}
    NotifierProvider(std::string name, Factory factory, ProviderOptions options = {},
                     const FamilyBase* family = nullptr)
        : ProviderBase(std::move(name), std::move(options), family),
          m_factory(std::move(factory)) {}

    [[nodiscard]] Override overrideWith(Factory factory) const {
        return Override(this, [this, factory = std::move(factory)](Container& c) {
            return std::make_unique<detail::NotifierElement<N>>(c, *this, factory);
        });
    }

    std::unique_ptr<detail::ElementBase> createElement(Container& c) const override {
        return std::make_unique<detail::NotifierElement<N>>(c, *this, m_factory);
    }

private:
    Factory m_factory;
};

template <typename N>
N& Container::notifier(const NotifierProvider<N>& provider) {
    return static_cast<detail::NotifierElement<N>&>(resolveAndSettle(provider)).notifier();
}

template <typename N>
N& Ref::notifier(const NotifierProvider<N>& provider) {
    return static_cast<detail::NotifierElement<N>&>(use(provider, false)).notifier();
}

// A holder whose initial value is given where its provider is declared, changed with set().
template <typename T>
class SimpleValueNotifier : public Notifier<T> {
public:
    explicit SimpleValueNotifier(T initial) : m_initial(std::move(initial)) {}
    void set(T value) { this->setState(std::move(value)); }

protected:
    T build(Ref&) override { return m_initial; }

private:
    T m_initial;
};

// A version counter: starts at 0; bump() adds one so that dependants rebuild.
class VersionCounter : public Notifier<int64_t> {
public:
    void bump() { setState(state() + 1); }

protected:
    int64_t build(Ref&) override { return 0; }
};

// A counter that follows something outside the container (a registry, the undo stack), so that
// dependants rebuild when it changes. The subclass listens to its source from its build, says
// what the value should be now (target()) and calls catchUp() whenever that may have changed. A
// change heard while some provider builds, where the container refuses changes, is applied on the
// next turn of the event loop instead, unless this build is gone by then.
class FollowingCounter : public Notifier<int64_t> {
protected:
    [[nodiscard]] virtual int64_t target() const = 0;

    void catchUp() {
        const int64_t next = target();
        if (next == this->state()) return;
        try {
            this->setState(next);
        } catch (const StateError&) {
            Liveness alive = this->liveness();
            QTimer::singleShot(0, [this, alive] {
                if (alive) catchUp();
            });
        }
    }
};

template <typename T>
NotifierProvider<SimpleValueNotifier<T>> simpleValueProvider(std::string name, T initial,
                                                             ProviderOptions options = {}) {
    return NotifierProvider<SimpleValueNotifier<T>>(
        std::move(name),
        [initial = std::move(initial)] {
            return std::make_unique<SimpleValueNotifier<T>>(initial);
        },
        std::move(options));
}

// ---- Async providers ----------------------------------------------------------------------

namespace detail {

template <typename T>
class AsyncElement final : public ValueElement<AsyncValue<T>> {
public:
    AsyncElement(Container& c, const ProviderBase& p, std::function<QCoro::Task<T>(Ref)> fn)
        : ValueElement<AsyncValue<T>>(c, p), m_build(std::move(fn)) {}
    ~AsyncElement() override {
        // At the program's very end the pool is gone already: the data is freed here then.
        if (!this->provider().freesDataOnWorker() || QThreadPool::globalInstance() == nullptr) {
            return;
        }
        if (std::optional<AsyncValue<T>> held = this->take()) releaseOnWorker(std::move(*held));
    }

protected:
    bool rebuild(Ref& ref) override {
        m_changedInBuild = this->assign(this->hasValue() ? this->get().loadingAgain()
                                                         : AsyncValue<T>::loading());
        QCoro::Task<T> task = m_build(ref);
        m_running = await(this, this->token(), std::move(task));
        return m_changedInBuild;
    }

private:
    static QCoro::Task<void> await(AsyncElement* self, std::weak_ptr<Token> token,
                                   QCoro::Task<T> task) {
        // Read now: once the result is stale, the element may be gone.
        const bool freeOnWorker = self->provider().freesDataOnWorker();
        std::optional<AsyncValue<T>> result;
        try {
            T value = co_await std::move(task);
            result.emplace(AsyncValue<T>::data(std::move(value)));
        } catch (...) {
            result.emplace(AsyncValue<T>::error(std::current_exception()));
        }
        if (token.expired()) {
            // Rebuilt or disposed meanwhile: the result is stale.
            if (freeOnWorker) releaseOnWorker(std::move(*result));
            co_return;
        }
        self->complete(std::move(*result));
    }

    void complete(AsyncValue<T> result) {
        if (this->provider().freesDataOnWorker() && result.hasData()) {
            // Whichever copy goes last (a listener's, a reader's, an apply that was dropped), the
            // data goes to a pool thread then.
            result = result.heldThrough([](auto data) { return freedOnWorkerWhenLast(data); });
        }
        if (this->status() == ElementBase::Status::Building) {
            // Finished without suspending, inside its own build.
            m_changedInBuild = store(std::move(result)) || m_changedInBuild;
            return;
        }
        if (result.hasError() && this->hasValue()) {
            result = this->get().failedWith(result.error());
        }
        auto shared = std::make_shared<AsyncValue<T>>(std::move(result));
        this->container().applyLater(*this, [this, shared] { return store(*shared); });
    }

    // A hold on `data` whose last copy hands it to a pool thread, or frees it where it goes once
    // the pool is gone (the program's very end).
    template <typename P>
    static P freedOnWorkerWhenLast(P data) {
        auto* const raw = data.get();
        auto owned = std::make_unique<P>(std::move(data));
        std::shared_ptr<P> hold(owned.release(), [](P* held) {
            std::unique_ptr<P> last(held);
            if (QThreadPool::globalInstance() != nullptr) releaseOnWorker(std::move(*last));
        });
        return P(std::move(hold), raw);
    }

    bool store(AsyncValue<T> next) {
        if (!this->provider().freesDataOnWorker()) return this->assign(std::move(next));
        std::optional<AsyncValue<T>> replaced;
        const bool changed = this->assign(std::move(next), replaced);
        // The last hold on the data before, unless a reader still keeps a copy of it.
        if (replaced) releaseOnWorker(std::move(*replaced));
        return changed;
    }

    std::function<QCoro::Task<T>(Ref)> m_build;
    std::optional<QCoro::Task<void>> m_running;
    bool m_changedInBuild = false;
};

}  // namespace detail

// A value loaded asynchronously: AsyncValue<T>, loading until the build's task completes.
template <typename T>
class AsyncProvider : public ProviderBase {
public:
    using Value = AsyncValue<T>;
    using Build = std::function<QCoro::Task<T>(Ref)>;

    AsyncProvider(std::string name, Build build, ProviderOptions options = {},
                  const FamilyBase* family = nullptr)
        : ProviderBase(std::move(name), std::move(options), family), m_build(std::move(build)) {}

    [[nodiscard]] Override overrideWith(Build build) const {
        return Override(this, [this, build = std::move(build)](Container& c) {
            return std::make_unique<detail::AsyncElement<T>>(c, *this, build);
        });
    }
    [[nodiscard]] Override overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref) -> QCoro::Task<T> { co_return value; });
    }

    std::unique_ptr<detail::ElementBase> createElement(Container& c) const override {
        return std::make_unique<detail::AsyncElement<T>>(c, *this, m_build);
    }

private:
    Build m_build;
};

namespace detail {

// Suspends the awaiting coroutine until `register` arranges for it to be resumed.
struct Suspend {
    std::function<void(std::coroutine_handle<>)> arrange;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { arrange(h); }
    void await_resume() const noexcept {}
};

}  // namespace detail

template <typename T>
QCoro::Task<T> Container::future(const AsyncProvider<T>& provider) {
    auto task = sharedFuture(provider);
    const std::shared_ptr<const T> data = co_await std::move(task);
    co_return T(*data);
}

template <typename T>
QCoro::Task<std::shared_ptr<const T>> Container::sharedFuture(const AsyncProvider<T>& provider) {
    AsyncValue<T> current = read(provider);
    while (current.isLoading()) {
        struct Wait {
            std::optional<AsyncValue<T>> result;
            bool disposed = false;
            std::coroutine_handle<> handle;
            Subscription subscription;
            bool resumed = false;
            void resumeLater() {
                if (resumed) return;
                resumed = true;
                // Resumed from the event loop, never from inside the container's notification.
                QTimer::singleShot(0, [h = handle] { h.resume(); });
            }
        };
        Wait wait;
        detail::Suspend suspend{[&](std::coroutine_handle<> h) {
            wait.handle = h;
            ListenOptions options;
            options.onError = [&wait](std::exception_ptr) { wait.resumeLater(); };
            options.onDisposed = [&wait] {
                wait.disposed = true;
                wait.resumeLater();
            };
            wait.subscription = listen(
                provider,
                [&wait](const AsyncValue<T>& v) {
                    if (!v.isLoading()) wait.resumeLater();
                },
                std::move(options));
        }};
        co_await suspend;
        // Disposed (its container may be gone): `this` must not be touched any more.
        if (wait.disposed) {
            throw StateError(QStringLiteral("the provider was disposed before it completed"));
        }
        // Read while still listening: an auto-disposed provider that nothing else holds would go
        // with the last listener, and a read after that would load it again, and again.
        current = read(provider);
        wait.subscription.cancel();
    }
    co_return current.sharedValue();
}

template <typename T>
QCoro::Task<T> Ref::future(const AsyncProvider<T>& provider) {
    (void)use(provider, true);
    Container& c = container();
    auto task = c.future(provider);
    T value = co_await std::move(task);
    co_return value;
}

template <typename T>
QCoro::Task<std::shared_ptr<const T>> Ref::sharedFuture(const AsyncProvider<T>& provider) {
    (void)use(provider, true);
    Container& c = container();
    auto task = c.sharedFuture(provider);
    std::shared_ptr<const T> value = co_await std::move(task);
    co_return value;
}

template <typename P, typename F>
void Ref::listen(const P& provider, F callback) {
    (void)use(provider, false);
    auto subscription =
        std::make_shared<Subscription>(container().listen(provider, std::move(callback)));
    onDispose([subscription] { subscription->cancel(); });
}

// ---- Families -----------------------------------------------------------------------------

class FamilyBase : public detail::Declared {
public:
    FamilyBase(std::string name, Dependencies dependencies)
        : Declared(std::move(name)), m_dependencies(std::move(dependencies)) {}
    [[nodiscard]] const Dependencies& dependencies() const { return m_dependencies; }

private:
    Dependencies m_dependencies;
};

namespace detail {

template <typename Key>
std::string keyText(const Key& key) {
    if constexpr (std::is_convertible_v<const Key&, std::string_view>) {
        return std::string(std::string_view(key));
    } else if constexpr (requires(std::ostream & os) { os << key; }) {
        std::ostringstream out;
        out << key;
        return out.str();
    } else {
        return "…";
    }
}

}  // namespace detail

// One provider per key, created on first use and kept for the life of the program (keys are
// few: zone names, system addresses). Members are named "<family>(<key>)".
template <typename P, typename Key>
class Family : public FamilyBase {
public:
    using Make = std::function<std::unique_ptr<P>(std::string name, const Key& key,
                                                  ProviderOptions options, const FamilyBase* f)>;

    Family(std::string name, Make make, ProviderOptions options = {})
        : FamilyBase(std::move(name), options.dependencies),
          m_make(std::move(make)),
          m_options(std::move(options)) {}

    const P& operator()(const Key& key) const {
        auto it = m_members.find(key);
        if (it == m_members.end()) {
            auto member = m_make(name() + "(" + detail::keyText(key) + ")", key, m_options, this);
            it = m_members.emplace(key, std::move(member)).first;
        }
        return *it->second;
    }

private:
    Make m_make;
    ProviderOptions m_options;
    mutable std::map<Key, std::unique_ptr<P>> m_members;
};

template <typename T, typename Key>
class ProviderFamily : public Family<Provider<T>, Key> {
public:
    ProviderFamily(std::string name, std::function<T(Ref&, const Key&)> build,
                   ProviderOptions options = {})
        : Family<Provider<T>, Key>(
              std::move(name),
              [build = std::move(build)](std::string n, const Key& key, ProviderOptions o,
                                         const FamilyBase* f) {
                  return std::make_unique<Provider<T>>(
                      std::move(n), [build, key](Ref& ref) { return build(ref, key); },
                      std::move(o), f);
              },
              std::move(options)) {}
};

template <typename N, typename Key>
class NotifierProviderFamily : public Family<NotifierProvider<N>, Key> {
public:
    NotifierProviderFamily(std::string name, std::function<std::unique_ptr<N>(const Key&)> make,
                           ProviderOptions options = {})
        : Family<NotifierProvider<N>, Key>(
              std::move(name),
              [make = std::move(make)](std::string n, const Key& key, ProviderOptions o,
                                       const FamilyBase* f) {
                  return std::make_unique<NotifierProvider<N>>(
                      std::move(n), [make, key] { return make(key); }, std::move(o), f);
              },
              std::move(options)) {}
};

template <typename T, typename Key>
class AsyncProviderFamily : public Family<AsyncProvider<T>, Key> {
public:
    // `build` must not capture anything that dies before the program ends.
    AsyncProviderFamily(std::string name, std::function<QCoro::Task<T>(Ref, Key)> build,
                        ProviderOptions options = {})
        : Family<AsyncProvider<T>, Key>(
              std::move(name),
              [build = std::move(build)](std::string n, const Key& key, ProviderOptions o,
                                         const FamilyBase* f) {
                  return std::make_unique<AsyncProvider<T>>(
                      std::move(n), [build, key](Ref ref) { return build(std::move(ref), key); },
                      std::move(o), f);
              },
              std::move(options)) {}
};

}  // namespace tambrel::state
