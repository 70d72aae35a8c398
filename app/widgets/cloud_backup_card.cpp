/*
 * Builds the card in one pass from a fixed table: each entry becomes a row with its icon on the
 * left and a bold title over wrapped body text on the right. The compact flag changes only
 * margins, spacings, icon size and the body's font size, so both forms have the same rows. Texts
 * and the icon tint are worked out during the build, and nothing here refreshes them afterwards.
 */
#include "widgets/cloud_backup_card.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

QLabel* text(const QString& value, QWidget* parent, TextColorRole role, shell::TextRole style) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    setTextRole(label, role);
    setTextStyle(label, style);
    return label;
}

}  // namespace

QWidget* newCloudBackupCard(bool compact, QWidget* parent) {
    struct Item {
        IconKind icon;
        const char* title;
        const char* body;
    };
    // QT_TRANSLATE_NOOP only marks the literals for extraction and leaves them in the source
    // language. The lookup in the loop must use the same "SyncStatus" context, or it finds no
    // translation and shows the source text.
    static const Item items[] = {
        {IconKind::CloudDone, QT_TRANSLATE_NOOP("SyncStatus", "Encrypted cloud backup"),
         QT_TRANSLATE_NOOP("SyncStatus",
                           "Your system is mirrored to Tambrel Online so it "
                           "survives a lost or wiped device.")},
        {IconKind::Devices, QT_TRANSLATE_NOOP("SyncStatus", "Restore on any device"),
         QT_TRANSLATE_NOOP("SyncStatus",
                           "Sign in with the same password or recovery phrase on "
                           "a new device.")},
        {IconKind::Lock, QT_TRANSLATE_NOOP("SyncStatus", "Zero-knowledge"),
         QT_TRANSLATE_NOOP("SyncStatus",
                           "The server only ever holds ciphertext; we cannot read your system.")},
    };
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("cloudBackupCard"));
    setSurfaceRole(card, SurfaceRole::Card);
    auto* column = new QVBoxLayout(card);
    const int pad = compact ? 8 : 14;
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(compact ? 6 : 12);
    const QColor color = toQColor(currentThemeLook().textSecondary);
    for (const Item& item : items) {
        // Created without a parent; column->addLayout() below takes ownership of it.
        auto* line = new QHBoxLayout();
        line->setSpacing(compact ? 8 : 12);
        auto* icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("cloudBackupMark"));
        icon->setPixmap(iconPixmap(item.icon, color, compact ? 16 : 22));
        // Top alignment keeps the icon beside the title when the body wraps over several lines.
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = text(QCoreApplication::translate("SyncStatus", item.title), card,
                           TextColorRole::Primary, shell::TextRole::TitleSmall);
        // Starts from the font as text() left it, so only the weight changes.
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        texts->addWidget(title);
        auto* body = text(QCoreApplication::translate("SyncStatus", item.body), card,
                          TextColorRole::Secondary, shell::TextRole::BodySmall);
        if (compact) {
            QFont small = body->font();
            small.setPointSizeF(11);
            body->setFont(small);
        }
        texts->addWidget(body);
        // The stretch gives the texts all the width the icon leaves.
        line->addLayout(texts, 1);
        column->addLayout(line);
    }
    return card;
}

}  // namespace tambrel::widgets
