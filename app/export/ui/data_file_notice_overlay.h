#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "persistence/graph_load_failure.h"

class QVBoxLayout;

namespace tambrel::persistence {
class GraphPersistence;
}

namespace tambrel::exporting::ui {

class StorageProblemNotice;

// The storage problem cards over the top edge of the screen: one StorageProblemNotice per
// recorded graph load failure, in list order, with a margin of 12; hidden while there are none.
// It covers only the cards' own height, so the screen below stays usable. Dismissing a card
// clears that system's failure (its graph file is left as it is).
//
// A child of the window's root view, kept over its top edge and raised over the pages. Holds the
// persistence service (shared) whose failure list it follows. UI thread only.
class DataFileNoticeOverlay : public QWidget {
    Q_OBJECT
public:
    DataFileNoticeOverlay(std::shared_ptr<persistence::GraphPersistence> persistence,
                          QWidget* parent);
    ~DataFileNoticeOverlay() override;

    [[nodiscard]] std::vector<StorageProblemNotice*> cards() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void place();

    std::shared_ptr<persistence::GraphPersistence> m_persistence;
    persistence::GraphLoadFailures::ListenerId m_listener = 0;
    QVBoxLayout* m_column;
};

}  // namespace tambrel::exporting::ui
