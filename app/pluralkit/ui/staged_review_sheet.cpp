#include "pluralkit/ui/staged_review_sheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {
namespace {

// The listed keys, in the order the sheet shows them.
constexpr const char* kSectionOrder[] = {"members", "system",        "frontHistory", "currentFront",
                                         "tags",    "customFields",  "journal",      "customFronts"};

QString tr(const char* text) { return QCoreApplication::translate("StagedReviewSheet", text); }

QString dataCards(int64_t count) {
    if (count < 0) return {};
    if (count == 1) return tr("1 data card");
    return QString::number(count) + tr(" data cards");
}

}  // namespace

std::optional<std::pair<QString, QString>> stagedSectionTexts(const std::string& key,
                                                              int64_t count,
                                                              const Terminology& words) {
    if (key == "members") {
        const QString sub = count < 0 ? tr("Always") + tr(" included.")
                                      : QString::number(count) + tr(" incoming - always") +
                                            tr(" included.");
        return std::pair{toQString(words.memberWord(true)), sub};
    }
    QString title;
    if (key == "system") {
        title = tr("System profile");
    } else if (key == "frontHistory") {
        title = toQString(words.frontWord()) + tr(" history");
    } else if (key == "currentFront") {
        title = tr("Current ") + toQString(words.frontWordLower());
    } else if (key == "tags") {
        title = tr("Tags");
    } else if (key == "customFields") {
        title = tr("Custom fields");
    } else if (key == "journal") {
        title = tr("Journals & spaces");
    } else if (key == "customFronts") {
        title = tr("Custom ") + toQString(words.frontWordLower(true));
    } else {
        return std::nullopt;
    }
    return std::pair{title, dataCards(count)};
}

StagedReviewSheet::StagedReviewSheet(StagedReviewSummary summary, const QString& subtitle,
                                     const QString& title, const Terminology& words,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("stagedReviewSheet"));
    setWindowTitle(title);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(12);

    auto* bar = new QHBoxLayout();
    m_close = new QPushButton(this);
    m_close->setIcon(widgets::icon(widgets::IconKind::Close,
                                   widgets::toQColor(widgets::currentThemeLook().textPrimary), 20));
    m_close->setMinimumSize(44, 44);
    m_close->setObjectName(QStringLiteral("stagedReviewClose"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setToolTip(tr("Close"));
    widgets::setButtonRole(m_close, widgets::ButtonRole::Text);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(m_close);
    auto* heading = new QLabel(title, this);
    heading->setWordWrap(true);
    widgets::setTextStyle(heading, shell::TextRole::TitleLarge);
    widgets::setTextRole(heading, widgets::TextColorRole::Primary);
    bar->addWidget(heading, 1);
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("stagedReviewApply"));
    widgets::setButtonRole(m_apply, widgets::ButtonRole::Filled);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(m_apply);
    layout->addLayout(bar);

    auto* note = new QLabel(subtitle, this);
    note->setWordWrap(true);
    widgets::setTextStyle(note, shell::TextRole::BodyMedium);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    layout->addWidget(note);

    auto* card = new QFrame(this);
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    auto* rows = new QVBoxLayout(card);
    auto* cardTitle = new QLabel(tr("WHAT TO BRING IN"), card);
    widgets::setTextStyle(cardTitle, shell::TextRole::LabelSmall);
    widgets::setTextRole(cardTitle, widgets::TextColorRole::Tertiary);
    rows->addWidget(cardTitle);
    for (const char* key : kSectionOrder) {
        const auto found = std::find_if(summary.counts.begin(), summary.counts.end(),
                                        [&](const auto& c) { return c.first == key; });
        if (found == summary.counts.end()) continue;
        const auto texts = stagedSectionTexts(key, found->second, words);
        if (!texts) continue;
        const bool members = found->first == "members";
        const bool checked = members || !summary.startUnchecked.contains(found->first);
        if (checked) m_chosen.insert(found->first);
        // "&" would mark a shortcut letter on a check box: "Journals & spaces" is meant as said.
        const QString label = texts->second.isEmpty()
                                  ? texts->first
                                  : texts->first + QStringLiteral(" — ") + texts->second;
        auto* row = new QCheckBox(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                  card);
        row->setObjectName(QStringLiteral("stagedSection_") + QString::fromStdString(key));
        widgets::setTextStyle(row, shell::TextRole::BodyMedium);
        widgets::setTextRole(row, widgets::TextColorRole::Primary);
        row->setChecked(checked);
        row->setEnabled(!members);
        const std::string sectionKey = found->first;
        connect(row, &QCheckBox::toggled, this, [this, sectionKey](bool on) {
            if (on) {
                m_chosen.insert(sectionKey);
            } else {
                m_chosen.erase(sectionKey);
            }
        });
        m_rows.emplace(sectionKey, row);
        rows->addWidget(row);
    }
    layout->addWidget(card);
    layout->addStretch(1);
    // A window of its own: it takes the look itself rather than from the screen below.
    widgets::applyThemeData(*this, widgets::currentThemeData());
}

QCheckBox* StagedReviewSheet::sectionRow(const std::string& key) const {
    const auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second;
}

QCoro::Task<std::optional<StagedReviewResult>> openPkMemberMatching(QWidget* context,
                                                                    StagedReviewSummary summary,
                                                                    QString subtitle,
                                                                    QString title) {
    QPointer<QWidget> host(context);
    if (!host) co_return std::nullopt;
    Terminology words;
    if (state::Container* container = tambrel::ui::containerOf(context)) {
        words = container->read(terminologyProvider);
    }
    QWidget* window = context->window();
    QPointer<StagedReviewSheet> sheet =
        new StagedReviewSheet(std::move(summary), subtitle, title, words, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (window) sheet->resize(window->size());
    auto chosen = std::make_shared<std::optional<StagedReviewResult>>();
    QObject::connect(sheet.data(), &QDialog::accepted, sheet.data(),
                     [chosen, s = sheet.data()] { *chosen = StagedReviewResult{s->chosenSections()}; });
    sheet->open();
    // A named awaiter: g++ 12 destroys temporaries inside a co_await expression twice.
    widgets::DialogDone done{QPointer<QDialog>(sheet.data())};
    co_await done;
    if (!host) co_return std::nullopt;
    std::optional<StagedReviewResult> out = *chosen;
    co_return out;
}

}  // namespace tambrel::pluralkit::ui
