#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <memory>

#include "online/sync_status.h"
#include "online/ui/sync_status_texts.h"
#include "widgets/corner_band.h"

class QTimer;
class QVariantAnimation;

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

// The round button the root view keeps above every screen: a cloud that says how the sync
// providers are doing, inside the ring of providers. The ring shows a transfer once the status has
// stayed busy for 400 ms. A tap opens the status sheet; a long press asks for a sync now.
//
// Requires: `container` outlives the button. UI thread only.
class SyncStatusButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = widgets::kCornerButtonSize;
    static constexpr int kSpinnerDelayMs = 400;
    static constexpr int kLongPressMs = 500;

    explicit SyncStatusButton(state::Container& container, QWidget* parent = nullptr);
    ~SyncStatusButton() override;

    [[nodiscard]] QSize sizeHint() const override { return {kSize, kSize}; }
    [[nodiscard]] const SyncStatusSummary& summary() const { return m_summary; }
    [[nodiscard]] bool spinnerShown() const { return m_spinner; }
    [[nodiscard]] QString sentence() const;
    // Keeps the button in its parent's bottom right corner, above its siblings.
    void pinToCorner(int margin = widgets::kCornerMargin);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    void longPressed();
    void openSheet();

    state::Container& m_container;
    SyncStatusSummary m_summary;
    SyncProviderHealth m_lastHealth = SyncProviderHealth::offline;
    bool m_spinner = false;
    bool m_longPressFired = false;
    double m_shownFraction = 0;
    int m_cornerMargin = -1;
    QTimer* m_spinnerTimer;
    QTimer* m_longPress;
    QVariantAnimation* m_pulse;
    QVariantAnimation* m_spin;
    QVariantAnimation* m_completion;
    QVariantAnimation* m_fraction;
};

}  // namespace tambrel::online::ui
