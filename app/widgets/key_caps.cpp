#include "widgets/key_caps.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// The drawing of a cap in the current look, as the body of a rule.
QString capRule(const shell::ThemeLook& look) {
    return QStringLiteral(
               "border: 1px solid %1; border-bottom-width: 2px; border-radius: 4px;"
               " padding: 1px 6px; background: %2; color: %3;")
        .arg(cssColor(look.border), cssColor(look.surfaceHigh), cssColor(look.textPrimary));
}

}  // namespace

KeyCap::KeyCap(const QString& name, QWidget* parent, Sheet sheet) : QLabel(name, parent) {
    setObjectName(QStringLiteral("keyCap"));
    setFont(codeFont());
    setAlignment(Qt::AlignCenter);
    if (sheet == Sheet::FromBox) return;
    // A rule without a selector: a sheet set on the label reaches the label alone (it has no
    // children), whatever it is named.
    const auto paint = [this] {
        setStyleSheet(QStringLiteral("QLabel { ") + capRule(currentThemeLook()) +
                      QStringLiteral(" }"));
    };
    paint();
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, paint);
}

namespace {

QLabel* separator(const QString& text, const KeyCapNames& names, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(names.separator);
    label->setWordWrap(false);
    setTextRole(label, TextColorRole::Secondary);
    return label;
}

}  // namespace

QWidget* newKeySequenceCaps(const std::vector<std::vector<QString>>& keys, int width,
                            const KeyCapNames& names, QWidget* parent, ChordJoin join) {
    auto* caps = new QWidget(parent);
    caps->setObjectName(QStringLiteral("keySequenceCaps"));
    caps->setFixedWidth(width);
    // One rule on the box for all its caps, by their class (whatever they are named): a sheet
    // of its own on each cap was read anew for every cap, which on the keyboard pages' many
    // rows cost a good part of a frame.
    const auto paint = [caps] {
        caps->setStyleSheet(QStringLiteral("tambrel--widgets--KeyCap { ") +
                            capRule(currentThemeLook()) + QStringLiteral(" }"));
    };
    paint();
    QObject::connect(&lookNotifier(), &LookNotifier::lookChanged, caps, paint);
    // The caps and separators in order, wrapped onto further lines where the box is full (a long
    // sequence squeezed onto one line cut its first caps down to a letter or two).
    std::vector<QWidget*> pieces;
    for (size_t c = 0; c < keys.size(); ++c) {
        if (c > 0) {
            const QString between = join == ChordJoin::Or
                                        ? QCoreApplication::translate("KeySequenceCaps", "or")
                                        : QCoreApplication::translate("KeySequenceCaps", "then");
            pieces.push_back(separator(between, names, caps));
        }
        for (size_t k = 0; k < keys[c].size(); ++k) {
            if (k > 0) pieces.push_back(separator(QStringLiteral("+"), names, caps));
            auto* cap = new KeyCap(keys[c][k], caps, KeyCap::Sheet::FromBox);
            cap->setObjectName(names.cap);
            pieces.push_back(cap);
        }
    }
    constexpr int kCapGap = 3;
    auto* lines = new QVBoxLayout(caps);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kCapGap);
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (QWidget* piece : pieces) {
        const int wide = piece->sizeHint().width();
        if (row == nullptr || (used > 0 && used + kCapGap + wide > width)) {
            if (row != nullptr) row->addStretch(1);
            row = new QHBoxLayout();
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(kCapGap);
            lines->addLayout(row);
            used = 0;
        }
        row->addWidget(piece, 0, Qt::AlignTop);
        used += (used > 0 ? kCapGap : 0) + wide;
    }
    if (row != nullptr) row->addStretch(1);
    return caps;
}

}  // namespace tambrel::widgets
