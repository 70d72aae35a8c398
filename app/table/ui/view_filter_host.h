#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <string>

namespace tambrel::state {
class Container;
}

namespace tambrel::table {
class ViewFilters;
}

namespace tambrel::table::ui {

// Puts one container's view filters around its content: a progress indicator until the stored
// filters have been read (120 high when the content is one item of a scrolling list), then the
// content, built once inside the filters' scope so that it sees the container's own shown
// system; widgets inside that look up their container (containerOf) find that scope. A failed
// save shows "Could not save this view’s filters." in the app's snack bar.
//
// Requires: `parent` (with the preferences open) outlives the host. UI thread only.
class ViewFilterHost : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(state::Container& scope, ViewFilters& filters)>;

    static constexpr int kListItemHeight = 120;

    ViewFilterHost(state::Container& parent, std::string preferenceKey, Builder builder,
                   bool inList = false, QWidget* parentWidget = nullptr);
    ~ViewFilterHost() override;

    [[nodiscard]] ViewFilters& filters() const { return *m_filters; }
    // Null until the filters are loaded.
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] QWidget* loadingIndicator() const { return m_loading; }

private:
    void showContent();

    ViewFilters* m_filters;
    Builder m_builder;
    QWidget* m_loading;
    QWidget* m_content = nullptr;
};

}  // namespace tambrel::table::ui
