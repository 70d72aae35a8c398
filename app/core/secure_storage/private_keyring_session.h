#pragma once

// Test support: a private Secret Service for tests that need the real desktop keyring.

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

// Qt's "signals" keyword macro clashes with a struct field of the GLib headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <vector>

namespace tambrel::testing {

// ---- A private keyring session ----------------------------------------------------------
//
// A session bus of our own (dbus-daemon) and a GNOME Keyring daemon on it whose login keyring
// lives in a temporary home and is created and unlocked with a throw-away password from stdin.
// The test process's environment points at them while the session runs.
class PrivateKeyringSession {
public:
    // Empty on success, else why the session could not start.
    QString start() {
        const QString dbusDaemon = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyringDaemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (dbusDaemon.isEmpty()) return "dbus-daemon is not installed";
        if (keyringDaemon.isEmpty()) return "gnome-keyring-daemon is not installed";
        if (!m_dir.isValid()) return "no temporary folder";

        const QString home = m_dir.path() + "/home";
        const QString runtime = m_dir.path() + "/runtime";
        QDir().mkpath(home + "/.local/share");
        QDir().mkpath(home + "/.config");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        saveAndSet("HOME", home);
        saveAndSet("XDG_RUNTIME_DIR", runtime);
        saveAndSet("XDG_DATA_HOME", home + "/.local/share");
        saveAndSet("XDG_CONFIG_HOME", home + "/.config");

        m_dbus.setProgram(dbusDaemon);
        m_dbus.setArguments({"--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + runtime + "/bus", "--print-address=1"});
        m_dbus.start();
        if (!m_dbus.waitForStarted(10000)) return "dbus-daemon did not start";
        QByteArray address;
        while (!address.contains('\n') && m_dbus.waitForReadyRead(10000)) {
            address += m_dbus.readAllStandardOutput();
        }
        address = address.trimmed();
        if (address.isEmpty()) return "dbus-daemon printed no address";
        saveAndSet("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));

        m_keyring.setProgram(keyringDaemon);
        m_keyring.setArguments({"--foreground", "--unlock", "--components=secrets"});
        m_keyring.setProcessChannelMode(QProcess::MergedChannels);
        m_keyring.start();
        if (!m_keyring.waitForStarted(10000)) return "gnome-keyring-daemon did not start";
        // The password goes in on stdin, which must be flushed and closed before the daemon
        // goes on (there is no event loop running here to do it later).
        m_keyring.write("tambrel-test-keyring");
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();

        // Wait until the daemon owns the Secret Service name; asking earlier would make the bus
        // activate a second, locked daemon.
        for (int i = 0; i < 200; ++i) {
            if (m_keyring.state() != QProcess::Running) {
                return "gnome-keyring-daemon exited: " +
                       QString::fromUtf8(m_keyring.readAll()).trimmed();
            }
            if (nameHasOwner("org.freedesktop.secrets")) return {};
            QThread::msleep(50);
        }
        return "gnome-keyring-daemon never took the Secret Service name: " +
               QString::fromUtf8(m_keyring.readAll()).trimmed() + " / " + m_lastSendError;
    }

    void stop() {
        // Drop libsecret's shared connection to the bus that is about to go away.
        secret_service_disconnect();
        for (QProcess* p : {&m_keyring, &m_dbus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had) {
                qputenv(it->name, it->value);
            } else {
                qunsetenv(it->name);
            }
        }
        m_saved.clear();
    }

    [[nodiscard]] QString home() const { return m_dir.path() + "/home"; }

private:
    struct Saved {
        const char* name;
        bool had;
        QByteArray value;
    };

    void saveAndSet(const char* name, const QString& value) {
        m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value.toUtf8());
    }

    bool nameHasOwner(const QString& name) {
        QProcess send;
        send.setProcessChannelMode(QProcess::MergedChannels);
        send.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:" + name});
        if (!send.waitForFinished(5000)) return false;
        const QByteArray reply = send.readAll();
        m_lastSendError = QString::fromUtf8(reply).trimmed();
        return reply.contains("boolean true");
    }

    QTemporaryDir m_dir;
    QProcess m_dbus;
    QProcess m_keyring;
    std::vector<Saved> m_saved;
    QString m_lastSendError;
};

}  // namespace tambrel::testing
