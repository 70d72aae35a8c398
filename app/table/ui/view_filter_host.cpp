/*
 * Shows a busy bar while ViewFilters reads the stored filters, then puts in its place the content
 * that the builder makes from the filters' scope. The constructor connects the signals and then
 * starts the load; showContent does the swap at most once. Content, lookup entry and scope depend
 * on each other, so the destructor takes them down in a fixed order.
 */
#include "table/ui/view_filter_host.h"

#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/ui/container_lookup.h"
#include "table/view_filters.h"
#include "widgets/snack_bar.h"

namespace tambrel::table::ui {

ViewFilterHost::ViewFilterHost(state::Container& parent, std::string preferenceKey, Builder builder,
                               bool inList, QWidget* parentWidget)
    : QWidget(parentWidget),
      m_filters(new ViewFilters(parent, std::move(preferenceKey), this)),
      m_builder(std::move(builder)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    m_loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(bar, 0, Qt::AlignCenter);
    if (inList) m_loading->setFixedHeight(kListItemHeight);
    layout->addWidget(m_loading);
    connect(m_filters, &ViewFilters::loaded, this, &ViewFilterHost::showContent);
    connect(m_filters, &ViewFilters::saveFailed, this,
            [this](const QString& message) { widgets::showFailureSnackBar(this, message); });
    // Started last because load() never suspends: loaded fires inside this call, so showContent
    // needs the layout, the indicator and the connection in place by now.
    startDetached(m_filters->load(), "table", "loading view filters");
}

ViewFilterHost::~ViewFilterHost() {
    // The content goes before the scope it reads from.
    delete m_content;
    m_content = nullptr;
    // m_filters is a child object, deleted with its scope only after this body ends, so the lookup
    // must stop pointing at that scope first.
    tambrel::ui::setContainerOf(this, nullptr);
}

void ViewFilterHost::showContent() {
    if (m_content || !m_builder) return;
    state::Container& scope = m_filters->scope();
    // Views inside find the container's scope as their container.
    tambrel::ui::setContainerOf(this, &scope);
    m_content = m_builder(scope, *m_filters);
    // When the builder returns null, the loading indicator stays up.
    if (!m_content) return;
    m_loading->hide();
    layout()->addWidget(m_content);
}

}  // namespace tambrel::table::ui
