#include "widgets/qr_code.h"

#include <qrencode.h>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <memory>

namespace tambrel::widgets {

namespace {

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrInputFree {
    void operator()(QRinput* input) const { QRinput_free(input); }
};

// Modules of quiet zone around the symbol: the standard asks for four.
constexpr int kQuietZone = 4;
constexpr double kBoxRadius = 12;

}  // namespace

QrMatrix encodeQr(const QByteArray& text, QrErrorCorrection level) {
    const QRecLevel ecc = level == QrErrorCorrection::M ? QR_ECLEVEL_M : QR_ECLEVEL_L;
    std::unique_ptr<QRcode, QrCodeFree> code;
    if (text.isEmpty()) {
        // The library refuses an empty segment; an input with no segment at all is a valid
        // version 1 symbol that holds nothing but padding.
        std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(1, ecc));
        if (input) code.reset(QRcode_encodeInput(input.get()));
    } else {
        code.reset(QRcode_encodeData(static_cast<int>(text.size()),
                                     reinterpret_cast<const unsigned char*>(text.constData()), 0,
                                     ecc));
    }
    QrMatrix matrix;
    if (!code) return matrix;
    matrix.size = code->width;
    matrix.dark.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSide, kSide);
    setAccessibleName(QStringLiteral("qr code"));
    m_matrix = encodeQr(QByteArray());
}

void QrCodeView::setText(const QString& text) {
    if (text == m_text && m_matrix.size > 0) return;
    m_text = text;
    m_matrix = encodeQr(text.toUtf8());
    update();
}

void QrCodeView::setBytes(const QByteArray& bytes, QrErrorCorrection level) {
    m_text.clear();
    m_matrix = encodeQr(bytes, level);
    update();
}

void QrCodeView::setSide(int side) {
    m_side = side;
    setFixedSize(side, side);
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
    if (m_matrix.size == 0) return;
    // Whole pixels per module keep the modules square and the edges sharp; the white box is
    // the quiet zone.
    const int modules = m_matrix.size + 2 * kQuietZone;
    const int unit = std::max(1, m_side / modules);
    const int drawn = unit * m_matrix.size;
    const int left = (width() - drawn) / 2;
    const int top = (height() - drawn) / 2;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::black);
    for (int y = 0; y < m_matrix.size; ++y) {
        for (int x = 0; x < m_matrix.size; ++x) {
            if (m_matrix.isDark(x, y))
                painter.drawRect(left + x * unit, top + y * unit, unit, unit);
        }
    }
}

}  // namespace tambrel::widgets
