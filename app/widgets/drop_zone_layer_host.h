#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <vector>

namespace tambrel::widgets {

class DropZoneLayer;

// The screen-wide element that owns a drop-zone layer: its descendants find the layer through
// DropZoneLayer::of(), it reports every pointer press and move inside it to the layer (without
// taking them), and it stacks the overlay pieces (the drop overlay, the park pocket) over its
// content, all filling its area. Pieces are kept in the order added, the last on top.
//
// Owns the layer, the content and the pieces (children). UI thread only.
class DropZoneLayerHost : public QWidget {
    Q_OBJECT
public:
    explicit DropZoneLayerHost(QWidget* parent = nullptr);
    ~DropZoneLayerHost() override;

    [[nodiscard]] DropZoneLayer& layer() { return *m_layer; }
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }
    void addOverlayPiece(QWidget* piece);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    DropZoneLayer* m_layer;
    QPointer<QWidget> m_content;
    std::vector<QPointer<QWidget>> m_pieces;
};

// Gives the routed content its background on wider windows: below 600 wide the content as it
// is, from 600 on painted over the look's background colour.
class ContentFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFramedFromWidth = 600;

    explicit ContentFrame(QWidget* content, QWidget* parent = nullptr);
    [[nodiscard]] bool isFramed() const { return width() >= kFramedFromWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_content;
};

}  // namespace tambrel::widgets
