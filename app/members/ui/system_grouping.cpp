/*
 * Lets the user put a system into an identity through a sheet laid over the window, with an
 * optional second question for a new name. The layer and the waiting coroutine share one result
 * object: a tap, Escape or the layer's destruction resolves it, and the coroutine then resumes
 * with an id, the create marker or none. Only after that is the identity registry changed, so a
 * dismissed sheet leaves it as it was. The outermost function starts this flow without a caller
 * awaiting it and turns exceptions into log lines.
 */
#include "members/ui/system_grouping.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "keys/keys_providers.h"
#include "members/identity_providers.h"
#include "members/ui/switcher_dialogs.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

namespace {

// Translations are looked up under this exact string, so changing it without the translation files
// leaves the texts untranslated.
const char* const kContext = "tambrel::members::ui::SystemGrouping";
QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

// A dimmed layer over the window holding the sheet at its bottom; a tap beside the sheet or
// Escape dismisses it.
class GroupSheetLayer : public QWidget {
public:
    GroupSheetLayer(QWidget* window, std::shared_ptr<SharedResult<std::optional<QString>>> answer)
        : QWidget(window), m_answer(std::move(answer)) {
        setObjectName(QStringLiteral("systemGroupSheetLayer"));
        setFocusPolicy(Qt::StrongFocus);
        // The layer is still hidden here, so Qt holds the resize event back until show(); by then
        // m_sheet, which resizeEvent uses, has been set.
        setGeometry(window->rect());
        m_sheet = new Sheet(this);
        m_sheet->setObjectName(QStringLiteral("systemGroupSheet"));
    }

    QWidget* sheet() const { return m_sheet; }

    // Single exit for every tap and key. Deletion waits for the event loop, so a second click can
    // still arrive; m_done, set before the result resolves, makes it a no-op. hide() takes the
    // layer off the screen meanwhile.
    void answer(std::optional<QString> value) {
        if (m_done) return;
        m_done = true;
        (void)m_answer->resolve(std::move(value));
        hide();
        deleteLater();
    }

    // The sheet is at least 120 high but never higher than the layer. In a layer 600 high, a size
    // hint of 90 gives height 120 at y 480, and a hint of 700 gives height 600 at y 0.
    void placeSheet() {
        const int h = std::min(height(), std::max(m_sheet->sizeHint().height(), 120));
        m_sheet->setGeometry(0, height() - h, width(), h);
    }

    // Ends the wait with none when the window is destroyed while the sheet is open; otherwise the
    // coroutine would stay suspended. It also runs after a normal answer, so it relies on the
    // first resolved value being kept.
    ~GroupSheetLayer() override { (void)m_answer->resolve(std::nullopt); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 138));
    }
    // Presses on the sheet that no child accepts travel up to this layer too, hence the test
    // against the sheet's rectangle before dismissing.
    void mousePressEvent(QMouseEvent* event) override {
        if (!m_sheet->geometry().contains(event->position().toPoint())) answer(std::nullopt);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            answer(std::nullopt);
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent*) override { placeSheet(); }

private:
    class Sheet : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            widgets::paintBottomSheet(*this, 16, widgets::currentThemeLook().surface);
        }
    };

    // Shared with the coroutine, so the result stays valid whichever of the two goes first.
    std::shared_ptr<SharedResult<std::optional<QString>>> m_answer;
    QWidget* m_sheet;
    bool m_done = false;
};

QPushButton* sheetRow(QWidget* parent, widgets::IconKind iconKind, const QString& title,
                      const QString& subtitle, const QString& objectName) {
    auto* b = new QPushButton(parent);
    b->setObjectName(objectName);
    widgets::setButtonRole(b, widgets::ButtonRole::Text);
    b->setIcon(
        widgets::icon(iconKind, QColor::fromRgba(widgets::currentThemeLook().textPrimary), 20));
    // Both lines live in the one button text, for example "Home", a line break, "3 systems"; an
    // empty subtitle leaves a single line.
    b->setText(subtitle.isEmpty() ? title : title + QStringLiteral("\n") + subtitle);
    b->setAccessibleName(title);
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 16px;"));
    return b;
}

}  // namespace

// QCoro tasks start at once, so the sheet is already visible when this returns its task. `window`
// must not be null, as the layer takes its size and parent from it. The rows are a snapshot:
// identities added while the sheet is open don't appear.
QCoro::Task<std::optional<QString>> askForSystemGroup(QWidget* window,
                                                      state::Container& container) {
    auto answer = std::make_shared<SharedResult<std::optional<QString>>>();
    auto* layer = new GroupSheetLayer(window, answer);
    auto* column = new QVBoxLayout(layer->sheet());
    column->setContentsMargins(8, 16, 8, 16);
    column->setSpacing(2);
    auto* heading = new QLabel(tr("Choose a system group"), layer->sheet());
    heading->setObjectName(QStringLiteral("systemGroupSheetTitle"));
    heading->setContentsMargins(16, 0, 16, 8);
    widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
    widgets::setTextRole(heading, widgets::TextColorRole::Primary);
    column->addWidget(heading);
    const auto identities = container.read(keys::identityRegistryProvider)->listIdentities();
    QPointer<GroupSheetLayer> guard(layer);
    for (const auto& identity : identities) {
        const QString label = identity.label.empty() ? tr("(unnamed)") : toQString(identity.label);
        auto* row =
            sheetRow(layer->sheet(), widgets::IconKind::At, label,
                     QCoreApplication::translate(kContext, "%n systems", nullptr,
                                                 static_cast<int>(identity.addresses.size())),
                     QStringLiteral("systemGroupRow"));
        // All identity rows share one object name; this property tells them apart.
        row->setProperty("identityId", toQString(identity.id));
        QObject::connect(row, &QPushButton::clicked, layer, [guard, id = identity.id] {
            if (guard) guard->answer(toQString(id));
        });
        column->addWidget(row);
    }
    auto* create = sheetRow(layer->sheet(), widgets::IconKind::Add, tr("Create new group"), {},
                            QStringLiteral("createSystemGroupRow"));
    QObject::connect(create, &QPushButton::clicked, layer, [guard] {
        if (guard) guard->answer(QString::fromLatin1(kCreateGroupValue));
    });
    column->addWidget(create);
    // Placed after the rows are added, so that the size hint counts them.
    layer->placeSheet();
    layer->raise();
    layer->show();
    // Key events go to the focused widget, so Escape works without a click on the sheet first.
    layer->setFocus();
    co_return co_await *answer;
}

QCoro::Task<void> chooseSystemGroup(QWidget* window, state::Container& container,
                                    willow::WillowAddress address) {
    // The window can be destroyed during the wait, so the raw pointer isn't used after it.
    QPointer<QWidget> guard(window);
    const std::string defaultName =
        defaultGroupName(*container.read(systems::systemRegistryProvider), address);
    QCoro::Task<std::optional<QString>> choosing = askForSystemGroup(window, container);
    std::optional<QString> chosen = co_await std::move(choosing);
    if (!chosen || !guard) co_return;
    auto registry = container.read(keys::identityRegistryProvider);
    // The marker travels in the same string as the ids, so no identity id may equal it.
    if (*chosen == QString::fromLatin1(kCreateGroupValue)) {
        QCoro::Task<std::optional<QString>> naming =
            askForText(guard, {.objectName = QStringLiteral("nameGroupDialog"),
                               .title = tr("Name this group"),
                               .fieldLabel = tr("Group name"),
                               .initial = toQString(defaultName),
                               .hint = {},
                               .confirmLabel = tr("Create")});
        std::optional<QString> name = co_await std::move(naming);
        // From here on only the registry is used, so the window needs no second check.
        if (!name) co_return;
        (void)registry->createIdentity(toUtf8(*name), {address});
        co_return;
    }
    registry->addSystemToIdentity(toUtf8(*chosen), address);
}

void runSystemGroupingChoice(QWidget* window, state::Container& container,
                             willow::WillowAddress address) {
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine frame,
    // while captures would vanish with the temporary lambda at the first suspension. The container
    // is still a reference and must outlive the flow.
    [](QWidget* w, state::Container& c, willow::WillowAddress a) -> QCoro::Task<void> {
        // Nobody awaits this task, so an exception that left it would go unnoticed.
        try {
            QCoro::Task<void> choosing = chooseSystemGroup(w, c, a);
            co_await std::move(choosing);
        } catch (...) {
            logError("SystemGrouping",
                     "choose group failed: " + errorMessage(std::current_exception()));
        }
    }(window, container, address);
}

}  // namespace tambrel::members::ui
