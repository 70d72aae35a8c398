#pragma once

#include <QtCore/QByteArray>
#include <QtWidgets/QWidget>
#include <vector>

namespace tambrel::online::ui {

// The modules of one QR code symbol (ISO/IEC 18004): byte mode, error correction level L, the
// smallest version that holds the text. The empty text gives a version 1 symbol without data.
// A text too long for any version gives a symbol of size 0.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;  // row by row

    [[nodiscard]] bool isDark(int x, int y) const {
        return dark[static_cast<size_t>(y * size + x)];
    }
};

[[nodiscard]] QrMatrix encodeQr(const QByteArray& text);

// A QR code of a text drawn as square black modules on white, with a quiet zone, inside a white
// rounded box of a fixed side. Announced as "qr code".
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 132;

    explicit QrCodeView(QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] const QrMatrix& matrix() const { return m_matrix; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QrMatrix m_matrix;
};

}  // namespace tambrel::online::ui
