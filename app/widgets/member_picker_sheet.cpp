/*
 * Lets the user tick several members in a bottom sheet and hands back their ids. Members come as a
 * ready list or from membersProvider; setMembers drops the excluded ones, indexes the rest and
 * calls rebuildList, which fills the list in ranked order or shows a placeholder. A click travels
 * from the row delegate through the item's check state and itemChanged to toggle, which updates
 * m_ticked. That vector, not the rows, decides the button text and the result, so ticks outlast a
 * search. showMemberPickerSheet wraps the sheet in a callback.
 */
#include "widgets/member_picker_sheet.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/member_match.h"
#include "members/member_order.h"
#include "shell/friendly_error.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr double kTopRadius = 16;
constexpr int kRowHeight = 52;
constexpr int kAvatar = 32;
// Qt::UserRole itself holds the member's id; these two roles carry what the delegate paints beside
// the label.
constexpr int kPronounsRole = Qt::UserRole + 1;
constexpr int kColorRole = Qt::UserRole + 2;

// A row: the check box the style draws, a round avatar in the member's colour with its initial,
// the label and, below it, the pronouns; a thin divider under it. A click anywhere on the row,
// its check box included, ticks or unticks it once: the row is the one place that toggles, so
// the check box and the text never both act on one click.
class MemberRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                // Press and double click are consumed without a change, so the toggle waits for
                // the release and the base class does not act on them.
                return true;
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton ||
                    !option.rect.contains(mouse->position().toPoint())) {
                    // A release with another button, or outside the row, is consumed and leaves
                    // the tick as it was.
                    return true;
                }
                const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                // Writing the check state makes the list emit itemChanged, and that signal is what
                // reaches toggle().
                return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
            default:
                // Key events still go to the base class, which toggles a checkable row on Space.
                return QStyledItemDelegate::editorEvent(event, model, option, index);
        }
    }

    // The fixed height keeps the rows equal, which setUniformItemSizes(true) on the list relies
    // on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString label = opt.text;
        // The style draws the background and the check box, but no text: the label is kept above
        // and painted by hand further down, next to the avatar.
        opt.text.clear();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);

        const shell::ThemeLook& look = currentThemeLook();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
        // The painter is shared with the other rows, so its pen, brush, font and hints are put
        // back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect avatar(text.left() + 4, opt.rect.center().y() - kAvatar / 2 + 1, kAvatar,
                           kAvatar);
        // fromRgba reads the top byte as alpha, so the stored number must carry its opacity as
        // well as its colour.
        const QColor color = QColor::fromRgba(index.data(kColorRole).toUInt());
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(avatar);
        QFont initialFont = opt.font;
        initialFont.setBold(true);
        painter->setFont(initialFont);
        // Picks an initial that stands out by HSL lightness: a light grey of 0xCC per channel has
        // 0.8 and gets the dark pen, while pure red has 0.5 and gets white.
        painter->setPen(color.lightnessF() > 0.6 ? QColor(0x0A, 0x0E, 0x1A) : QColor(Qt::white));
        painter->drawText(avatar, Qt::AlignCenter, label.left(1).toUpper());

        // The avatar covers 4 to 36 from the text's left edge and the column starts at 48, which
        // leaves a gap of 12.
        const QRect column = text.adjusted(kAvatar + 16, 0, -4, 0);
        const QString pronouns = index.data(kPronounsRole).toString();
        QFont nameFont = opt.font;
        painter->setFont(nameFont);
        painter->setPen(toQColor(look.textPrimary));
        const QFontMetrics nameMetrics(nameFont);
        QFont smallFont = opt.font;
        // pixelSize() is -1 for a font set in points, hence the fallback of 11. A 14 pixel name
        // gives 12, and a 10 pixel name gives 9 because of the lower bound.
        smallFont.setPixelSize(
            std::max(9, nameFont.pixelSize() > 0 ? nameFont.pixelSize() - 2 : 11));
        const QFontMetrics smallMetrics(smallFont);
        int top = column.center().y() - nameMetrics.height() / 2;
        // Moves the name up by half the second line, so that both lines are centred as one block.
        // With a centre at 26 and heights of 18 and 14, top goes from 17 to 10 and the block spans
        // 10 to 42.
        if (!pronouns.isEmpty()) top -= smallMetrics.height() / 2;
        painter->drawText(QRect(column.left(), top, column.width(), nameMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(label, Qt::ElideRight, column.width()));
        if (!pronouns.isEmpty()) {
            painter->setFont(smallFont);
            painter->setPen(toQColor(look.textTertiary));
            painter->drawText(QRect(column.left(), top + nameMetrics.height(), column.width(),
                                    smallMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              smallMetrics.elidedText(pronouns, Qt::ElideRight, column.width()));
        }
        painter->setPen(QPen(toQColor(look.border), 1));
        painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
        painter->restore();
    }
};

QString lowerWord(const std::string& word) { return toQString(word).toLower(); }

}  // namespace

// Copies the members whose id is not excluded and keeps the candidates' order.
std::vector<graph::Member> pickableMembers(const std::vector<graph::Member>& candidates,
                                           const std::set<std::string>& excluded) {
    std::vector<graph::Member> out;
    for (const auto& member : candidates) {
        if (!excluded.contains(member.id)) out.push_back(member);
    }
    return out;
}

MemberPickerSheet::MemberPickerSheet(std::set<std::string> excluded, const QString& actionLabel,
                                     std::optional<std::vector<graph::Member>> members,
                                     QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_excluded(std::move(excluded)),
      m_actionLabel(actionLabel) {
    setObjectName(QStringLiteral("memberPickerSheet"));
    // Lets whatever paintEvent leaves unpainted, such as the area outside the rounded top corners,
    // show what lies behind the sheet.
    setAttribute(Qt::WA_TranslucentBackground);
    applyThemeData(*this, currentThemeData());
    // The container is found through the parent. Without one the sheet uses the default nouns and
    // has no provider to read members from.
    state::Container* container = parent ? tambrel::ui::containerOf(parent) : nullptr;
    const Terminology words =
        container ? container->read(terminologyProvider) : Terminology::defaults();
    m_memberSingular = words.memberSingular;
    m_memberPlural = words.memberPlural;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 20);
    column->setSpacing(12);
    auto* handle = new QFrame(this);
    handle->setObjectName(QStringLiteral("sheetDragHandle"));
    handle->setFixedSize(40, 5);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px; border: none;")
                              .arg(cssColor(currentThemeLook().border)));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    m_title = new QLabel(tr("Add ") + toQString(m_memberPlural), this);
    m_title->setObjectName(QStringLiteral("memberPickerTitle"));
    setTextStyle(m_title, shell::TextRole::TitleLarge, 18, 700);
    column->addWidget(m_title);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("memberPickerSearch"));
    // Tall enough for its search and clear buttons in every look (the high-contrast border is
    // wider).
    m_search->setMinimumHeight(36);
    m_search->setPlaceholderText(tr("Search ") + lowerWord(m_memberPlural) + QStringLiteral("…"));
    m_search->setAccessibleName(tr("Search ") + lowerWord(m_memberPlural));
    m_search->addAction(icon(IconKind::Search, toQColor(currentThemeLook().textSecondary), 18),
                        QLineEdit::LeadingPosition);
    column->addWidget(m_search);

    m_stack = new QStackedWidget(this);
    m_list = new QListWidget(m_stack);
    m_list->setObjectName(QStringLiteral("memberPickerList"));
    // The list does not take ownership of a delegate through setItemDelegate, so the parent given
    // here is what deletes it.
    m_list->setItemDelegate(new MemberRowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The placeholder page: a busy bar while the members load, and the text below it.
    auto* placeholderPage = new QWidget(m_stack);
    auto* placeholderColumn = new QVBoxLayout(placeholderPage);
    placeholderColumn->setContentsMargins(0, 0, 0, 0);
    placeholderColumn->addStretch(1);
    m_busy = new QProgressBar(placeholderPage);
    m_busy->setObjectName(QStringLiteral("memberPickerLoading"));
    // An empty range turns the bar into a busy indicator without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(120, 4);
    m_busy->setAccessibleName(tr("Loading"));
    m_busy->hide();
    placeholderColumn->addWidget(m_busy, 0, Qt::AlignHCenter);
    m_placeholder = new QLabel(placeholderPage);
    m_placeholder->setObjectName(QStringLiteral("memberPickerPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    setTextRole(m_placeholder, TextColorRole::Secondary);
    placeholderColumn->addWidget(m_placeholder);
    placeholderColumn->addStretch(1);
    m_placeholderPage = placeholderPage;
    m_stack->addWidget(m_list);
    m_stack->addWidget(placeholderPage);
    column->addWidget(m_stack, 1);

    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("memberPickerAction"));
    setButtonRole(m_action, ButtonRole::Filled);
    m_action->setMinimumHeight(44);
    column->addWidget(m_action);

    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_rebuilding) return;
        toggle(toUtf8(item->data(Qt::UserRole).toString()), item->checkState() == Qt::Checked);
    });
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The button is disabled while nothing is ticked; this check keeps an empty pick out even
        // so.
        if (m_ticked.empty()) return;
        // Goes out before accept(), so receivers have the picks before finished is emitted.
        emit picked(m_ticked);
        accept();
    });
    // Gives the button its text and disabled state now, as members may arrive much later.
    refreshButton();

    // A given list wins over the provider, and is shown once without watching for changes. With
    // neither a list nor a container, the sheet settles on an empty list instead of loading
    // forever.
    if (members) {
        setMembers(std::move(*members));
    } else if (container == nullptr) {
        setMembers({});
    } else {
        showLoading();
        auto* binding = new tambrel::ui::ProviderBinding(this, *container);
        binding->watch(
            members::membersProvider, [this](const state::AsyncValue<graph::SharedMembers>& value) {
                // Data is tested first, so a value that has data fills the list whatever else it
                // reports. Each new value replaces the members, while the ticks stay.
                if (value.hasData()) {
                    setMembers(value.value().toVector());
                } else if (value.hasError()) {
                    // The cause goes to the log; the sheet says it in words.
                    logError("members", "reading the members to pick failed: " + value.errorText());
                    showPlaceholder(toQString(shell::friendlyErrorSentence(
                        value.error(), "read the " + toUtf8(lowerWord(m_memberPlural)))));
                } else if (!m_index) {
                    showLoading();
                }
            });
    }
}

MemberPickerSheet::~MemberPickerSheet() = default;

void MemberPickerSheet::setMembers(std::vector<graph::Member> members) {
    // The index hands out positions in m_filtered, so the two must change together: the old index
    // goes before its vector is replaced.
    m_index.reset();
    m_filtered = pickableMembers(members, m_excluded);
    m_index = std::make_unique<fronts::MemberSearchIndex>(m_filtered);
    rebuildList();
}

void MemberPickerSheet::showPlaceholder(const QString& text) {
    m_busy->hide();
    m_placeholder->setText(text);
    m_stack->setCurrentWidget(m_placeholderPage);
}

void MemberPickerSheet::showLoading() {
    showPlaceholder(tr("Loading"));
    // Has to come after showPlaceholder, which hides the bar for each text it shows.
    m_busy->show();
}

QString MemberPickerSheet::placeholderText() const {
    return m_stack->currentWidget() == m_placeholderPage ? m_placeholder->text() : QString();
}

bool MemberPickerSheet::loading() const {
    // isHidden() looks at the bar's own state, so the answer also holds before the sheet is on
    // screen, when isVisible() would be false.
    return m_stack->currentWidget() == m_placeholderPage && !m_busy->isHidden();
}

void MemberPickerSheet::rebuildList() {
    // Typing in the search field before the members are there must not replace the loading page.
    if (!m_index) return;
    // Each setData below emits itemChanged, at first on a row whose check state is not set yet.
    // Without this flag toggle() would take that row as unticked and drop the member from
    // m_ticked. Every way out of the method has to clear the flag, or later clicks would be
    // ignored.
    m_rebuilding = true;
    m_list->clear();
    // Tested before the query, so that a sheet with nobody to pick says so instead of "No
    // matches".
    if (m_filtered.empty()) {
        m_rebuilding = false;
        showPlaceholder(tr("All ") + lowerWord(m_memberPlural) + tr(" already assigned"));
        return;
    }
    const std::vector<size_t> shown = m_index->rank(toUtf8(m_search->text()));
    if (shown.empty()) {
        m_rebuilding = false;
        showPlaceholder(tr("No matches"));
        return;
    }
    for (size_t i : shown) {
        const graph::Member& member = m_filtered[i];
        auto* item = new QListWidgetItem(toQString(member.shownName()), m_list);
        item->setData(Qt::UserRole, toQString(member.id));
        item->setData(kPronounsRole, member.pronouns ? toQString(*member.pronouns) : QString());
        item->setData(kColorRole, static_cast<uint>(member.color));
        // The rows are not selectable, so a click leaves no highlight and the tick is the one mark
        // of a choice.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Restores the tick of a member that an earlier search had hidden. With two ticks and a
        // query that matches neither, the button still counts 2.
        const bool ticked =
            std::find(m_ticked.begin(), m_ticked.end(), member.id) != m_ticked.end();
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    m_rebuilding = false;
    m_stack->setCurrentWidget(m_list);
}

// Repeating the same state changes nothing, so an id is in m_ticked at most once and the vector's
// size is the number of picks. The ids stay in the order they were ticked.
void MemberPickerSheet::toggle(const std::string& id, bool on) {
    const auto it = std::find(m_ticked.begin(), m_ticked.end(), id);
    if (on && it == m_ticked.end()) m_ticked.push_back(id);
    if (!on && it != m_ticked.end()) m_ticked.erase(it);
    refreshButton();
}

// With the action label "Assign" and the nouns "Member" and "Members", one tick gives "Assign 1
// member" and three give "Assign 3 members".
void MemberPickerSheet::refreshButton() {
    const size_t n = m_ticked.size();
    if (n == 0) {
        m_action->setText(tr("Select ") + lowerWord(m_memberPlural));
        m_action->setEnabled(false);
        return;
    }
    m_action->setText(m_actionLabel + QLatin1Char(' ') + QString::number(n) + QLatin1Char(' ') +
                      lowerWord(n == 1 ? m_memberSingular : m_memberPlural));
    m_action->setEnabled(true);
}

// The set is sorted by id, so the tick order that m_ticked holds is lost here.
std::set<std::string> MemberPickerSheet::selection() const {
    return {m_ticked.begin(), m_ticked.end()};
}

void MemberPickerSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void MemberPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    // Measured at show time, when the host window has its current size. The result is truncated: a
    // host 801 high gives 680, and a sheet without a parent uses 240.
    widgets::placeAsBottomSheet(*this, host ? static_cast<int>(host->height() * 0.85) : 240);
    m_search->setFocus();
}

// Returns at once with the open sheet; the answer comes later through `done`. The sheet deletes
// itself after closing, so a caller that keeps the pointer should hold it in a QPointer.
MemberPickerSheet* showMemberPickerSheet(
    QWidget* context, std::set<std::string> excluded,
    std::optional<std::vector<graph::Member>> candidates, const QString& actionLabel,
    std::function<void(std::optional<std::set<std::string>>)> done) {
    auto* sheet = new MemberPickerSheet(
        std::move(excluded), actionLabel.isEmpty() ? MemberPickerSheet::tr("Assign") : actionLabel,
        std::move(candidates), context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // Qt defers the deletion on close to the event loop, so the sheet can still be read here. A
    // dismissed sheet yields nullopt, which a caller can tell from a set of picks.
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done = std::move(done)](int result) {
        if (!done) return;
        if (result == QDialog::Accepted) {
            done(sheet->selection());
        } else {
            done(std::nullopt);
        }
    });
    // Comes after the connection, so that no result can be missed. open() does not block, unlike
    // exec().
    sheet->open();
    return sheet;
}

}  // namespace tambrel::widgets
