#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QKeySequence>
#include <string>
#include <vector>

namespace tambrel::widgets {

// One key chord the window answers wherever the focus is (repeats included), as the keyboard
// help lists it: the chords that run it and what it does.
struct WindowShortcut {
    // Stable and unique ("undo", "tableOverview"): a second registration of the same id (two
    // tables on screen) is listed once.
    std::string id;
    // The chords, the first the one to remember. Control stands for Control or Meta wherever the
    // owner says so (withMetaTwins).
    std::vector<QKeySequence> keys;
    // What it does, translated ("Undo the last change").
    QString label;
};

// The chords of `keys` followed by each one's twin with Meta in place of Control (the chords
// without Control have none).
[[nodiscard]] std::vector<QKeySequence> withMetaTwins(const std::vector<QKeySequence>& keys);

// The window's shortcuts, as those who bind them register them: the root view its own, the
// table its keys, so the keyboard help reads exactly what is bound right now. An entry lasts as
// long as its owner (a QObject) or until the owner withdraws its entries.
//
// One registry serves the application (it has one window): a child of the application object,
// made on first use. UI thread only.
class WindowShortcutRegistry : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] static WindowShortcutRegistry& instance();

    void add(QObject* owner, WindowShortcut shortcut);
    // Drops every entry `owner` added.
    void withdraw(QObject* owner);
    // The live entries in the order added, each id once.
    [[nodiscard]] std::vector<WindowShortcut> entries() const;

signals:
    void changed();

private:
    explicit WindowShortcutRegistry(QObject* application);
    struct Entry {
        QPointer<QObject> owner;
        WindowShortcut shortcut;
    };
    std::vector<Entry> m_entries;
};

}  // namespace tambrel::widgets
