/*
 * Builds the strip once from the counts it is given. The fraction worked out from them decides
 * both the bar's mode and whether a percentage is announced, so the two agree. There is no method
 * to update it: later progress needs a new strip or a change through bar().
 */
#include "widgets/transfer_progress_strip.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "core/text.h"
#include "shell/nav_frame_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

TransferProgressStrip::TransferProgressStrip(Direction direction, std::optional<int64_t> done,
                                             std::optional<int64_t> total, const QString& label,
                                             int width, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("transferProgressStrip"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout();
    if (direction == Direction::Up) {
        auto* upload = new QLabel(this);
        upload->setPixmap(
            iconPixmap(IconKind::CloudUpload, toQColor(currentThemeLook().accent), 16));
        row->addWidget(upload);
        row->addSpacing(6);
    }
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    // No value means that the counts give no usable fraction; the bar and the accessible
    // description both test for that.
    const auto fraction = shell::transferFraction(done, total);
    if (fraction) {
        m_bar->setRange(0, 1000);
        // The bar counts in thousandths, so 0.4567 becomes 457.
        m_bar->setValue(static_cast<int>(std::lround(*fraction * 1000)));
    } else {
        m_bar->setRange(0, 0);  // endless
    }
    row->addWidget(m_bar, 1);
    column->addLayout(row);
    auto* text = new QLabel(label, this);
    text->setAlignment(Qt::AlignHCenter);
    setTextRole(text, TextColorRole::Secondary);
    setTextStyle(text, shell::TextRole::LabelSmall, 11);
    column->addWidget(text);
    // One element for assistive technology: the label and, when known, the percentage.
    setAccessibleName(label);
    // Without a fraction the description stays unset, so an endless bar announces no made-up
    // percentage.
    if (fraction) setAccessibleDescription(toQString(shell::percentText(*fraction)));
}

}  // namespace tambrel::widgets
