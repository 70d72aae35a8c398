/*
 * Shows the headspace map as a canvas or an accessible list and turns user actions into edits of
 * it. layout() picks what is shown: the preview, else the pending edit, else the stored layout,
 * and rebuild() redraws the bars and the scene from that. Edits run detached through runAction:
 * they change a copy of the document and hand it to setPendingLayout, and saveArrangement later
 * writes it to the store. A wait can outlast the scene, so code that uses it afterwards checks a
 * QPointer first. HeadspacePage hosts the scene behind a guard for unsaved edits.
 */
#include "headspace/ui/headspace_scene.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <exception>
#include <string>

#include "core/async/on_worker.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "graph/json_value.h"
#include "headspace/headspace_edits.h"
#include "headspace/ui/headspace_canvas.h"
#include "headspace/ui/headspace_card_overlay.h"
#include "headspace/ui/headspace_dialogs.h"
#include "history/history_providers.h"
#include "history/store_mutator.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "images/ui/picture_slot_field.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_card_row.h"
#include "journal/ui/journal_entry_screen.h"
#include "journal/ui/journal_texts.h"
#include "members/member_order.h"
#include "members/system_node_provider.h"
#include "members/ui/member_detail_screen.h"
#include "onboarding/screen_offers.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/ask_text.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/text_prompt_dialog.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::headspace::ui {

namespace {

constexpr int kPlaceItemHeight = 48;

std::string textOf(const Json& map, std::string_view key) {
    return fieldText(graph::findKey(map, key));
}

// Lets callers loop without checking: a null map, a missing key or a value that is no array all
// give the same static empty array. The reference otherwise points into the map, so the document
// has to outlive the loop.
const Json& listAt(const Json* map, const char* key) {
    static const Json kEmpty = Json::array();
    if (map == nullptr) return kEmpty;
    const Json* list = graph::findKey(*map, key);
    return list != nullptr && list->is_array() ? *list : kEmpty;
}

// The picture of a layer's file, read on a pool thread: a large one takes long to decode, and
// the window keeps what it shows meanwhile. Null when the file would not load.
QCoro::Task<QImage> readPicture(HeadspaceScene::PictureReader reader, QString path) {
    // Failures end here as a null image, so loadPicture has one test, isNull(), for a reader that
    // threw and a file that would not decode.
    try {
        auto decoding = onWorker<QImage>([reader = std::move(reader), path = std::move(path)] {
            // Runs on the pool thread, so a reader that was set must not touch widgets. Without
            // one, QImage loads the file; QImage, unlike QPixmap, may be used off the UI thread.
            return reader ? reader(path) : QImage(path);
        });
        co_return co_await std::move(decoding);
    } catch (...) {
        co_return QImage();
    }
}

// An icon-only button has no text to read out, so the tip also serves as its accessible name.
QToolButton* iconButton(QWidget* parent, const char* name, widgets::IconKind icon,
                        const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(widgets::lookIcon(icon, &shell::ThemeLook::textPrimary, 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedSize(40, 40);
    widgets::setButtonRole(button, widgets::ButtonRole::Icon);
    return button;
}

// The selection shows twice, as the checked state and as the filled role. A click toggles the
// checked state by itself, but the click handler rebuilds the bar, so the new chips again follow
// the chosen id and not the toggle.
QPushButton* chip(QWidget* parent, const QString& name, const QString& text, bool selected) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setMinimumSize(40, 32);
    widgets::setButtonRole(button,
                           selected ? widgets::ButtonRole::Filled : widgets::ButtonRole::Outlined);
    return button;
}

// Gives the text meant for the screen. The application's own Error is tried first because its
// reason() is the wording for users; what() is only the next best, and anything else gets a
// general phrase.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.reason();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QObject::tr("an unknown error");
    }
}

// The cause behind a failure for the log: the exception's own technical text, never shown.
std::string technicalText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// Takes a control of the last build off the screen now (it may be the one whose click is
// running, so it goes at the next turn of the event loop).
void retire(QWidget* widget) {
    // Deletion waits for the event loop, so until then the old control still exists beside its
    // replacement. Hiding it keeps it off the screen, and clearing its name keeps a lookup by
    // object name from finding the old one.
    widget->hide();
    widget->setObjectName(QString());
    widget->deleteLater();
}

// A row that scrolls sideways, holding `row`.
QScrollArea* sidewaysRow(QWidget* parent, QWidget* row) {
    // setWidget takes ownership of the row, which is why the scene can create its rows without a
    // parent. The fixed height fits the rows' content: an icon button of 40 with margins of 8
    // above and below needs 56 of the 60.
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(row);
    scroll->setFixedHeight(60);
    return scroll;
}

// Asks for a zone's name on the application's single-line prompt; none when cancelled.
QCoro::Task<std::optional<QString>> askZoneName(QWidget* over, QString objectName, QString title,
                                                QString current) {
    widgets::TextPromptDialog::Options options;
    options.objectName = std::move(objectName);
    options.title = std::move(title);
    options.fieldLabel = QCoreApplication::translate("Headspace", "Name");
    options.initialText = std::move(current);
    // A zone always has a name.
    options.offerClear = false;
    options.inputHints = Qt::ImhNone;
    auto asking = widgets::askText(std::move(options), over);
    co_return co_await std::move(asking);
}

}  // namespace

// Builds the parts that last as long as the scene, from top to bottom: app bar, read-only notice,
// zone row, progress bar, the stack and the layer bar. The changing controls inside them are left
// to rebuild(), so this only sets up empty containers and keeps pointers to them.
HeadspaceScene::HeadspaceScene(state::Container& container, std::optional<HeadspacePreview> preview,
                               QWidget* parent)
    : QWidget(parent), m_container(container), m_preview(std::move(preview)) {
    setObjectName(QStringLiteral("headspaceScene"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("headspaceAppBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 12, 8);
    auto* back = iconButton(bar, "backButton", widgets::IconKind::Back, tr("Back"));
    connect(back, &QToolButton::clicked, this, [this] { widgets::navigateBackOrHome(this); });
    barRow->addWidget(back);
    auto* title = new QLabel(tr("Headspace"), bar);
    title->setObjectName(QStringLiteral("headspaceTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    barRow->addWidget(title);
    barRow->addStretch(1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    barRow->addLayout(m_actions);
    column->addWidget(bar);

    m_readOnlyNotice = new QLabel(
        tr("This headspace map was saved in a form this version cannot edit. It is shown "
           "read-only and left as it is."),
        this);
    m_readOnlyNotice->setObjectName(QStringLiteral("readOnlyNotice"));
    m_readOnlyNotice->setWordWrap(true);
    m_readOnlyNotice->setContentsMargins(16, 4, 16, 8);
    widgets::setTextRole(m_readOnlyNotice, widgets::TextColorRole::Secondary);
    column->addWidget(m_readOnlyNotice);

    m_zoneRow = new QWidget;
    m_zoneRow->setObjectName(QStringLiteral("zoneBar"));
    column->addWidget(sidewaysRow(this, m_zoneRow));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("savingProgress"));
    // An empty range makes the bar a busy indicator, as a save has no measurable progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    column->addWidget(m_progress);

    m_stack = new QStackedWidget(this);
    m_empty = new QLabel(tr("Create a zone, then add layers, notes and teleports."), m_stack);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    m_canvas = new HeadspaceCanvas(m_stack);
    auto* listScroll = new QScrollArea(m_stack);
    listScroll->setObjectName(QStringLiteral("headspaceList"));
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget;
    // Set here because rebuildList() expects a layout on the list and casts it to QVBoxLayout.
    new QVBoxLayout(m_list);
    listScroll->setWidget(m_list);
    // The order counts: rebuildScene() reaches the list by its index, 2, because only its inner
    // widget is kept as a member. A page inserted before it would make the list view show the
    // wrong one.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_canvas);
    m_stack->addWidget(listScroll);
    // The stretch gives the stack all the height that the bars leave over.
    column->addWidget(m_stack, 1);

    m_layerBar = new QWidget(this);
    auto* layerColumn = new QVBoxLayout(m_layerBar);
    layerColumn->setContentsMargins(0, 0, 0, 0);
    layerColumn->setSpacing(0);
    auto* divider = new QFrame(m_layerBar);
    divider->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(divider, widgets::SurfaceRole::Divider);
    layerColumn->addWidget(divider);
    m_layerRow = new QWidget;
    m_layerRow->setObjectName(QStringLiteral("layerBar"));
    layerColumn->addWidget(sidewaysRow(m_layerBar, m_layerRow));
    column->addWidget(m_layerBar);

    // The canvas only reports what the user did and names tiles by id. The scene looks the ids up
    // in the current layout, so a signal for a tile that has since gone finds nothing and changes
    // nothing.
    connect(m_canvas, &HeadspaceCanvas::tileOpened, this,
            [this](const QString& layer, const QString& tile) {
                openTile(layer.toStdString(), tile.toStdString());
            });
    connect(m_canvas, &HeadspaceCanvas::tileDropped, this, &HeadspaceScene::dropTile);
    connect(m_canvas, &HeadspaceCanvas::tileMenuRequested, this,
            [this](const QString& layer, const QString& tile, QPoint at) {
                showTileMenu(layer.toStdString(), tile.toStdString(), at);
            });

    // Bound after all the widgets exist, because rebuild() reaches into each of the containers
    // made above. The journal entries are watched since they decide whether "Journal link" can be
    // chosen, and the image revision since it is part of the key that tells whether a picture has
    // to be read again.
    m_binding = new ::tambrel::ui::ProviderBinding(this, m_container);
    m_binding->rebuildOn([this] { rebuild(); }, members::systemNodeProvider,
                         members::membersProvider, journal::journalEntriesProvider,
                         history::viewStoreMutatorProvider, images::imageStoreRevisionProvider);
}

// Gives back the one count that showEvent() took. The flag keeps the two in balance: a scene that
// was never shown, or that went before its timer fired, has nothing to give back.
HeadspaceScene::~HeadspaceScene() {
    if (m_immersive) m_container.notifier(onboarding::immersiveCanvasProvider).decrement();
}

void HeadspaceScene::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_immersive) return;
    // After the first frame: the update banner stays away while a canvas fills the window.
    QPointer<HeadspaceScene> self(this);
    // Several shows can queue several timers before the first one fires, so the flag is tested
    // again inside and the count goes up once per scene. A scene hidden in the meantime does not
    // count; its next show tries again.
    QTimer::singleShot(0, this, [self] {
        if (!self || self->m_immersive || !self->isVisible()) return;
        self->m_immersive = true;
        self->m_container.notifier(onboarding::immersiveCanvasProvider).increment();
    });
}

// The single answer to what is on screen. A preview wins over everything, so it never mixes with
// stored data; a pending edit hides the stored layout until it is saved or discarded, even when
// the provider delivers a newer node.
HeadspaceLayout HeadspaceScene::layout() const {
    if (m_preview) return m_preview->layout;
    if (m_pending) return *m_pending;
    return m_cache.layoutOf(m_container.read(members::systemNodeProvider));
}

// Decides both which controls appear and whether setPendingLayout() accepts an edit. It asks again
// on each call, since the system can turn read-only while a dialog is open, and it tests the
// stored layout rather than the pending one, because the stored one is what a save would replace.
bool HeadspaceScene::canEdit() const {
    if (m_preview) return false;
    const auto mutator = m_container.read(history::viewStoreMutatorProvider);
    if (!mutator || mutator->isReadOnly()) return false;
    // A stored layout of a form this build does not read is never written over.
    return m_cache.layoutOf(m_container.read(members::systemNodeProvider)).writable();
}

// Returns copies keyed by id; if an id came twice, emplace would keep the first. While the members
// are loading or failed to load, the map is empty, and the provider binding rebuilds the scene
// when they arrive.
std::map<std::string, graph::Member> HeadspaceScene::membersById() const {
    std::map<std::string, graph::Member> out;
    if (m_preview) {
        for (const auto& m : m_preview->members) out.emplace(m.id, m);
        return out;
    }
    const auto loaded = m_container.read(members::membersProvider);
    if (loaded.hasData()) {
        for (const auto& m : loaded.value()) out.emplace(m.id, m);
    }
    return out;
}

// Falls back to the first zone that is an object when nothing is chosen or the chosen id is not in
// the document. So m_zoneId may go stale, after a removal or an undo, without harm. The result
// points into the given document, which the caller must keep alive; null means there is no zone.
const Json* HeadspaceScene::currentZone(const Json& document) const {
    const Json& zones = listAt(&document, "zones");
    if (m_zoneId) {
        if (const Json* zone = findById(zones, *m_zoneId)) return zone;
    }
    for (const auto& zone : zones) {
        if (zone.is_object()) return &zone;
    }
    return nullptr;
}

// Works as currentZone() does, one level down. A null zone has an empty layer list, so the two
// calls can be nested without a test between them.
const Json* HeadspaceScene::currentLayer(const Json* zone) const {
    const Json& layers = listAt(zone, "layers");
    if (m_layerId) {
        if (const Json* layer = findById(layers, *m_layerId)) return layer;
    }
    for (const auto& layer : layers) {
        if (layer.is_object()) return &layer;
    }
    return nullptr;
}

// Answers a copied id instead of a pointer, because the layout it was found in ends with this
// call. Coroutines need such an id anyway, to find the zone again in their own copy of the
// document.
std::optional<std::string> HeadspaceScene::currentZoneId() const {
    const HeadspaceLayout shown = layout();
    const Json* zone = currentZone(shown.document());
    if (zone == nullptr) return std::nullopt;
    return textOf(*zone, "id");
}

std::optional<std::string> HeadspaceScene::currentLayerId() const {
    const HeadspaceLayout shown = layout();
    const Json* layer = currentLayer(currentZone(shown.document()));
    if (layer == nullptr) return std::nullopt;
    return textOf(*layer, "id");
}

// The one way an edit gets on screen. Nothing is stored yet: the layout is held in memory, the
// Save button appears, and later edits build on it because layout() now returns it. An edit that
// can no longer be made is dropped here, for example when its dialog was answered after the system
// became read-only.
void HeadspaceScene::setPendingLayout(HeadspaceLayout next) {
    if (!canEdit()) return;
    m_pending = std::move(next);
    rebuild();
}

// Goes back to the stored layout; the page's guard calls this when unsaved edits are given up.
void HeadspaceScene::discardPending() {
    m_pending.reset();
    rebuild();
}

// Draws everything anew from one layout. The zone and layer pointers lead into its document, so
// the local has to live until the last of the calls below has returned.
void HeadspaceScene::rebuild() {
    const HeadspaceLayout shown = layout();
    const Json* zone = currentZone(shown.document());
    const Json* layer = currentLayer(zone);
    // A preview cannot be edited either, but the notice speaks of a stored form that is not
    // understood, so it stays away there.
    m_readOnlyNotice->setVisible(!m_preview && !shown.writable());
    m_progress->setVisible(m_saving);
    rebuildAppBar();
    rebuildZoneBar(zone);
    rebuildLayerBar(zone, layer);
    rebuildScene(zone, layer);
}

void HeadspaceScene::rebuildAppBar() {
    // Taking an item out of a layout does not delete its widget, so the widget is retired and the
    // item deleted separately. The button whose click led here is among them and has to survive
    // until its handler returns.
    while (QLayoutItem* item = m_actions->takeAt(0)) {
        if (QWidget* w = item->widget()) retire(w);
        delete item;
    }
    QWidget* bar = m_actions->parentWidget();
    auto* view = m_listView
                     ? iconButton(bar, "viewSwitch", widgets::IconKind::Map, tr("Canvas view"))
                     : iconButton(bar, "viewSwitch", widgets::IconKind::ViewList,
                                  tr("Accessible list view"));
    connect(view, &QToolButton::clicked, this, [this] {
        m_listView = !m_listView;
        rebuild();
    });
    m_actions->addWidget(view);
    // Without the right to edit, only the view switch remains. That also covers Save: a pending
    // layout has no button while it could not be written.
    if (!canEdit()) return;
    auto* arrange =
        m_arranging
            ? iconButton(bar, "arrangeSwitch", widgets::IconKind::Check, tr("Done arranging"))
            : iconButton(bar, "arrangeSwitch", widgets::IconKind::Move, tr("Arrange placements"));
    // Switching the mode leaves m_pending alone, so leaving arrange mode neither saves nor
    // discards what was moved.
    connect(arrange, &QToolButton::clicked, this, [this] {
        m_arranging = !m_arranging;
        rebuild();
    });
    m_actions->addWidget(arrange);
    if (m_arranging) {
        auto* undo =
            iconButton(bar, "undoArrangement", widgets::IconKind::Restart, tr("Undo arrangement"));
        connect(undo, &QToolButton::clicked, this, [this] {
            // The lambda captures nothing and takes the pointer as a parameter: a coroutine keeps
            // its parameters in its own frame, while a lambda's captures would go with the
            // temporary lambda at the end of this click. Up to the first wait it runs inside the
            // click, so the scene is still there.
            runAction([](QPointer<HeadspaceScene> self) -> QCoro::Task<void> {
                auto history = self->m_container.read(history::historyStackProvider);
                if (!history) co_return;
                try {
                    // In the history's queue: a change running over many turns (a restore,
                    // another undo) finishes before this one starts, so they never interleave.
                    auto undoing = history->undoLastQueued();
                    (void)co_await std::move(undoing);
                } catch (...) {
                    // The log gets the technical cause and the user a fixed sentence, as the cause
                    // is not meant for the screen. The log line is written even if the scene has
                    // closed meanwhile.
                    log(LogLevel::Error, "Headspace",
                        "undoing the arrangement failed: " +
                            technicalText(std::current_exception()));
                    if (self) {
                        widgets::showFailureSnackBar(
                            self, tr("Could not undo: %1")
                                      .arg(tr("the earlier arrangement could not be put back, "
                                              "and the map may still show the change. Try "
                                              "Undo again.")));
                    }
                }
            }(QPointer<HeadspaceScene>(this)));
        });
        m_actions->addWidget(undo);
    }
    if (m_pending) {
        auto* save = new QPushButton(m_saving ? tr("Saving…") : tr("Save"), bar);
        save->setObjectName(QStringLiteral("saveArrangement"));
        save->setToolTip(tr("Save arrangement"));
        save->setIcon(
            widgets::lookIcon(widgets::IconKind::Save, &shell::ThemeLook::background, 18));
        // Disabled while a save runs, so a second click cannot start another one. The caption
        // changes with it, because saveArrangement() rebuilds this bar when it starts and when it
        // ends.
        save->setEnabled(!m_saving);
        save->setMinimumHeight(36);
        widgets::setButtonRole(save, widgets::ButtonRole::Filled);
        connect(save, &QPushButton::clicked, this, [this] {
            runAction([](QPointer<HeadspaceScene> self) -> QCoro::Task<void> {
                auto saving = self->saveArrangement();
                (void)co_await std::move(saving);
            }(QPointer<HeadspaceScene>(this)));
        });
        m_actions->addWidget(save);
    }
}

void HeadspaceScene::rebuildZoneBar(const Json* zone) {
    // The layout has to go first: a widget holds one layout at a time, and a new QHBoxLayout would
    // not be installed while the old one is there. Deleting a layout leaves its widgets alone, so
    // they are retired one by one below.
    delete m_zoneRow->layout();
    for (QWidget* child : m_zoneRow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        retire(child);
    }
    auto* row = new QHBoxLayout(m_zoneRow);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    const std::string currentId = zone ? textOf(*zone, "id") : std::string();
    const HeadspaceLayout shown = layout();
    for (const auto& each : listAt(&shown.document(), "zones")) {
        if (!each.is_object()) continue;
        const std::string id = textOf(each, "id");
        auto* button = chip(m_zoneRow, QStringLiteral("zoneChip:") + toQString(id),
                            toQString(textOf(each, "name")), id == currentId);
        // The id is captured by value, because the document this loop walks is gone by the time of
        // a click. The chosen layer is forgotten as it belongs to the old zone, so the new zone
        // opens on its first layer.
        connect(button, &QPushButton::clicked, this, [this, id] {
            m_zoneId = id;
            m_layerId.reset();
            rebuild();
        });
        row->addWidget(button);
    }
    // Chips stay usable without the right to edit, since choosing a zone changes only what is
    // shown.
    if (canEdit()) {
        auto* add = new QPushButton(tr("New zone"), m_zoneRow);
        add->setObjectName(QStringLiteral("newZoneButton"));
        add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
        add->setMinimumHeight(32);
        widgets::setButtonRole(add, widgets::ButtonRole::Text);
        connect(add, &QPushButton::clicked, this, [this] { runAction(addZone()); });
        row->addWidget(add);
        // Renaming and removing need a zone to act on; in an empty map "New zone" is the only
        // control here.
        if (zone != nullptr) {
            auto* actions = iconButton(m_zoneRow, "zoneActions", widgets::IconKind::MoreVert,
                                       tr("Zone actions"));
            actions->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(actions);
            connect(menu->addAction(tr("Rename zone")), &QAction::triggered, this,
                    [this] { runAction(zoneAction("rename")); });
            connect(menu->addAction(tr("Remove zone")), &QAction::triggered, this,
                    [this] { runAction(zoneAction("remove")); });
            actions->setMenu(menu);
            row->addWidget(actions);
        }
    }
    row->addStretch(1);
}

// Clears the old chips even when there is no zone, so the hidden bar does not keep controls for
// layers that are gone. Choosing a layer also decides how much of the scene is visible, since
// rebuildScene() stops at it.
void HeadspaceScene::rebuildLayerBar(const Json* zone, const Json* layer) {
    m_layerBar->setVisible(zone != nullptr);
    delete m_layerRow->layout();
    for (QWidget* child : m_layerRow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        retire(child);
    }
    auto* row = new QHBoxLayout(m_layerRow);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    if (zone == nullptr) return;
    const std::string currentId = layer ? textOf(*layer, "id") : std::string();
    for (const auto& each : listAt(zone, "layers")) {
        if (!each.is_object()) continue;
        const std::string id = textOf(each, "id");
        auto* button = chip(m_layerRow, QStringLiteral("layerChip:") + toQString(id),
                            toQString(textOf(each, "name")), id == currentId);
        connect(button, &QPushButton::clicked, this, [this, id] {
            m_layerId = id;
            rebuild();
        });
        row->addWidget(button);
    }
    if (canEdit()) {
        auto* add = new QPushButton(tr("New layer"), m_layerRow);
        add->setObjectName(QStringLiteral("newLayerButton"));
        add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
        add->setMinimumHeight(32);
        widgets::setButtonRole(add, widgets::ButtonRole::Text);
        connect(add, &QPushButton::clicked, this, [this] { runAction(editLayer(std::nullopt)); });
        row->addWidget(add);
        if (layer != nullptr) {
            auto* actions = iconButton(m_layerRow, "layerActions", widgets::IconKind::MoreVert,
                                       tr("Layer actions"));
            actions->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(actions);
            // The action words are the ones layerAction() compares with. A word it does not know
            // would count as a removal, so the two places must be changed together.
            const std::pair<QString, const char*> items[] = {{tr("Edit layer"), "edit"},
                                                             {tr("Raise layer"), "up"},
                                                             {tr("Lower layer"), "down"},
                                                             {tr("Remove layer"), "remove"}};
            for (const auto& [text, action] : items) {
                // Copies the word into a string of its own: the menu fires long after this loop
                // and its array have ended.
                connect(menu->addAction(text), &QAction::triggered, this,
                        [this, a = std::string(action)] { runAction(layerAction(a)); });
            }
            actions->setMenu(menu);
            row->addWidget(actions);

            auto* place = new QToolButton(m_layerRow);
            place->setObjectName(QStringLiteral("placeButton"));
            place->setText(tr("Place +"));
            place->setToolTip(tr("Place on layer"));
            place->setMinimumSize(72, 36);
            place->setPopupMode(QToolButton::InstantPopup);
            widgets::setButtonRole(place, widgets::ButtonRole::Outlined);
            auto* placeMenu = new QMenu(place);
            placeMenu->setObjectName(QStringLiteral("placeMenu"));
            // Items a finger can hit: each choice stands 48 high.
            placeMenu->setStyleSheet(
                QStringLiteral("QMenu::item { min-height: %1px; padding: 0 16px; }")
                    .arg(kPlaceItemHeight));
            connect(placeMenu->addAction(tr("Linked member")), &QAction::triggered, this,
                    [this] { runAction(placeTile("member")); });
            connect(placeMenu->addAction(tr("Note")), &QAction::triggered, this,
                    [this] { runAction(placeTile("note")); });
            // Only data that is loaded and not empty makes the item available, so it is also off
            // while the journal loads. The scene watches this provider, so the menu is built again
            // once entries arrive.
            const auto entries = m_container.read(journal::journalEntriesProvider);
            const bool hasEntries = entries.hasData() && !entries.value().empty();
            QAction* journalItem = placeMenu->addAction(
                hasEntries ? tr("Journal link") : tr("Journal link — no entries yet"));
            journalItem->setEnabled(hasEntries);
            connect(journalItem, &QAction::triggered, this,
                    [this] { runAction(placeTile("journal")); });
            connect(placeMenu->addAction(tr("Teleport")), &QAction::triggered, this,
                    [this] { runAction(placeTile("portal")); });
            place->setMenu(placeMenu);
            row->addWidget(place);
        }
    }
    row->addStretch(1);
}

// Chooses one of the three pages. No zone gives the hint text; the list view gets the same layers
// as the canvas but returns early, so no pictures are loaded for it.
void HeadspaceScene::rebuildScene(const Json* zone, const Json* layer) {
    if (zone == nullptr) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    // The layers from the bottom up to the chosen one; those above stay hidden.
    std::vector<const Json*> visible;
    // Compares addresses, not ids, which works because the layer was found in this very document.
    // With three layers A, B and C and B chosen, the result is A and B, drawn in that order.
    for (const auto& each : listAt(zone, "layers")) {
        if (!each.is_object()) continue;
        visible.push_back(&each);
        if (&each == layer) break;
    }
    if (m_listView) {
        rebuildList(visible);
        m_stack->setCurrentIndex(2);
        return;
    }
    // Arrange mode may still be switched on when the right to edit goes away, so both are needed.
    const bool editing = canEdit() && m_arranging;
    const auto members = membersById();
    std::vector<CanvasLayer> layers;
    for (const Json* each : visible) {
        CanvasLayer shownLayer;
        shownLayer.id = textOf(*each, "id");
        shownLayer.background = textOf(*each, "background");
        shownLayer.tiled = textOf(*each, "fit") == "tile";
        for (const auto& tile : listAt(each, "tiles")) {
            if (!tile.is_object()) continue;
            CanvasTile shownTile;
            shownTile.id = textOf(tile, "id");
            shownTile.layerId = shownLayer.id;
            shownTile.rect = QRectF(tilePosition(tile), tileSize(tile));
            const auto label = tileLabel(tile, members);
            shownTile.label = label ? toQString(*label) : tr("Missing member");
            shownTile.kind = textOf(tile, "kind");
            if (const graph::Member* member = linkedMember(tile, members))
                shownTile.member = *member;
            // Tiles on the lower layers are shown but stay put; only those on the chosen layer can
            // be dragged, and only in arrange mode.
            shownTile.draggable = editing && each == layer;
            shownLayer.tiles.push_back(std::move(shownTile));
        }
        layers.push_back(std::move(shownLayer));
    }
    m_canvas->setLayers(std::move(layers), editing);
    // Comes after setLayers(): a layer with neither a stored picture nor a URL can have its answer
    // at once, and setPicture() is then called before this returns, when the canvas should already
    // hold the layer.
    loadPictures(visible);
    m_stack->setCurrentWidget(m_canvas);
}

// The canvas's content as plain rows: a header per layer and a button per tile, from the bottom
// layer up. The edit button needs no arrange mode here, only the right to edit, so a placement can
// be changed without dragging.
void HeadspaceScene::rebuildList(const std::vector<const Json*>& visible) {
    QLayout* column = m_list->layout();
    // Also removes the stretch added at the end of the last build, which is an item without a
    // widget. Left in, such stretches would pile up with every rebuild.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) retire(w);
        delete item;
    }
    const auto members = membersById();
    const bool editable = canEdit();
    for (const Json* each : visible) {
        auto* header = new QLabel(toQString(textOf(*each, "name")), m_list);
        widgets::setTextStyle(header, shell::TextRole::TitleSmall);
        header->setContentsMargins(16, 12, 16, 4);
        column->addWidget(header);
        const std::string layerId = textOf(*each, "id");
        for (const auto& tile : listAt(each, "tiles")) {
            if (!tile.is_object()) continue;
            const std::string tileId = textOf(tile, "id");
            auto* row = new QWidget(m_list);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(12, 0, 12, 0);
            const auto label = tileLabel(tile, members);
            auto* open = new QPushButton(label ? toQString(*label) : tr("Missing member"), row);
            open->setObjectName(QStringLiteral("tileRow:") + toQString(tileId));
            open->setMinimumHeight(40);
            widgets::setButtonRole(open, widgets::ButtonRole::Text);
            // Both ids are needed, because openTile() and tileAction() look the tile up within its
            // layer.
            connect(open, &QPushButton::clicked, this,
                    [this, layerId, tileId] { openTile(layerId, tileId); });
            rowLayout->addWidget(open, 1);
            if (editable) {
                auto* edit =
                    iconButton(row, "editPlacement", widgets::IconKind::Edit, tr("Edit placement"));
                connect(edit, &QToolButton::clicked, this, [this, layerId, tileId] {
                    runAction(tileAction(layerId, tileId, "edit"));
                });
                rowLayout->addWidget(edit);
            }
            column->addWidget(row);
        }
    }
    static_cast<QVBoxLayout*>(column)->addStretch(1);
}

// Sets the reader for loads that start later; each load copies it at its start. It is called on a
// pool thread, and setting it does not read again what is already shown.
void HeadspaceScene::setPictureReader(PictureReader reader) { m_readPicture = std::move(reader); }

// Runs on every rebuild but starts a load only when something about the picture changed. The key
// joins URL and store revision, so the same URL loads again when the revision goes from 7 to 8,
// while choosing a tile or a zone does not.
void HeadspaceScene::loadPictures(const std::vector<const Json*>& visible) {
    const int64_t revision = m_container.read(images::imageStoreRevisionProvider);
    for (const Json* each : visible) {
        const std::string id = textOf(*each, "id");
        const std::string url = textOf(*each, "background");
        const std::string key = url + "\n" + std::to_string(revision);
        // A layer seen for the first time has an empty entry here. The key always holds at least
        // the line break and the revision, so it differs, and even a layer without a URL is looked
        // up once in the device's store.
        if (m_pictureKeys[id] == key) continue;
        // Noted before the load starts, so rebuilds during a slow load do not start it again. A
        // failed load keeps its key too and is tried again only when the URL or the revision
        // changes or editLayer() erases the key.
        m_pictureKeys[id] = key;
        // The number goes up with each load of this layer. If request 1 is still decoding when
        // request 2 starts, isLatestPicture() turns request 1 away however late it finishes.
        runAction(loadPicture(id, url, ++m_pictureRequests[id]));
    }
}

bool HeadspaceScene::isLatestPicture(const std::string& layerId, uint64_t request) const {
    const auto it = m_pictureRequests.find(layerId);
    return it != m_pictureRequests.end() && it->second == request;
}

// Finds a layer's picture in two steps, the device's store and then the URL through the cache, and
// reports exactly one result to the canvas. After every wait it checks that the scene still exists
// and that no newer request has started; without the second check a slow old picture could replace
// a newer one.
QCoro::Task<void> HeadspaceScene::loadPicture(std::string layerId, std::string url,
                                              uint64_t request) {
    QPointer<HeadspaceScene> self(this);
    const PictureReader reader = m_readPicture;
    // A picture stored on this device for the layer comes first; then the layer's URL.
    if (auto store = m_container.read(images::activeImageStoreProvider)) {
        std::optional<images::ImageAsset> asset;
        try {
            auto finding = store->findAsset(layerId, images::ImageRole::Attachment);
            asset = co_await std::move(finding);
        } catch (...) {
            // A store that fails counts as having no picture for the layer, so the URL still gets
            // its chance.
            asset.reset();
        }
        if (!self || !self->isLatestPicture(layerId, request)) co_return;
        if (asset && !asset->localPath.empty()) {
            // The device's picture stands even when its file is unreadable (no fall back to the
            // URL): arrange mode then says so, as for a URL that would not load.
            auto decoding = readPicture(reader, toQString(asset->localPath));
            QImage image = co_await std::move(decoding);
            if (!self || !self->isLatestPicture(layerId, request)) co_return;
            // Read before the image is moved into the call below; afterwards the image could no
            // longer be asked.
            const bool failed = image.isNull();
            self->m_canvas->setPicture(layerId, {std::move(image), failed, true});
            co_return;
        }
    }
    // No usable URL is not a failure: the layer gets an empty picture, which also clears what it
    // showed before. Only HTTPS addresses are fetched, even if the stored document holds another
    // kind.
    if (url.empty() || !graph::isHttpsUrl(url)) {
        self->m_canvas->setPicture(layerId, {});
        co_return;
    }
    auto cache = m_container.read(images::avatarCacheManagerProvider);
    // Here a URL was given but cannot be fetched, so the layer is marked as failed, unlike the
    // case above.
    if (!cache) {
        self->m_canvas->setPicture(layerId, {QImage(), true});
        co_return;
    }
    // The stream's last file is the freshest copy; it is decoded once the stream is done.
    auto path = std::make_shared<std::optional<QString>>();
    try {
        // The callback owns a share of the path, so it may still be called after this coroutine
        // has ended. Each file overwrites the one before, which leaves the last.
        auto stream = cache->getFileStream(url, {}, [path](const images::RemoteImageFile& file) {
            *path = file.path;
            return true;
        });
        co_await std::move(stream);
    } catch (...) {
        // A stream that ends in an error leaves no path. The decoding below is then skipped, the
        // image stays null and the layer is marked as failed.
        path->reset();
    }
    if (!self || !self->isLatestPicture(layerId, request)) co_return;
    QImage image;
    if (*path) {
        auto decoding = readPicture(reader, **path);
        image = co_await std::move(decoding);
        if (!self || !self->isLatestPicture(layerId, request)) co_return;
    }
    const bool failed = image.isNull();
    self->m_canvas->setPicture(layerId, {std::move(image), failed});
}

// Lets a click handler, which cannot wait, start a coroutine. A QCoro task begins running when it
// is created, so the action has already gone as far as its first wait when it arrives here; this
// part keeps it alive and takes care of its failures.
void HeadspaceScene::runAction(QCoro::Task<void> task) {
    // Runs on by itself; a failure that escapes the handler is shown on the scene.
    auto guarded = [](QCoro::Task<void> t, QPointer<HeadspaceScene> self) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            const QString reason = errorText(std::current_exception());
            log(LogLevel::Error, "Headspace", "an edit failed: " + reason.toStdString());
            if (self) {
                widgets::showFailureSnackBar(self,
                                             tr("Couldn't change the headspace — %1").arg(reason));
            }
        }
    }(std::move(task), QPointer<HeadspaceScene>(this));
    // The wrapper is handed over with its own copies of the task and the scene pointer, so closing
    // the scene does not cut an action short.
    startDetached(std::move(guarded), "headspace", "a headspace action");
}

// Writes the pending layout to the system's node and answers whether the store now has it. The
// Save button ignores the answer, while the page's guard passes it on, so every path that leaves
// edits unsaved must give false. With nothing pending there is nothing to lose and the answer is
// true.
QCoro::Task<bool> HeadspaceScene::saveArrangement() {
    if (!m_pending) co_return true;
    QPointer<HeadspaceScene> self(this);
    const auto node = m_container.read(members::systemNodeProvider);
    const auto mutator = m_container.read(history::viewStoreMutatorProvider);
    // Tested again although the button appears only when editing is possible: the guard calls this
    // directly, and things may have changed since the last rebuild.
    if (!node || !mutator || mutator->isReadOnly() || !canEdit()) {
        widgets::showFailureSnackBar(
            this, tr("Could not save arrangement: this system can't be changed right now."));
        co_return false;
    }
    // A copy of what is being written. m_pending can change while the write runs, and the
    // comparison at the end needs to know which state was stored.
    const HeadspaceLayout saving = *m_pending;
    m_saving = true;
    // Shows the progress bar and disables Save before the wait begins.
    rebuild();
    bool written = false;
    std::exception_ptr failure;
    try {
        Json fields = Json::object();
        fields["headspace"] = saving.document();
        auto patch = mutator->patchNode(node->id, "Edit headspace", std::move(fields));
        written = co_await std::move(patch);
    } catch (...) {
        // Kept for later instead of being handled here, so that success and failure both pass the
        // check for the scene and the reset of the saving flag.
        failure = std::current_exception();
    }
    // The scene closed during the write. The answer still tells how the write went, but nothing of
    // the scene may be touched any more.
    if (!self) co_return failure == nullptr&& written;
    self->m_saving = false;
    if (failure) {
        log(LogLevel::Error, "Headspace",
            "saving the arrangement failed: " + technicalText(failure));
        // m_pending is left as it is on this path, which is what makes the promise in the message
        // true: the arrangement stays visible and Save works again after the rebuild.
        widgets::showFailureSnackBar(
            self, tr("Could not save arrangement: %1")
                      .arg(tr("the change could not be stored. Your arrangement stays on "
                              "screen, not yet saved; press Save to try again.")));
        self->rebuild();
        co_return false;
    }
    if (!written) {
        // Nothing reached the graph (the system became read-only or its node went away): the
        // edits stay pending.
        widgets::showFailureSnackBar(
            self, tr("Could not save arrangement: the system's record could not be written."));
        self->rebuild();
        co_return false;
    }
    // Clears the pending layout only if it is still the one written. If the user moved a tile from
    // A to B during the save, the stored layout has A while B stays pending, and Save is offered
    // again.
    if (self->m_pending && self->m_pending->sameAs(saving)) self->m_pending.reset();
    self->rebuild();
    co_return true;
}

// Takes a finished drag from the canvas and makes it a pending edit. It works on a copy, so a drop
// that is refused leaves the current layout untouched.
void HeadspaceScene::dropTile(const QString& layerId, const QString& tileId, QPointF position) {
    const auto zone = currentZoneId();
    if (!zone) return;
    Json copy = copyHeadspaceLayout(layout());
    if (!headspace::dropTile(copy, *zone, layerId.toStdString(), tileId.toStdString(), position)) {
        // The canvas may still show the tile where it was let go; drawing the layout again puts it
        // back.
        rebuild();
        return;
    }
    setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
    // Needed for the case where setPendingLayout() refuses the edit and returns without a rebuild:
    // the tile then goes back to its old place.
    rebuild();
}

// Asks for a name first and changes nothing until there is one: cancelling, closing the scene or a
// name of nothing but spaces all end here without an edit.
QCoro::Task<void> HeadspaceScene::addZone() {
    QPointer<HeadspaceScene> self(this);
    const HeadspaceLayout base = layout();
    auto asking = askZoneName(this, QStringLiteral("newZoneDialog"), tr("New zone"), QString());
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self || !answer) co_return;
    const std::string name = answer->trimmed().toStdString();
    if (name.empty()) co_return;
    Json copy = copyHeadspaceLayout(base);
    // Qualified because inside this class the plain name means the method itself. The same holds
    // for dropTile and placeTile; edits without a method of that name, such as removeZone, need no
    // prefix.
    const std::string id =
        headspace::addZone(copy, name, *self->m_container.read(systems::clockProvider));
    // Set before the layout is handed over, so that the rebuild it triggers already shows the new
    // zone. Should the edit be refused, the unknown id makes currentZone() fall back to the first
    // zone.
    self->m_zoneId = id;
    self->m_layerId.reset();
    self->setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
}

// Removes the current zone on "remove" and renames it on any other word. The zone's id is fixed
// before the prompt opens, so the answer applies to the zone the user asked about, whichever one
// is shown by then.
QCoro::Task<void> HeadspaceScene::zoneAction(std::string action) {
    QPointer<HeadspaceScene> self(this);
    const HeadspaceLayout base = layout();
    const auto zoneId = currentZoneId();
    if (!zoneId) co_return;
    Json copy = copyHeadspaceLayout(base);
    // The removed id may stay in m_zoneId: currentZone() no longer finds it and shows the first
    // remaining zone, or the hint text when none is left.
    if (action == "remove") {
        (void)removeZone(copy, *zoneId);
    } else {
        const Json* zone = findZone(copy, *zoneId);
        auto asking = askZoneName(this, QStringLiteral("renameZoneDialog"), tr("Rename zone"),
                                  zone ? toQString(textOf(*zone, "name")) : QString());
        const std::optional<QString> answer = co_await std::move(asking);
        if (!self || !answer) co_return;
        (void)renameZone(copy, *zoneId, answer->toStdString());
    }
    if (!self) co_return;
    self->setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
}

// Creates a layer when no id is given and edits that layer otherwise; both share the dialog, the
// checks and saveLayer(). An id that is not in the zone ends the action before anything is shown.
QCoro::Task<void> HeadspaceScene::editLayer(std::optional<std::string> layerId) {
    QPointer<HeadspaceScene> self(this);
    const HeadspaceLayout base = layout();
    const auto zoneId = currentZoneId();
    if (!zoneId) co_return;
    Json copy = copyHeadspaceLayout(base);
    const Json* layer = layerId ? findLayer(copy, *zoneId, *layerId) : nullptr;
    if (layerId && layer == nullptr) co_return;
    // These names are also the keys used on the answer below. at() throws for a missing key, so
    // renaming a field here means renaming it there.
    std::vector<DialogField> fields{
        {"Name", layer ? textOf(*layer, "name") : std::string()},
        {"Background image URL", layer ? textOf(*layer, "background") : std::string()},
        {"Background fit",
         layer ? textOf(*layer, "fit") : std::string("stretch"),
         {"stretch", "tile"}},
    };
    QWidget* extra = nullptr;
    // A picture from the device is stored under the layer's id, and loadPicture() finds it by that
    // id. A new layer has none yet, so the field is offered only when editing.
    if (layerId) {
        images::ui::PictureSlotOptions options;
        options.ownerType = "headspaceLayer";
        options.ownerId = *layerId;
        options.role = images::ImageRole::Attachment;
        options.previewWidth = 96;
        options.label = tr("Background from this device");
        auto* slot = new images::ui::PictureSlotField(m_container, std::move(options));
        slot->setObjectName(QStringLiteral("layerPictureField"));
        // Forgetting the key makes the next loadPictures() treat the layer as new and read its
        // picture again, although its URL is unchanged. The field reports this by itself, without
        // waiting for the dialog's Save.
        connect(slot, &images::ui::PictureSlotField::changed, this, [self, id = *layerId] {
            if (!self) return;
            self->m_pictureKeys.erase(id);
            self->rebuild();
        });
        extra = slot;
    }
    auto asking = showFieldsDialog(this, layerId ? tr("Edit layer") : tr("New layer"),
                                   std::move(fields), extra);
    const auto answer = co_await std::move(asking);
    if (!self || !answer) co_return;
    const std::string name = answer->at("Name");
    if (toQString(name).trimmed().isEmpty()) co_return;
    const std::string url = toQString(answer->at("Background image URL")).trimmed().toStdString();
    // An empty URL is fine and means no background from the web; anything else has to be HTTPS, as
    // loadPicture() would not fetch it. The edit is dropped as a whole, including a changed name.
    if (!url.empty() && !graph::isHttpsUrl(url)) {
        widgets::showAppSnackBar(self, tr("Use an HTTPS image URL."));
        co_return;
    }
    const auto saved = saveLayer(copy, *zoneId, layerId, {name, url, answer->at("Background fit")},
                                 *self->m_container.read(systems::clockProvider));
    if (!saved) co_return;
    // For a new layer this is the id it was just given, so the rebuild shows it as chosen; for an
    // edited one it is the same id as before.
    self->m_layerId = *saved;
    self->setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
}

// Acts on the chosen layer. Editing needs a dialog and goes to editLayer(); the moves need no
// answer from the user and run through without a wait, so no check for the scene is needed after
// them.
QCoro::Task<void> HeadspaceScene::layerAction(std::string action) {
    const auto zoneId = currentZoneId();
    const auto layerId = currentLayerId();
    if (!zoneId || !layerId) co_return;
    if (action == "edit") {
        auto editing = editLayer(*layerId);
        co_await std::move(editing);
        co_return;
    }
    Json copy = copyHeadspaceLayout(layout());
    // Every word other than "up" and "down" means removal here, as "edit" has already been dealt
    // with above.
    const LayerMove move = action == "up"     ? LayerMove::Raise
                           : action == "down" ? LayerMove::Lower
                                              : LayerMove::Remove;
    if (!moveLayer(copy, *zoneId, *layerId, move)) co_return;
    setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
}

// Puts a new tile on the chosen layer. Each kind first asks its own question and fills in the
// tile's fields, and all of them end in the same placement below. Zone and layer are fixed before
// the question, so the tile lands where the user started even if another zone is shown by then.
QCoro::Task<void> HeadspaceScene::placeTile(std::string kind) {
    QPointer<HeadspaceScene> self(this);
    const HeadspaceLayout base = layout();
    const auto zoneId = currentZoneId();
    const auto layerId = currentLayerId();
    if (!zoneId || !layerId) co_return;
    Json tile = Json::object();
    if (kind == "member") {
        // Held for the whole wait: the picker answers with a position in the list of names, and
        // that must be looked up in the same list even if the provider has loaded new members
        // meanwhile.
        graph::SharedMembers members;
        if (m_preview) {
            members = graph::SharedMembers(m_preview->members);
        } else if (const auto loaded = m_container.read(members::membersProvider);
                   loaded.hasData()) {
            members = loaded.value();
        }
        std::vector<QString> names;
        for (const auto& m : members) names.push_back(toQString(m.shownName()));
        auto picking = showPicker(this, tr("Place linked member"), std::move(names));
        const auto chosen = co_await std::move(picking);
        if (!self || !chosen) co_return;
        tile["kind"] = "member";
        tile["memberId"] = members[*chosen].id;
    } else if (kind == "portal") {
        // Ids and names are collected side by side, so the picked index leads to both. The current
        // zone is in the list as well. Entries that are no objects are left out here, which is why
        // the index may not be used on the document's own list.
        std::vector<std::pair<std::string, std::string>> zones;
        for (const auto& zone : listAt(&base.document(), "zones")) {
            if (zone.is_object()) zones.emplace_back(textOf(zone, "id"), textOf(zone, "name"));
        }
        std::vector<QString> names;
        for (const auto& [id, name] : zones) names.push_back(toQString(name));
        auto picking = showPicker(this, tr("Teleport destination"), std::move(names));
        const auto chosen = co_await std::move(picking);
        if (!self || !chosen) co_return;
        tile["kind"] = "portal";
        // The id is what openTile() follows, so renaming the destination later does not break the
        // teleport; the title is the name at the time of placing.
        tile["target"] = zones[*chosen].first;
        tile["title"] = zones[*chosen].second;
    } else if (kind == "journal") {
        // Waits for the entries instead of reading what is there, so a journal that is still
        // loading is no obstacle.
        auto loading = m_container.future(journal::journalEntriesProvider);
        std::vector<journal::JournalEntry> entries;
        try {
            entries = co_await std::move(loading);
        } catch (...) {
            // Handled here and not left to runAction(), so that the user reads what became of the
            // link rather than a general message about a failed edit.
            const QString reason = errorText(std::current_exception());
            log(LogLevel::Warning, "Headspace",
                "journal entries for a link would not load: " + reason.toStdString());
            if (self) {
                widgets::showFailureSnackBar(
                    self, tr("Couldn't read the journal, so no journal link was placed. Try "
                             "again."));
            }
            co_return;
        }
        if (!self || entries.empty()) co_return;
        // Shared with the picker's callback, which can outlive this coroutine. It stays empty when
        // the picker is closed without a choice.
        auto chosenEntry = std::make_shared<std::optional<journal::JournalEntry>>();
        QPointer<QDialog> picker = journal::ui::showJournalEntryPicker(
            this, std::move(entries),
            [chosenEntry](std::optional<journal::JournalEntry> e) { *chosenEntry = std::move(e); });
        widgets::DialogDone done{picker};
        co_await done;
        if (!self || !*chosenEntry) co_return;
        tile["kind"] = "journal";
        tile["target"] = (*chosenEntry)->id;
        tile["title"] = journal::ui::journalPickerLabel(**chosenEntry).toStdString();
    } else {
        // Every other kind becomes a note. Both texts may be empty; the field named "Text" is the
        // one that showFieldsDialog() gives several lines.
        auto asking = showFieldsDialog(this, tr("New note"), {{"Title", ""}, {"Text", ""}});
        const auto answer = co_await std::move(asking);
        if (!self || !answer) co_return;
        tile["kind"] = "note";
        tile["title"] = answer->at("Title");
        tile["text"] = answer->at("Text");
    }
    Json copy = copyHeadspaceLayout(base);
    if (!headspace::placeTile(copy, *zoneId, *layerId, std::move(tile),
                              *self->m_container.read(systems::clockProvider))) {
        co_return;
    }
    self->setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
}

// Removes or duplicates a tile, or edits its placement for any other word. The first two run
// without a wait; the edit shows a dialog, so only there can the scene go away in between. If the
// tile cannot be found, no pending edit is made.
QCoro::Task<void> HeadspaceScene::tileAction(std::string layerId, std::string tileId,
                                             std::string action) {
    QPointer<HeadspaceScene> self(this);
    const auto zoneId = currentZoneId();
    if (!zoneId) co_return;
    Json copy = copyHeadspaceLayout(layout());
    if (action == "remove") {
        if (!removeTile(copy, *zoneId, layerId, tileId)) co_return;
    } else if (action == "copy") {
        if (!duplicateTile(copy, *zoneId, layerId, tileId,
                           *m_container.read(systems::clockProvider))) {
            co_return;
        }
    } else {
        Json* layer = findLayer(copy, *zoneId, layerId);
        const Json* tile = layer ? findById((*layer)["tiles"], tileId) : nullptr;
        if (tile == nullptr) co_return;
        std::vector<DialogField> fields;
        // placementFields() supplies both names and values, and the dialog answers under the same
        // names, so the map can go to applyPlacement() as it is.
        for (auto& [name, value] : placementFields(*tile)) fields.push_back({name, value});
        auto asking = showFieldsDialog(this, tr("Edit placement"), std::move(fields));
        const auto answer = co_await std::move(asking);
        if (!self || !answer) co_return;
        if (!applyPlacement(copy, *zoneId, layerId, tileId, *answer)) co_return;
    }
    if (!self) co_return;
    self->setPendingLayout(HeadspaceLayout::edited(std::move(copy)));
}

// popup() returns at once, so the menu has to outlive this call: it lives on the heap, deletes
// itself on close, and its handlers copy both ids because the references may lead to temporaries
// of the caller.
void HeadspaceScene::showTileMenu(const std::string& layerId, const std::string& tileId,
                                  QPoint globalPos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tilePlacementMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTip(tr("Card placement actions"));
    const std::pair<QString, const char*> items[] = {{tr("Edit placement"), "edit"},
                                                     {tr("Duplicate linked card"), "copy"},
                                                     {tr("Remove placement"), "remove"}};
    for (const auto& [text, action] : items) {
        connect(menu->addAction(text), &QAction::triggered, this,
                [this, layerId, tileId, a = std::string(action)] {
                    runAction(tileAction(layerId, tileId, a));
                });
    }
    menu->popup(globalPos);
}

// Follows a teleport or opens a card. The tile is looked up by layer and id in the current layout,
// so a click on something that has since been removed does nothing.
void HeadspaceScene::openTile(const std::string& layerId, const std::string& tileId) {
    const HeadspaceLayout shown = layout();
    const Json* zone = currentZone(shown.document());
    const Json* layer = zone ? findById(listAt(zone, "layers"), layerId) : nullptr;
    const Json* tile = layer ? findById(listAt(layer, "tiles"), tileId) : nullptr;
    if (tile == nullptr) return;
    const std::string kind = textOf(*tile, "kind");
    if (kind == "portal") {
        const auto target = graph::textAt(*tile, "target");
        // The destination is checked before switching: with an unknown id currentZone() would
        // quietly show the first zone instead of saying that the target is gone.
        if (target && findById(listAt(&shown.document(), "zones"), std::string(*target))) {
            m_zoneId = std::string(*target);
            m_layerId.reset();
            rebuild();
        } else {
            widgets::showAppSnackBar(this, tr("This teleport destination no longer exists."));
        }
        return;
    }
    showCard(*tile);
}

HeadspaceCardOverlay* HeadspaceScene::card() const { return m_card.data(); }

// Picks the card's content: the entry screen for a journal link, the member's own screen for a
// linked member, and plain text for everything else. A preview always gets the text form, so its
// cards never open screens on stored data.
void HeadspaceScene::showCard(const Json& tile) {
    // The member pointer below leads into this local map, so it is good only until this method
    // returns; the detail screen is given the id instead.
    const auto members = membersById();
    const graph::Member* member = linkedMember(tile, members);
    const auto target = graph::textAt(tile, "target");
    QWidget* content = nullptr;
    QToolButton* close = nullptr;
    if (!m_preview && textOf(tile, "kind") == "journal" && target) {
        // The entry screen is the whole card: it has its own way out, the barrier.
        content = new journal::ui::JournalEntryScreen(std::string(*target));
    } else {
        content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 8, 8, 0);
        auto* top = new QHBoxLayout;
        top->addStretch(1);
        close = iconButton(content, "closeCard", widgets::IconKind::Close, tr("Close card"));
        top->addWidget(close);
        column->addLayout(top);
        if (!m_preview && member != nullptr) {
            column->addWidget(new members::ui::MemberDetailScreen(member->id, std::nullopt), 1);
        } else {
            // Serves notes and, in a preview, members too, whose name and description stand in for
            // title and text. A tile with neither shows an empty card that can still be closed.
            auto* scroll = new QScrollArea(content);
            scroll->setObjectName(QStringLiteral("cardNote"));
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            auto* note = new QWidget(scroll);
            auto* text = new QVBoxLayout(note);
            text->setContentsMargins(24, 24, 24, 24);
            auto* headline = new QLabel(
                member ? toQString(member->shownName()) : toQString(textOf(tile, "title")), note);
            headline->setObjectName(QStringLiteral("cardHeadline"));
            headline->setWordWrap(true);
            widgets::setTextStyle(headline, shell::TextRole::HeadlineSmall);
            text->addWidget(headline);
            auto* body = new QLabel(
                member ? toQString(member->desc.value_or("")) : toQString(textOf(tile, "text")),
                note);
            body->setObjectName(QStringLiteral("cardText"));
            body->setWordWrap(true);
            // Shown as typed: without this QLabel would guess the format and could render a note
            // containing tags as rich text.
            body->setTextFormat(Qt::PlainText);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->addWidget(body);
            text->addStretch(1);
            scroll->setWidget(note);
            column->addWidget(scroll, 1);
        }
    }
    // The overlay owns the content and deletes itself when dismissed, so m_card is read through a
    // guarded pointer and becomes null by itself.
    m_card = new HeadspaceCardOverlay(content, this);
    if (close != nullptr) {
        connect(close, &QToolButton::clicked, m_card.data(), &HeadspaceCardOverlay::dismiss);
    }
    // A screen the card opens (the member's editor, say) comes up in the window: the card,
    // which lies over the whole window, makes way for it.
    if (shell::Router* router = widgets::routerOf(this)) {
        // The card is the receiver, so the connection ends with it and a later change of route
        // does not reach a card that is gone.
        connect(router, &shell::Router::changed, m_card.data(), &HeadspaceCardOverlay::dismiss);
    }
}

HeadspacePage::HeadspacePage(std::optional<HeadspacePreview> preview, QWidget* parent)
    : QWidget(parent), m_preview(std::move(preview)) {
    setObjectName(QStringLiteral("headspacePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

// Builds the scene on the first show and keeps it for later ones, so hiding and showing the page
// loses no pending edits. If no container is found, nothing is built and the next show tries
// again.
void HeadspacePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_scene) return;
    state::Container* container = ::tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    auto* scene = new HeadspaceScene(*container, m_preview);
    m_scene = scene;
    QPointer<HeadspaceScene> guarded(scene);
    // Ties the guard to the scene with three callbacks: whether there are unsaved edits, how to
    // save them and how to drop them. All of them go through a QPointer, because the guard may ask
    // when the scene has already been destroyed.
    auto* guard =
        new widgets::UnsavedEditsGuard([guarded] { return guarded && guarded->hasPending(); },
                                       [guarded]() -> QCoro::Task<bool> {
                                           // With the scene gone there are no edits left to save,
                                           // so this counts as success.
                                           if (!guarded) co_return true;
                                           auto saving = guarded->saveArrangement();
                                           co_return co_await std::move(saving);
                                       },
                                       scene,
                                       [guarded] {
                                           if (guarded) guarded->discardPending();
                                       });
    // Only the guard enters the page's layout; the scene was created without a parent and handed
    // to it.
    layout()->addWidget(guard);
}

}  // namespace tambrel::headspace::ui
