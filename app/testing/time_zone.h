#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tambrel::testing {

// Sets TZ for the life of the object (local times read and shown in that zone, whatever the
// machine's) and puts the old value, or its absence, back afterwards. A fixture member is set
// before SetUp and restored after TearDown.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) m_saved = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_saved) {
            setenv("TZ", m_saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_saved;
};

}  // namespace tambrel::testing
