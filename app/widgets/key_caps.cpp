#include "widgets/key_caps.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {

KeyCap::KeyCap(const QString& name, QWidget* parent) : QLabel(name, parent) {
    setObjectName(QStringLiteral("keyCap"));
    setFont(codeFont());
    setAlignment(Qt::AlignCenter);
    // A rule without a selector: a sheet set on the label reaches the label alone (it has no
    // children), whatever it is named.
    const auto paint = [this] {
        const shell::ThemeLook& look = currentThemeLook();
        setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-bottom-width: 2px;"
                                     " border-radius: 4px; padding: 1px 6px; background: %2;"
                                     " color: %3; }")
                          .arg(cssColor(look.border), cssColor(look.surfaceHigh),
                               cssColor(look.textPrimary)));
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
                            const KeyCapNames& names, QWidget* parent) {
    auto* caps = new QWidget(parent);
    caps->setFixedWidth(width);
    auto* row = new QHBoxLayout(caps);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    for (size_t c = 0; c < keys.size(); ++c) {
        if (c > 0) {
            row->addWidget(
                separator(QCoreApplication::translate("KeySequenceCaps", "then"), names, caps));
        }
        for (size_t k = 0; k < keys[c].size(); ++k) {
            if (k > 0) row->addWidget(separator(QStringLiteral("+"), names, caps));
            auto* cap = new KeyCap(keys[c][k], caps);
            cap->setObjectName(names.cap);
            row->addWidget(cap, 0, Qt::AlignTop);
        }
    }
    row->addStretch(1);
    return caps;
}

}  // namespace tambrel::widgets
