#include "online/ui/sync_servers_texts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <algorithm>

namespace tambrel::online::ui {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SyncServers", text); }

QString cardsText(int cards) {
    return cards == 1 ? tr("1 data card") : tr("%1 data cards").arg(cards);
}

QString serversText(int servers) {
    return servers == 1 ? tr("1 server") : tr("%1 servers").arg(servers);
}

}  // namespace

QString maskUrlToken(const QString& text) {
    static const QRegularExpression token(QStringLiteral("token=[^&\\s]+"));
    QString masked = text;
    masked.replace(token, QStringLiteral("token=…"));
    return masked;
}

QString maskUrlToken(const std::string& text) { return maskUrlToken(QString::fromStdString(text)); }

ServerUrlInput classifyServerUrl(const QString& trimmed) {
    if (trimmed.isEmpty()) return ServerUrlInput::Empty;
    if (!trimmed.startsWith(QStringLiteral("ws://")) &&
        !trimmed.startsWith(QStringLiteral("wss://"))) {
        return ServerUrlInput::NotWebSocket;
    }
    return ServerUrlInput::Usable;
}

QString serverHealthText(const std::optional<EndpointHealth>& health) {
    if (!health) return tr("Checking…");
    switch (*health) {
        case EndpointHealth::gated:
            return tr("Online (Tambrel gate)");
        case EndpointHealth::online:
            return tr("Online");
        case EndpointHealth::offline:
            return tr("Unreachable");
    }
    return tr("Unreachable");
}

QString diagnosticsText(const std::vector<std::string>& records) {
    QStringList lines;
    for (const std::string& record : records) lines << QString::fromStdString(record);
    return QStringLiteral("[\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n]");
}

QString addedDeviceText(const QString& name) {
    return tr("Added \"%1\". BACK UP / RESTORE now include it.").arg(name);
}

QString manualSyncProgressText(SyncDirection passDirection, bool waiting,
                               SyncDirection stepDirection, std::optional<int> checked,
                               std::optional<int> total, const QString& server) {
    if (waiting) return tr("Waiting for the background sync to finish…");
    if (passDirection == SyncDirection::up && stepDirection == SyncDirection::down && checked &&
        total) {
        return tr("Checking %1 of %2 data cards on %3").arg(QString::number(*checked), QString::number(*total), server);
    }
    return {};
}

QString manualSyncOutcome(const ManualSyncTally& tally, SyncDirection direction) {
    const bool up = direction == SyncDirection::up;
    QStringList clauses;
    if (tally.succeeded > 0) {
        const QString servers = serversText(tally.tried);
        if (tally.cards > 0) {
            clauses << (up ? tr("Backed up %1 to %2 of %3") : tr("Restored %1 from %2 of %3"))
                               .arg(cardsText(tally.cards), QString::number(tally.succeeded),
                                    servers);
        } else if (tally.succeeded == tally.tried) {
            clauses << tr("Already up to date on every server");
        } else {
            clauses << tr("Already up to date on %1 of %2").arg(QString::number(tally.succeeded), servers);
        }
    } else {
        clauses << (up ? tr("Couldn't back up") : tr("Couldn't restore"));
    }
    for (const std::string& note : tally.notes) clauses << QString::fromStdString(note);
    for (const std::string& failure : tally.failures) clauses << QString::fromStdString(failure);
    if (up && tally.succeeded == 0) clauses << tr("Your data is still on this device");
    return maskUrlToken(clauses.join(QStringLiteral(". ")) + QStringLiteral("."));
}

QString manualSyncFailureOutcome(SyncDirection direction, const QString& sentence) {
    const QString verb = direction == SyncDirection::up ? tr("back up") : tr("restore");
    // A failure sentence that already ends a sentence gets no second full stop.
    const QString ending = sentence.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
    return maskUrlToken(tr("Couldn't %1: %2").arg(verb, sentence) + ending);
}

QString peerKeyBadge(const std::string& key) { return QString::fromStdString(key).left(6); }

std::string firstSortedUrl(std::vector<std::string> urls) {
    if (urls.empty()) return {};
    return *std::min_element(urls.begin(), urls.end());
}

QString servingAsText(const QString& name) { return tr("Serving as \"%1\".").arg(name); }

QString mdnsWarningText(const QString& error) {
    return tr("Other devices cannot find this one automatically (%1). Type one of the URLs above "
              "on the other device instead.")
        .arg(error);
}

QString lanServerErrorText(const QString& error) {
    return tr("Could not start the LAN server: %1").arg(error);
}

QString lanInstructionText() {
    return tr("On your other device: Settings → Data & Export → Willow sync → \"Find devices on "
              "this network\", or type a URL above. Once it is added, both copies stay in step "
              "while Tambrel is open.");
}

QString noDevicesFoundText() {
    return tr("No Tambrel devices found.\n\nOn your other device, turn on \"Sync over LAN\" in "
              "Settings → Data & Export → Willow sync, and make sure both devices are on the same "
              "Wi-Fi. On a Tailscale tailnet, discovery does not cross the VPN — type the URL "
              "shown on the other device instead.");
}

QString copiedUrlText(const QString& url) { return tr("Copied %1").arg(maskUrlToken(url)); }

}  // namespace tambrel::online::ui
