#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace tambrel::testing {

// Names `documents` as the Documents folder of whoever reads `configHome` as XDG_CONFIG_HOME
// (the XDG user-dirs file there), so that a test never writes into the real Documents folder
// (the LAN server keeps its store there).
void pointDocumentsAt(const QString& configHome, const QString& documents);

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR at folders of a fresh temporary
// directory for one test, with its Documents folder inside it too, and puts the old values back
// afterwards.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] QString root() const { return m_dir->path(); }
    [[nodiscard]] QString dataHome() const { return root() + "/data"; }
    [[nodiscard]] QString configHome() const { return root() + "/config"; }
    [[nodiscard]] QString runtimeDir() const { return root() + "/runtime"; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_saved[3];
    bool m_had[3] = {false, false, false};
};

}  // namespace tambrel::testing
