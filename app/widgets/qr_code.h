#pragma once

#include <QtCore/QByteArray>
#include <QtWidgets/QWidget>
#include <vector>

namespace tambrel::widgets {

// How much of a QR code symbol may be damaged and still read (ISO/IEC 18004): about 7 % at L,
// 15 % at M.
enum class QrErrorCorrection { L, M };

// The modules of one QR code symbol (ISO/IEC 18004): byte mode at the given error correction
// level, the smallest version that holds the text. The empty text gives a version 1 symbol without data.
// A text too long for any version gives a symbol of size 0.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;  // row by row

    [[nodiscard]] bool isDark(int x, int y) const {
        return dark[static_cast<size_t>(y * size + x)];
    }
};

[[nodiscard]] QrMatrix encodeQr(const QByteArray& text,
                                QrErrorCorrection level = QrErrorCorrection::L);

// A QR code of a text (or of raw bytes) drawn as square black modules on white, with a quiet
// zone, inside a white rounded box of a fixed side (kSide unless set). Announced as "qr code".
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 132;

    explicit QrCodeView(QWidget* parent = nullptr);

    void setText(const QString& text);
    // The symbol of `bytes` as they are, at `level`; text() stays empty.
    void setBytes(const QByteArray& bytes, QrErrorCorrection level);
    void setSide(int side);
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] const QrMatrix& matrix() const { return m_matrix; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QrMatrix m_matrix;
    int m_side = kSide;
};

}  // namespace tambrel::widgets
