/*
 * Gives each test its own XDG folders by changing the process environment, which SetUp saves and
 * TearDown restores. The Documents folder has no such variable here, so it is redirected through a
 * file in the config folder.
 */
#include "testing/temp_home.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

namespace tambrel::testing {

namespace {
constexpr const char* kVars[3] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
}

void pointDocumentsAt(const QString& configHome, const QString& documents) {
    ASSERT_TRUE(QDir().mkpath(configHome));
    ASSERT_TRUE(QDir().mkpath(documents));
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents) + "\"\n");
}

void TempHome::SetUp() {
    m_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_dir->isValid());
    const QString paths[3] = {dataHome(), configHome(), runtimeDir()};
    for (int i = 0; i < 3; ++i) {
        // An unset variable and an empty one both read as an empty array, so presence is kept
        // apart.
        m_had[i] = qEnvironmentVariableIsSet(kVars[i]);
        m_saved[i] = qgetenv(kVars[i]);
        ASSERT_TRUE(QDir().mkpath(paths[i]));
        QFile::setPermissions(paths[i], QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(kVars[i], QFile::encodeName(paths[i]));
    }
    pointDocumentsAt(configHome(), root() + QStringLiteral("/documents"));
    // Qt's test mode would ignore the XDG variables set above.
    QStandardPaths::setTestModeEnabled(false);
}

void TempHome::TearDown() {
    for (int i = 0; i < 3; ++i) {
        if (m_had[i]) {
            qputenv(kVars[i], m_saved[i]);
        } else {
            qunsetenv(kVars[i]);
        }
    }
    // Deletes the directory and its contents.
    m_dir.reset();
}

}  // namespace tambrel::testing
