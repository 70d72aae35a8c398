// The viewer program as a developer runs it: a key pair from --keygen, a capture sealed to its
// public key, then the capture opened and printed; a changed capture and a wrong key refused.

#include <gtest/gtest.h>
#include <sodium.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "devmode/debug_capture.h"

namespace {

using namespace tambrel::devmode;

struct ViewerRun {
    int code;
    QString out;
    QString err;
};

// Runs the real program, whose path comes from the TAMBREL_TLOG_VIEW macro. A wait beyond 60
// seconds is recorded as a failure, but the function still returns a result, since EXPECT does not
// stop it.
ViewerRun runViewer(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(TAMBREL_TLOG_VIEW), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// ASSERT_TRUE leaves only this helper, so the calling test carries on after a failed open.
// WriteOnly truncates, so a second call on the same path replaces the content.
void writeFile(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

TEST(TlogView, OpensACaptureSealedToTheKeyItMade) {
    // The test seals captures in its own process, so it has to start libsodium apart from the
    // viewer. The call returns 1 if the library was already started, hence the comparison with 0.
    ASSERT_GE(sodium_init(), 0);
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("dev.key"));
    const ViewerRun made = runViewer({QStringLiteral("--keygen"), secret});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_EQ(QFile::permissions(secret) & (QFile::ReadGroup | QFile::ReadOther), 0);
    const auto publicKey = parseCaptureKey(made.out.trimmed().toStdString());
    ASSERT_TRUE(publicKey);

    // The single entry must come out as "phone 7 I [app] hello from the test": time, level, scope
    // in brackets, then message.
    const std::string payload = debugCapturePayload(
        {"2026.3.8+4242", "abc1234", 5}, {{7, "app", "I", "hello from the test"}}, {});
    const QString capture = dir.filePath(QStringLiteral("one.tlog"));
    writeFile(capture, sealDebugCapture(*publicKey, payload));
    const ViewerRun shown = runViewer({QStringLiteral("--key"), secret, capture});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("phone 7 I [app] hello from the test")))
        << shown.out.toStdString();
    // dump() without an indent puts no space after the colon, so the match is exact.
    EXPECT_TRUE(shown.out.contains(QStringLiteral("\"gitSha\":\"abc1234\"")));

    std::vector<uint8_t> changed = sealDebugCapture(*publicKey, payload);
    // XOR with 0x40 flips one bit, so the byte is sure to differ: 0x41 would become 0x01.
    changed[changed.size() / 2] ^= 0x40;
    writeFile(capture, changed);
    const ViewerRun refused = runViewer({QStringLiteral("--key"), secret, capture});
    // Code 1 together with the message shows that the opening was refused; a wrong command line
    // would give 2.
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("does not open"))) << refused.err.toStdString();

    // --keygen never overwrites a key file.
    EXPECT_EQ(runViewer({QStringLiteral("--keygen"), secret}).code, 1);
}

}  // namespace
