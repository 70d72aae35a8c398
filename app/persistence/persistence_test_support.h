#pragma once

// Test doubles and helpers shared by the persistence tests (header only; used by *_test.cpp
// files, the crash-test writer and the tests of modules built on persistence, through
// #include "persistence/persistence_test_support.h").

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret_bytes.h"
#include "core/log.h"
#include "crypto/ed25519.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "persistence/graph_persistence.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "willow/willow_address.h"

namespace tambrel::persistence::testing {

// A keystore of fixed key blobs, one per system made with addSystem(); it can be locked or
// lose a system's key.
class TestKeystore final : public graph::WillowKeystoreInterface {
public:
    // A system whose namespace and subspace seeds are `fill` and `fill + 1` repeated.
    willow::WillowAddress addSystem(uint8_t fill) {
        base::Bytes blob(64, fill);
        std::fill(blob.begin() + 32, blob.end(), static_cast<uint8_t>(fill + 1));
        willow::WillowAddress address;
        address.namespaceId =
            crypto::ed25519_public_key(base::ByteView(blob).subspan(0, 32)).value();
        address.subspaceId = crypto::ed25519_public_key(base::ByteView(blob).subspan(32)).value();
        m_blobs[address.namespace_hex()] = blob;
        return address;
    }

    bool locked = false;
    int blobReads = 0;

    QCoro::Task<willow::WillowAddress> mintOwnedAddress() override {
        throw graph::WillowKeystoreException("not in tests");
        co_return willow::WillowAddress{};
    }
    QCoro::Task<void> ensureUnlocked(willow::WillowAddress address) override {
        if (locked) {
            throw graph::WillowKeystoreException("session locked for namespace " +
                                                 address.namespace_hex());
        }
        co_return;
    }
    QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress address) override {
        co_return m_blobs.count(address.namespace_hex()) != 0;
    }
    QCoro::Task<base::SecretBytes> keyBlob(willow::WillowAddress address) override {
        ++blobReads;
        const auto it = m_blobs.find(address.namespace_hex());
        if (it == m_blobs.end()) {
            throw graph::WillowKeystoreException("no key material for namespace " +
                                                 address.namespace_hex());
        }
        co_return base::SecretBytes(it->second);
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes&, const willow::WillowAddress&) const override {
        return std::nullopt;
    }

private:
    std::map<std::string, base::Bytes> m_blobs;
};

// A fake clock that records the delay of every timer started on it.
class RecordingClock : public tambrel::testing::FakeClock {
public:
    using FakeClock::FakeClock;
    TimerId startTimer(int64_t delayMs, std::function<void()> fn) override {
        delays.push_back(delayMs);
        return FakeClock::startTimer(delayMs, std::move(fn));
    }
    std::vector<int64_t> delays;
};

// Runs the event loop until `task` finishes (tambrel::testing::runTask); while it waits on the
// fake clock, moves the clock on one millisecond at a time until no timer is pending.
template <typename Clock, typename T>
T driveTask(QCoro::Task<T> task, Clock& clock) {
    QTimer stepper;
    stepper.setInterval(2);
    QObject::connect(&stepper, &QTimer::timeout, [&clock] {
        for (int64_t waited = 0; clock.pendingTimers() > 0 && waited < 100000; ++waited) {
            clock.advance(1);
        }
    });
    stepper.start();
    return tambrel::testing::runTask(std::move(task), std::chrono::seconds(30));
}

template <typename Clock>
void driveTask(QCoro::Task<void> task, Clock& clock) {
    auto asValue = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    (void)driveTask<Clock, bool>(asValue(std::move(task)), clock);
}

// Collects the console lines for one test.
class LogLines {
public:
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) { m_lines.push_back(line); });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }
    [[nodiscard]] int count(std::string_view part) const {
        int n = 0;
        for (const auto& line : m_lines) n += line.find(part) != std::string::npos;
        return n;
    }

private:
    std::vector<std::string> m_lines;
    ConsoleSink m_previous;
};

// A graph persistence service over a temporary support folder with one system (key seed 0x10)
// whose folder exists; write() puts a file with a chosen modification time into that folder.
class SystemFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_keystore = std::make_shared<TestKeystore>();
        address = m_keystore->addSystem(0x10);
        GraphPersistenceOptions options;
        options.supportDirectory = m_dir.path();
        options.keystore = [ks = m_keystore] { return ks; };
        persistence = std::make_unique<GraphPersistence>(std::move(options));
        ASSERT_TRUE(QDir().mkpath(persistence->systemDirectory(address)));
    }

    QString write(const QString& name, const QByteArray& bytes, int64_t modifiedMs) {
        const QString path = persistence->systemDirectory(address) + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs),
                                     QFileDevice::FileModificationTime));
        return path;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<TestKeystore> m_keystore;
    willow::WillowAddress address;
    std::unique_ptr<GraphPersistence> persistence;
};

}  // namespace tambrel::persistence::testing
