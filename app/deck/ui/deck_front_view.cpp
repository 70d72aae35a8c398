#include "deck/ui/deck_front_view.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/staged_front_hooks.h"
#include "deck/ui/deck_section_label.h"
#include "deck/ui/member_card.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

// The front view: who fronts, as they will once the staged changes are confirmed.
class FrontView : public QWidget {
public:
    FrontView(state::Container& container, QWidget* parent)
        : QWidget(parent), m_container(container) {
        setObjectName(QStringLiteral("deckFrontView"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        auto* header = new QHBoxLayout();
        m_title = newDeckSectionLabel(QString(), this);
        header->addWidget(m_title, 1);
        column->addLayout(header);
        m_row = new QHBoxLayout();
        m_row->setSpacing(8);
        column->addLayout(m_row);
        m_nobody = new QLabel(this);
        widgets::setTextRole(m_nobody, widgets::TextColorRole::Tertiary);
        column->addWidget(m_nobody);
        column->addStretch(1);

        auto* binding = new tambrel::ui::ProviderBinding(this, container);
        binding->rebuildOn([this] { refresh(); }, previewFrontersProvider, terminologyProvider);
    }

private:
    void refresh() {
        const Terminology words = m_container.read(terminologyProvider);
        const std::vector<graph::Member> preview = m_container.read(previewFrontersProvider);
        m_title->setText(toQString(words.frontWordUpper()));
        while (QLayoutItem* item = m_row->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        for (const auto& member : preview) {
            MemberCardOptions options;
            options.flags.fronting = true;
            auto* card = new MemberCardView(member, CardSize::Chibi, std::move(options), this);
            card->setObjectName(QStringLiteral("frontCard:") + toQString(member.id));
            m_row->addWidget(card);
        }
        m_row->addStretch(1);
        m_nobody->setVisible(preview.empty());
        m_nobody->setText(tr("Nobody is %1.").arg(toQString(words.frontingVerbLower())));
    }

    state::Container& m_container;
    QLabel* m_title;
    QHBoxLayout* m_row;
    QLabel* m_nobody;
};


}  // namespace

QWidget* newDeckFrontView(state::Container& container, QWidget* parent) {
    return new FrontView(container, parent);
}

}  // namespace tambrel::deck::ui
