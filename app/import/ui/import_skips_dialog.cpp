#include "import/ui/import_skips_dialog.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "widgets/look.h"

namespace tambrel::importing::ui {
namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("ImportSkipsDialog", text);
}

// What a record that arrived without a part of it lost: a link to a record the file does not
// hold, or one of its values.
bool lostALink(SkipReason reason) {
    return reason == SkipReason::UnknownMember || reason == SkipReason::UnknownNode ||
           reason == SkipReason::UnknownChannel;
}

}  // namespace

QString plainSectionName(std::string_view section) {
    static constexpr struct {
        std::string_view key;
        const char* name;
    } kNamed[] = {
        {"users", QT_TRANSLATE_NOOP("ImportSkipsDialog", "System")},
        {"config", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Settings")},
        {"members", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Members")},
        {"frontHistory", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Front history")},
        {"switches", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Switches")},
        {"groups", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Groups")},
        {"customFronts", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Custom fronts")},
        {"frontStatuses", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Custom fronts")},
        {"customFields", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Custom fields")},
        {"chatMessages", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Chat messages")},
        {"channels", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Chat channels")},
        {"notes", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Notes")},
        {"nodes", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Records")},
        {"edges", QT_TRANSLATE_NOOP("ImportSkipsDialog", "Links between records")},
    };
    for (const auto& named : kNamed) {
        if (named.key == section) return translated(named.name);
    }
    // Any other list by its own name in words: "journalPosts" and "custom_fields" read
    // "Journal posts" and "Custom fields".
    QString words;
    for (const QChar c : QString::fromUtf8(section.data(), qsizetype(section.size()))) {
        if (c == QLatin1Char('_') || c == QLatin1Char('-')) {
            words += QLatin1Char(' ');
        } else if (c.isUpper() && !words.isEmpty() && !words.endsWith(QLatin1Char(' '))) {
            words += QLatin1Char(' ') + c.toLower();
        } else {
            words += c.toLower();
        }
    }
    words = words.simplified();
    if (words.isEmpty()) return translated("Records");
    words[0] = words[0].toUpper();
    return words;
}

QString skipLineText(const ImportSkip& skip) {
    ImportSkip plain = skip;
    plain.section = plainSectionName(skip.section).toStdString();
    return QString::fromStdString(describeSkip(plain));
}

ImportSkipsDialog::ImportSkipsDialog(const ImportSkips& skipped, QWidget* parent)
    : QDialog(parent) {
    const ImportSkips leftOut = skipsOfKind(skipped, false);
    const ImportSkips changed = skipsOfKind(skipped, true);
    setObjectName(QStringLiteral("importSkipsDialog"));
    const QString heading = leftOut.empty() ? tr("Changed on the way in") : tr("Records left out");
    setWindowTitle(heading);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    // Never smaller than what the wrapped summary and both lists need: a shorter dialog laid the
    // first list over the second one's heading.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(520);
    auto* title = new QLabel(heading, this);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    layout->addWidget(title);

    // Two counts first, each in its own sentence: the records that did not come over, and those
    // that came over but not as the file holds them. Then, per list, how many of each.
    QStringList lines;
    if (!leftOut.empty()) {
        lines << (leftOut.size() == 1
                      ? tr("1 record was left out: it is listed under “Left out”.")
                      : tr("%1 records were left out: they are listed under “Left out”.")
                            .arg(leftOut.size()));
    }
    if (!changed.empty()) {
        lines << (changed.size() == 1
                      ? tr("1 record arrived changed: it is listed under “Changed on the way "
                           "in”, and you can edit it as usual.")
                      : tr("%1 records arrived changed: they are listed under “Changed on the "
                           "way in”, and you can edit them as usual.")
                            .arg(changed.size()));
    }
    // The records left out whole, and those that arrived without a part of them (a group
    // without its link to a member nobody has), list by list.
    ImportSkips lost;
    ImportSkips withoutLink;
    ImportSkips withoutValue;
    for (const ImportSkip& skip : skipped) {
        if (arrivedChanged(skip.reason)) continue;
        lost.push_back(skip);
        if (!skip.part.empty()) (lostALink(skip.reason) ? withoutLink : withoutValue).push_back(skip);
    }
    const std::vector<SectionSkipCount> wholeCounts = countSkipsBySection(leftOut);
    const std::vector<SectionSkipCount> linkCounts = countSkipsBySection(withoutLink);
    const std::vector<SectionSkipCount> valueCounts = countSkipsBySection(withoutValue);
    for (const SectionSkipCount& c : countSkipsBySection(lost)) {
        const auto countIn = [&](const std::vector<SectionSkipCount>& counts) {
            const auto it = std::find_if(counts.begin(), counts.end(),
                                         [&](const auto& x) { return x.section == c.section; });
            return it == counts.end() ? size_t{0} : it->count;
        };
        QStringList parts;
        if (const size_t n = countIn(wholeCounts); n > 0) parts << tr("%1 left out").arg(n);
        if (const size_t n = countIn(linkCounts); n > 0) {
            parts << tr("%1 arrived without a link to a record the file does not hold").arg(n);
        }
        if (const size_t n = countIn(valueCounts); n > 0) {
            parts << tr("%1 arrived without one of its values").arg(n);
        }
        lines << tr("%1: %2").arg(plainSectionName(c.section), parts.join(QStringLiteral(", ")));
    }
    m_summary = new QLabel(lines.join(QStringLiteral("\n")), this);
    m_summary->setObjectName(QStringLiteral("importSkipsSummary"));
    m_summary->setWordWrap(true);
    widgets::setTextStyle(m_summary, shell::TextRole::BodyMedium);
    widgets::setTextRole(m_summary, widgets::TextColorRole::Secondary);
    layout->addWidget(m_summary);

    const auto addList = [&](const ImportSkips& entries, const QString& name,
                             const QString& objectName) {
        auto* label = new QLabel(name, this);
        widgets::setTextStyle(label, shell::TextRole::TitleSmall);
        widgets::setTextRole(label, widgets::TextColorRole::Primary);
        auto* list = new QListWidget(this);
        list->setObjectName(objectName);
        list->setAccessibleName(name);
        // A long record line wraps instead of running past the list's edge.
        list->setWordWrap(true);
        list->setResizeMode(QListView::Adjust);
        for (const ImportSkip& skip : entries) {
            list->addItem(skipLineText(skip));
        }
        // Lists scroll: they give up height first on a short screen.
        list->setMinimumHeight(entries.size() > 3 ? 120 : 72);
        label->setVisible(!entries.empty());
        list->setVisible(!entries.empty());
        layout->addWidget(label);
        layout->addWidget(list, 1);
        return list;
    };
    m_records = addList(leftOut, tr("Left out"), QStringLiteral("importSkipsRecords"));
    m_changed =
        addList(changed, tr("Changed on the way in"), QStringLiteral("importChangedRecords"));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("importSkipsClose"));
    m_close->setAutoDefault(false);
    m_close->setMinimumSize(m_close->sizeHint().width() + 8, 44);
    widgets::setButtonRole(m_close, widgets::ButtonRole::Filled);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void showImportSkips(QWidget* context, const ImportSkips& skipped) {
    if (skipped.empty() || context == nullptr) return;
    auto* dialog = new ImportSkipsDialog(skipped, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace tambrel::importing::ui
