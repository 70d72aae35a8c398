#include "tags/ui/member_tags_section.h"

#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "history/edit_gate.h"
#include "shell/friendly_error.h"
#include "tags/tag_service.h"
#include "tags/tag_tree.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_picker_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {

MemberTagsSection::MemberTagsSection(state::Container& container, std::string memberId,
                                     QWidget* parent)
    : QWidget(parent), m_container(container), m_memberId(std::move(memberId)) {
    setObjectName(QStringLiteral("memberTagsSection"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    m_add = new QPushButton(tr("Add tags"), this);
    m_add->setObjectName(QStringLiteral("memberAddTags"));
    m_add->setIcon(widgets::icon(widgets::IconKind::Add,
                                 widgets::toQColor(widgets::currentThemeLook().accent), 16));
    widgets::setButtonRole(m_add, widgets::ButtonRole::Outlined);
    connect(m_add, &QPushButton::clicked, this, [this] { openPicker(); });
    m_column->addWidget(m_add, 0, Qt::AlignLeft);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, memberTagsProvider(m_memberId));
}

void MemberTagsSection::rebuild() {
    delete m_strip;
    TagStripSettings settings;
    settings.collapsible = false;
    settings.onTap = [this](const graph::TagRecord& tag) { openTagPage(this, tag.id); };
    m_strip = new TagChipStrip(m_container.read(memberTagsProvider(m_memberId)).tags,
                               std::move(settings), this);
    m_column->insertWidget(0, m_strip);
}

TagPickerSheet* MemberTagsSection::openPicker() {
    std::set<std::string> carried;
    for (const auto& tag : m_container.read(memberTagsProvider(m_memberId)).tags) {
        carried.insert(tag.id);
    }
    QPointer<MemberTagsSection> self(this);
    state::Container* container = &m_container;
    const std::string memberId = m_memberId;
    return showTagPickerSheet(
        this, m_container, std::move(carried),
        [self, container, memberId](std::optional<std::vector<graph::TagRecord>> chosen) {
            if (!self || !chosen || chosen->empty()) return;
            std::vector<std::string> ids;
            for (const auto& tag : *chosen) ids.push_back(tag.id);
            auto task = [](QPointer<MemberTagsSection> section, state::Container* box,
                           std::string member,
                           std::vector<std::string> tagIds) -> QCoro::Task<void> {
                try {
                    auto written = history::writeGraph<bool>(
                        *box,
                        [member, tagIds](systems::SyncNotifier& notifier,
                                         systems::SyncScope scope) -> QCoro::Task<bool> {
                            TagService service = tagServiceFor(notifier, scope);
                            for (const std::string& tagId : tagIds) {
                                auto assigning = service.assignTag(member, tagId);
                                co_await std::move(assigning);
                            }
                            co_return true;
                        });
                    (void)co_await std::move(written);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    logError("tags", "Assigning tags failed: " + describeException(error));
                    if (section) {
                        widgets::showFailureSnackBar(
                            section,
                            toQString(shell::friendlyErrorSentence(error, "add these tags")));
                    }
                }
                if (section) emit section->assignmentsDone();
            };
            startDetached(task(self, container, memberId, std::move(ids)), "tags",
                          "assign tags to a member");
        });
}

}  // namespace tambrel::tags::ui
