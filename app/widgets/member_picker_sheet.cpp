#include "widgets/member_picker_sheet.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "shell/import_result.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr double kTopRadius = 16;

QString shownName(const graph::Member& member) {
    if (member.displayName && !member.displayName->empty()) {
        return toQString(*member.displayName);
    }
    return toQString(member.name);
}

// The active system's members as the root view's container holds them; none while loading.
std::vector<graph::Member> activeMembers(const QWidget* context) {
    state::Container* container = tambrel::ui::containerOf(context);
    if (container == nullptr) return {};
    try {
        const auto value = container->read(shell::importResultProvider);
        if (value.hasData() && value.value()) return value.value()->members;
    } catch (...) {
        // A failed load offers nothing to pick.
    }
    return {};
}

}  // namespace

std::vector<graph::Member> pickableMembers(const std::vector<graph::Member>& candidates,
                                           const std::set<std::string>& excluded) {
    std::vector<graph::Member> out;
    for (const auto& member : candidates) {
        if (!excluded.contains(member.id)) out.push_back(member);
    }
    return out;
}

MemberPickerSheet::MemberPickerSheet(std::vector<graph::Member> members, const QString& actionLabel,
                                     QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_members(std::move(members)) {
    setObjectName(QStringLiteral("memberPickerSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    applyThemeData(*this, currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("memberPickerList"));
    for (const auto& member : m_members) {
        auto* item = new QListWidgetItem(shownName(member), m_list);
        item->setData(Qt::UserRole, toQString(member.id));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    column->addWidget(m_list, 1);
    m_action = new QPushButton(actionLabel, this);
    m_action->setObjectName(QStringLiteral("memberPickerAction"));
    setButtonRole(m_action, ButtonRole::Filled);
    m_action->setEnabled(false);
    column->addWidget(m_action);
    connect(m_list, &QListWidget::itemChanged, this,
            [this] { m_action->setEnabled(!selection().empty()); });
    connect(m_list, &QListWidget::itemClicked, this, [](QListWidgetItem* item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    connect(m_action, &QPushButton::clicked, this, &QDialog::accept);
}

std::set<std::string> MemberPickerSheet::selection() const {
    std::set<std::string> ids;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        if (item->checkState() == Qt::Checked) {
            ids.insert(toUtf8(item->data(Qt::UserRole).toString()));
        }
    }
    return ids;
}

void MemberPickerSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void MemberPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this, 240);
}

MemberPickerSheet* showMemberPickerSheet(
    QWidget* context, std::set<std::string> excluded,
    std::optional<std::vector<graph::Member>> candidates, const QString& actionLabel,
    std::function<void(std::optional<std::set<std::string>>)> done) {
    std::vector<graph::Member> offered =
        pickableMembers(candidates ? *candidates : activeMembers(context), excluded);
    auto* sheet = new MemberPickerSheet(
        std::move(offered), actionLabel.isEmpty() ? MemberPickerSheet::tr("Assign") : actionLabel,
        context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done = std::move(done)](int result) {
        if (!done) return;
        if (result == QDialog::Accepted) {
            done(sheet->selection());
        } else {
            done(std::nullopt);
        }
    });
    sheet->open();
    return sheet;
}

}  // namespace tambrel::widgets
