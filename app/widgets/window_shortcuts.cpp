/*
 * Keeps a list of shortcuts tied to the objects that registered them. add and withdraw edit the
 * shared list and emit changed, while entries filters it on each read. A dead owner's entries stay
 * stored, but unlisted, until the next add or withdraw.
 */
#include "widgets/window_shortcuts.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <set>

namespace tambrel::widgets {

namespace {

constexpr const char* kRegistryName = "tambrelWindowShortcuts";

}  // namespace

std::vector<QKeySequence> withMetaTwins(const std::vector<QKeySequence>& keys) {
    std::vector<QKeySequence> out = keys;
    for (const QKeySequence& sequence : keys) {
        if (sequence.isEmpty()) continue;
        const QKeyCombination chord = sequence[0];
        const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
        if (!mods.testFlag(Qt::ControlModifier)) continue;
        // The other modifiers survive the swap: Ctrl+Shift+Z gains Meta+Shift+Z.
        const Qt::KeyboardModifiers twin = (mods & ~Qt::ControlModifier) | Qt::MetaModifier;
        out.emplace_back(QKeyCombination(twin, chord.key()));
    }
    return out;
}

WindowShortcutRegistry::WindowShortcutRegistry(QObject* application) : QObject(application) {
    setObjectName(QLatin1String(kRegistryName));
}

WindowShortcutRegistry& WindowShortcutRegistry::instance() {
    QCoreApplication* app = QCoreApplication::instance();
    // Matches the object name set in the constructor; the application object must exist before
    // this call.
    auto* found = app->findChild<WindowShortcutRegistry*>(QLatin1String(kRegistryName),
                                                          Qt::FindDirectChildrenOnly);
    return found ? *found : *new WindowShortcutRegistry(app);
}

void WindowShortcutRegistry::add(QObject* owner, WindowShortcut shortcut) {
    std::erase_if(m_entries, [](const Entry& e) { return !e.owner; });
    m_entries.push_back(Entry{owner, std::move(shortcut)});
    // QObject clears its QPointers before emitting destroyed, so a listener calling entries() here
    // no longer sees the dead owner.
    connect(owner, &QObject::destroyed, this, &WindowShortcutRegistry::changed,
            Qt::UniqueConnection);
    emit changed();
}

void WindowShortcutRegistry::withdraw(QObject* owner) {
    const auto before = m_entries.size();
    std::erase_if(m_entries, [owner](const Entry& e) { return e.owner == owner || !e.owner; });
    if (m_entries.size() != before) emit changed();
}

std::vector<WindowShortcut> WindowShortcutRegistry::entries() const {
    std::vector<WindowShortcut> out;
    std::set<std::string> seen;
    for (const Entry& e : m_entries) {
        // The owner is tested before the id is recorded, so a dead entry cannot hide a live one
        // with the same id.
        if (!e.owner || !seen.insert(e.shortcut.id).second) continue;
        out.push_back(e.shortcut);
    }
    return out;
}

}  // namespace tambrel::widgets
