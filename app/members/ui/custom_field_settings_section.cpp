/*
 * Shows custom field definitions as rows that can be edited, deleted and dragged into a new order,
 * and starts the writes that change them. Definitions arrive through a provider watch set up in
 * bind, and a delivery rebuilds the row list from scratch. Edit and delete handlers therefore
 * carry a field id and look the definition up again. Writes go the other way, through the service
 * read from the container, and none of them touches the rows directly: the list changes when the
 * provider delivers again. A drag starts in the event filter on a row's handle and ends in
 * dropEvent, which turns the drop height into an insertion point for moveRow.
 */
#include "members/ui/custom_field_settings_section.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "members/custom_field_service.h"
#include "members/ui/custom_field_dialog.h"
#include "shell/friendly_error.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {

namespace {

// Tags the drags that start on a row handle, and the drag handlers below accept no other format.
// The payload is the row's index as decimal text, so it has meaning only against the current
// m_rows.
constexpr const char* kRowMime = "application/x-tambrel-custom-field-row";

QColor roleColor(shell::Argb c) { return widgets::toQColor(c); }

// The drag handle (two columns of three dots) and the plus of the add tile.
QPixmap handlePixmap(const QColor& color, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    // Set before painting so the painter works in logical units: at size 20 and ratio 2 the pixmap
    // has 40 by 40 pixels, while the coordinates below still run from 0 to 20.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // At size 20 the radius is about 1.67, with dot centres at x 7.6 and 12.4 and y 5.6, 10 and
    // 14.4.
    const qreal r = size / 12.0;
    for (const qreal x : {size * 0.38, size * 0.62}) {
        for (const qreal y : {size * 0.28, size * 0.5, size * 0.72})
            p.drawEllipse(QPointF(x, y), r, r);
    }
    return pixmap;
}

QPixmap plusPixmap(const QColor& color, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke scales with the icon: at size 20 it is 2 wide and both lines run from 4 to 16.
    // The round caps reach one more unit at each end, still inside the pixmap.
    p.setPen(QPen(color, size / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size * 0.5, size * 0.2), QPointF(size * 0.5, size * 0.8));
    p.drawLine(QPointF(size * 0.2, size * 0.5), QPointF(size * 0.8, size * 0.5));
    return pixmap;
}

QToolButton* iconButton(widgets::IconKind kind, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(tip);
    // The button has no text, so the tip also serves as the name that screen readers announce.
    button->setAccessibleName(tip);
    button->setIcon(widgets::lookIcon(kind, &shell::ThemeLook::textSecondary, 18));
    button->setIconSize(QSize(18, 18));
    widgets::setButtonRole(button, widgets::ButtonRole::Icon);
    return button;
}

// A write started from a tap: its failure becomes the one sentence in the snack bar.
QCoro::Task<void> reportFailure(QPointer<QWidget> context, QCoro::Task<void> task,
                                std::string action) {
    // Nothing is rethrown, so a failed write ends here and the detached caller sees a normal
    // completion.
    try {
        co_await std::move(task);
    } catch (...) {
        // Kept as a pointer because the same error is used twice, for the detailed log line and
        // for the sentence shown to the user.
        const std::exception_ptr error = std::current_exception();
        log("CustomFieldSettings",
            "Custom field " + action + " failed: " + describeException(error));
        // The section can be destroyed while the write is pending. The QPointer is null then, and
        // the failure is still logged above but has no widget to be shown on.
        if (context) {
            widgets::showFailureSnackBar(context,
                                         toQString(shell::friendlyErrorSentence(error, action)));
        }
    }
}

}  // namespace

// ---- CustomFieldRow ---------------------------------------------------------------------------

CustomFieldRow::CustomFieldRow(fronts::CustomFieldDef def, QWidget* parent)
    : QFrame(parent), m_def(std::move(def)) {
    // The parameter def has been moved into m_def by now, so everything below must read m_def.
    setObjectName(QStringLiteral("customFieldRow"));
    setProperty("fieldId", toQString(m_def.id));
    const auto& look = widgets::currentThemeLook();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(8);

    m_handle = new QLabel(this);
    m_handle->setObjectName(QStringLiteral("customFieldHandle"));
    m_handle->setPixmap(handlePixmap(roleColor(look.textTertiary), 20, devicePixelRatioF()));
    m_handle->setCursor(Qt::OpenHandCursor);
    m_handle->setToolTip(tr("Drag to reorder"));
    row->addWidget(m_handle);

    auto* lead = new QLabel(this);
    lead->setObjectName(QStringLiteral("customFieldLead"));
    // The fixed width keeps the labels of all rows in one line, whether the lead is a symbol or a
    // type icon.
    lead->setFixedWidth(24);
    lead->setAlignment(Qt::AlignCenter);
    if (m_def.symbol) {
        lead->setText(toQString(*m_def.symbol));
    } else {
        lead->setPixmap(
            fieldTypePixmap(m_def.type, roleColor(look.accent), 20, devicePixelRatioF()));
    }
    row->addWidget(lead);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("customFieldRowLabel"));
    m_label->setText(toQString(m_def.label));
    m_label->setToolTip(toQString(m_def.label));
    // Ignored takes the label's text out of the width calculation, so a long label cannot widen
    // the row and push the buttons out. What gets cut off can still be read in the tooltip.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    widgets::setTextRole(m_label, widgets::TextColorRole::Primary);
    widgets::setTextStyle(m_label, shell::TextRole::BodyLarge);
    auto* typeName = new QLabel(displayNameOf(m_def.type), this);
    typeName->setObjectName(QStringLiteral("customFieldRowType"));
    widgets::setTextRole(typeName, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(typeName, shell::TextRole::BodySmall);
    texts->addWidget(m_label);
    texts->addWidget(typeName);
    // The stretch of 1 gives the text column the spare width and keeps the two buttons at the
    // right edge.
    row->addLayout(texts, 1);

    m_edit = iconButton(widgets::IconKind::Edit, tr("Edit field"), this);
    m_edit->setObjectName(QStringLiteral("customFieldEdit"));
    m_delete = iconButton(widgets::IconKind::Delete, tr("Delete field"), this);
    m_delete->setObjectName(QStringLiteral("customFieldDelete"));
    row->addWidget(m_edit);
    row->addWidget(m_delete);
}

// ---- CustomFieldSettingsSection ---------------------------------------------------------------

CustomFieldSettingsSection::CustomFieldSettingsSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("customFieldSettings"));
    // Without this Qt delivers none of the drag and drop events handled at the end of the class.
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The rows get a layout of their own, so showDefinitions can append to it and they still end
    // up above the divider and the add button.
    m_list = new QVBoxLayout();
    m_list->setSpacing(0);
    column->addLayout(m_list);
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(m_divider, widgets::SurfaceRole::Divider);
    m_divider->hide();
    column->addWidget(m_divider);

    m_add = new QPushButton(tr("Add custom field"), this);
    m_add->setObjectName(QStringLiteral("addCustomField"));
    m_add->setIcon(
        QIcon(plusPixmap(roleColor(widgets::currentThemeLook().accent), 20, devicePixelRatioF())));
    m_add->setIconSize(QSize(20, 20));
    widgets::setButtonRole(m_add, widgets::ButtonRole::Text);
    connect(m_add, &QPushButton::clicked, this, [this] { (void)addField(); });
    column->addWidget(m_add, 0, Qt::AlignLeft);
}

// The first container wins: a later call returns at once, even with another container. m_container
// is not cleared afterwards, so a handler that was created after a null check can rely on it.
void CustomFieldSettingsSection::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(fronts::customFieldDefsProvider,
                     [this](const state::AsyncValue<std::vector<fronts::CustomFieldDef>>& value) {
                         // Loading or failed: an empty list, the tile still there.
                         showDefinitions(value.hasData() ? value.value()
                                                         : std::vector<fronts::CustomFieldDef>{});
                     });
}

void CustomFieldSettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The lookup waits for the first show because the constructor may run before the widget has
    // been placed under the ancestor that carries the container. If none is found, the next show
    // tries again.
    if (m_container == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
}

void CustomFieldSettingsSection::showDefinitions(const std::vector<fronts::CustomFieldDef>& defs) {
    // The rows are replaced as a whole, not compared with the new definitions. deleteLater is used
    // because a delivery can arrive while a row or its button is still handling an event, such as
    // the nested loop of a drag.
    for (CustomFieldRow* row : m_rows) {
        m_list->removeWidget(row);
        row->deleteLater();
    }
    m_rows.clear();
    // The pressed index referred to the old rows. Keeping it could start a drag on whichever row
    // now has that index.
    m_pressRow = -1;
    for (const fronts::CustomFieldDef& def : defs) {
        auto* row = new CustomFieldRow(def, this);
        // The handlers keep their own copy of the id, since def belongs to the caller's vector. An
        // id also stays correct when the row's position changes.
        const std::string id = def.id;
        connect(row->editButton(), &QToolButton::clicked, this,
                [this, id] { (void)editField(id); });
        connect(row->deleteButton(), &QToolButton::clicked, this,
                [this, id] { (void)confirmDelete(id); });
        row->handle()->installEventFilter(this);
        m_list->addWidget(row);
        m_rows.push_back(row);
    }
    m_divider->setVisible(!m_rows.empty());
}

// The pointer refers to the definition inside a row, so it lasts only until the next
// showDefinitions. Callers copy what they need before any later event can run. An id that is no
// longer listed gives null, which editField and confirmDelete answer by opening nothing.
const fronts::CustomFieldDef* CustomFieldSettingsSection::find(const std::string& id) const {
    for (const CustomFieldRow* row : m_rows) {
        if (row->definition().id == id) return &row->definition();
    }
    return nullptr;
}

void CustomFieldSettingsSection::run(QCoro::Task<void> task, std::string action) {
    // The action is copied, not moved, because the same call uses it twice and the order in which
    // arguments are evaluated is not fixed.
    startDetached(reportFailure(QPointer<QWidget>(this), std::move(task), action), "members",
                  action);
}

// Opens the dialog and returns at once; the write happens later, in onSave. Returns null when no
// container is bound yet.
CustomFieldDialog* CustomFieldSettingsSection::addField() {
    if (m_container == nullptr) return nullptr;
    state::Container* container = m_container;
    // onSave has to close a dialog that does not exist when the callback is built, as the config
    // is passed to the dialog's constructor. The shared holder starts out empty and is filled
    // right after construction.
    auto dialogRef = std::make_shared<QPointer<CustomFieldDialog>>();
    QPointer<QWidget> self(this);
    CustomFieldDialogConfig config;
    config.title = tr("New Custom Field");
    config.type = CustomFieldType::Text;
    config.onSave = [container, dialogRef, self](std::string label,
                                                 std::optional<std::string> symbol,
                                                 CustomFieldType type) -> QCoro::Task<void> {
        auto service = container->read(customFieldServiceProvider);
        try {
            auto creating = service->createCustomField(std::move(label), std::move(symbol), type);
            co_await std::move(creating);
        } catch (...) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "add this field")));
            }
            // Rethrowing skips the accept below, so the dialog stays open with what the user typed
            // and the save can be repeated.
            throw;
        }
        if (*dialogRef) (*dialogRef)->accept();
    };
    auto* dialog = new CustomFieldDialog(std::move(config), window());
    *dialogRef = dialog;
    // Closing the dialog also deletes it, which turns m_dialog and the shared holder null by
    // themselves.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    dialog->open();
    return dialog;
}

CustomFieldDialog* CustomFieldSettingsSection::editField(const std::string& id) {
    const fronts::CustomFieldDef* def = find(id);
    if (m_container == nullptr || def == nullptr) return nullptr;
    state::Container* container = m_container;
    auto dialogRef = std::make_shared<QPointer<CustomFieldDialog>>();
    QPointer<QWidget> self(this);
    CustomFieldDialogConfig config;
    config.title = tr("Edit Custom Field");
    config.label = toQString(def->label);
    // A missing symbol becomes empty text. If it is left blank, the dialog hands back no symbol,
    // so an untouched field stays without one.
    config.symbol = def->symbol ? toQString(*def->symbol) : QString();
    config.type = def->type;
    config.editing = true;
    // The id is captured by value because the parameter is a reference and def points into a row
    // that a reload may delete. The type argument is left unnamed, as an existing field keeps its
    // type.
    config.onSave = [container, dialogRef, self, id](std::string label,
                                                     std::optional<std::string> symbol,
                                                     CustomFieldType) -> QCoro::Task<void> {
        auto service = container->read(customFieldServiceProvider);
        try {
            auto updating = service->updateCustomField(id, std::move(label), std::move(symbol));
            co_await std::move(updating);
        } catch (...) {
            if (self) {
                widgets::showFailureSnackBar(
                    self, toQString(shell::friendlyErrorSentence(std::current_exception(),
                                                                 "save this field")));
            }
            // As when adding, the rethrow keeps the dialog open after a failed write.
            throw;
        }
        if (*dialogRef) (*dialogRef)->accept();
    };
    auto* dialog = new CustomFieldDialog(std::move(config), window());
    *dialogRef = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    dialog->open();
    return dialog;
}

QMessageBox* CustomFieldSettingsSection::confirmDelete(const std::string& id) {
    const fronts::CustomFieldDef* def = find(id);
    if (m_container == nullptr || def == nullptr) return nullptr;
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("deleteCustomFieldConfirmation"));
    box->setWindowTitle(tr("Delete field?"));
    box->setText(tr("Delete field?"));
    box->setInformativeText(
        tr("This will remove \"%1\" and all member values for it.").arg(toQString(def->label)));
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteField"));
    widgets::setButtonRole(remove, widgets::ButtonRole::Danger);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With this as the context object, the connection ends with the section, so a click cannot
    // reach a destroyed one. The id is looked up by the service, not through def, which may be
    // gone by then.
    connect(remove, &QPushButton::clicked, this, [this, id] {
        // The confirmation has closed by now; then the field goes.
        run(m_container->read(customFieldServiceProvider)->deleteCustomField(id),
            "delete this field");
    });
    m_confirmation = box;
    // open returns without waiting for an answer, so the caller gets the box while it is still
    // showing.
    box->open();
    return box;
}

void CustomFieldSettingsSection::moveRow(int from, int to) {
    const int count = static_cast<int>(m_rows.size());
    // to may equal count, which means after the last row, while from must name an existing row.
    if (m_container == nullptr || from < 0 || from >= count || to < 0 || to > count) return;
    // Taking the row out shifts the later ones up by one. Moving 0 to 2 in A, B, C makes to 1:
    // erasing A leaves B, C, and inserting at 1 gives B, A, C.
    if (from < to) --to;
    if (to == from) return;
    std::vector<std::string> ids;
    ids.reserve(m_rows.size());
    for (const CustomFieldRow* row : m_rows) ids.push_back(row->definition().id);
    const std::string moved = ids[static_cast<size_t>(from)];
    ids.erase(ids.begin() + from);
    ids.insert(ids.begin() + to, moved);
    // The service receives the complete list of ids in the new order. m_rows stays as it is, so
    // after a failed write the old order is still on screen.
    run(m_container->read(customFieldServiceProvider)->reorderCustomFields(std::move(ids)),
        "reorder the fields");
}

int CustomFieldSettingsSection::dropIndexAt(int y) const {
    int index = 0;
    // The rows are direct children of the section, so their geometry and y share one coordinate
    // system. With three rows of height 40 starting at 0 the middles are 19, 59 and 99: y 70 gives
    // 2, and y 200 gives 3, the point after the last row.
    for (const CustomFieldRow* row : m_rows) {
        if (row->geometry().center().y() < y) ++index;
    }
    return index;
}

bool CustomFieldSettingsSection::eventFilter(QObject* watched, QEvent* event) {
    int rowIndex = -1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->handle() == watched) rowIndex = static_cast<int>(i);
    }
    // Also covers the handle of a replaced row that is still waiting for deletion, since it is no
    // longer in m_rows.
    if (rowIndex < 0) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            m_pressRow = rowIndex;
            // The position is relative to the handle, as is the one in the move event, so the two
            // can be subtracted directly.
            m_pressAt = press->position().toPoint();
        }
    } else if (event->type() == QEvent::MouseMove && m_pressRow == rowIndex) {
        auto* move = static_cast<QMouseEvent*>(event);
        // A small tremble during a click must not start a drag. With a start distance of 10, a
        // move of 6 across and 3 down counts as 9 and is ignored.
        if ((move->position().toPoint() - m_pressAt).manhattanLength() <
            QApplication::startDragDistance())
            return false;
        // Cleared before exec, which runs its own event loop and takes over the mouse. The handle
        // may not see the release, and a leftover index would let a later move start another drag.
        m_pressRow = -1;
        auto* drag = new QDrag(m_rows[static_cast<size_t>(rowIndex)]);
        auto* mime = new QMimeData();
        mime->setData(QString::fromLatin1(kRowMime), QByteArray::number(rowIndex));
        drag->setMimeData(mime);
        drag->setPixmap(m_rows[static_cast<size_t>(rowIndex)]->grab());
        // Blocks until the drop or cancel, so dropEvent and moveRow run inside this call.
        drag->exec(Qt::MoveAction);
        return true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_pressRow = -1;
    }
    return QWidget::eventFilter(watched, event);
}

void CustomFieldSettingsSection::dragEnterEvent(QDragEnterEvent* event) {
    // The source is null for a drag from another application, whose row index would mean nothing
    // here.
    if (event->source() != nullptr && event->mimeData()->hasFormat(QString::fromLatin1(kRowMime)))
        event->acceptProposedAction();
}

void CustomFieldSettingsSection::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kRowMime))) event->acceptProposedAction();
}

void CustomFieldSettingsSection::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!mime->hasFormat(QString::fromLatin1(kRowMime))) return;
    bool ok = false;
    const int from = mime->data(QString::fromLatin1(kRowMime)).toInt(&ok);
    // Text that is not a number is dropped here; a number outside the list is turned away by the
    // range check in moveRow.
    if (!ok) return;
    event->acceptProposedAction();
    moveRow(from, dropIndexAt(event->position().toPoint().y()));
}

}  // namespace tambrel::members::ui
