#pragma once

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <functional>
#include <utility>

namespace tambrel::testing {

// Hands every event the object it is installed on sees to `seen`, before its receiver; installed
// on the application, every event the application sees.
class EventWatch : public QObject {
public:
    explicit EventWatch(std::function<void(QObject*, QEvent*)> seen) : m_seen(std::move(seen)) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        m_seen(object, event);
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> m_seen;
};

}  // namespace tambrel::testing
