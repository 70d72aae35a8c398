#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "export/portable_document.h"
#include "export/portable_inspector_model.h"
#include "systems/system_session.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QGridLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::deck {
enum class SideDeckItemKind;
}

namespace tambrel::exporting::ui {

// The inspector's route; a PortableInspectorRequest passed as the navigation's extra value
// names the document.
inline constexpr const char* kPortableReaderLocation = "/portable-reader";

// What the route opens: the document, whether it was built from the viewed system itself, and
// the system the opening page showed (the inspector acts on that one, whatever the window's
// containers show meanwhile).
struct PortableInspectorRequest {
    PortableDocumentReader document;
    bool ownDocument = false;
    std::optional<systems::SystemId> viewAddress;
};

// One portable document, read-only: its members (searchable, filtered by system, group and
// archived state), its record lists, its headspace and the whole source document. Members,
// records, sections and the whole document can be copied to the side deck; the document can be
// imported into the viewed system (one undoable step), saved as a file or kept as a read-only
// snapshot of the viewed system. Messages go to the snack bar (and lastMessage()) while the
// inspector is shown.
//
// Requires: `scope` (a container whose viewAddressProvider names the system acted on) outlives
// the inspector. UI thread only.
class PortableDocumentInspector : public QWidget {
    Q_OBJECT
public:
    PortableDocumentInspector(state::Container& scope, PortableDocumentReader document,
                              bool ownDocument, QWidget* parent = nullptr);
    ~PortableDocumentInspector() override;

    [[nodiscard]] const PortableDocumentReader& document() const { return m_document; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString lastMessage() const { return m_lastMessage; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    // Null when the action is not offered.
    [[nodiscard]] QToolButton* importButton() const { return m_import; }
    [[nodiscard]] QToolButton* saveButton() const { return m_save; }
    [[nodiscard]] QToolButton* keepButton() const { return m_keep; }
    [[nodiscard]] QPushButton* visitHeadspaceButton() const { return m_visitHeadspace; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    // The keys of the sections shown, in order.
    [[nodiscard]] std::vector<std::string> sectionKeys() const { return m_sectionKeys; }
    // The names shown on the member cards, in order.
    [[nodiscard]] QStringList shownMemberNames() const;
    [[nodiscard]] const InspectorMemberFilter& filter() const { return m_filter; }
    void setShowArchived(bool show);

    // The actions of the top bar, the headspace section and the staging buttons.
    void importIntoThisSystem();
    void savePortableFile();
    void keepReadOnlySnapshot();
    void visitHeadspace();
    void stageWholeDocument();
    void stageSection(const std::string& key);
    void stageRecord(const std::string& sectionKey, const Json& record);

signals:
    // After an import, keep or save ended (message shown, busy cleared).
    void actionFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] int gridColumns() const;
    void buildTopBar(QVBoxLayout* column);
    QWidget* buildMemberBrowser(QWidget* parent);
    // Each row's subtitle is the record's body, or the given subtitle where there is one.
    QWidget* buildRecordList(const InspectorSection& section, QWidget* parent,
                             const std::vector<QString>& subtitles = {});
    QWidget* buildSourceDocument(QWidget* parent);
    QWidget* sectionTile(const QString& key, const QString& title, const QString& subtitle,
                         QWidget* content, QWidget* parent, QToolButton* menu = nullptr);
    void refreshMembers();
    void refreshChips();
    void applyBusy();
    void showMessage(const QString& text);
    void stage(deck::SideDeckItemKind kind, const std::string& label, Json payload,
               std::optional<std::string> sectionKey);
    void showRecordSheet(const QString& title, const Json& record, std::function<void()> stage);
    void openMember(const Json& member);
    [[nodiscard]] bool importOffered() const;
    [[nodiscard]] bool containerWritable() const;
    QCoro::Task<void> runImport();
    QCoro::Task<void> runSave();
    QCoro::Task<void> runKeep();

    state::Container& m_scope;
    PortableDocumentReader m_document;
    InspectorNames m_names;  // of m_document
    bool m_own = false;
    bool m_busy = false;
    InspectorMemberFilter m_filter;
    std::vector<InspectorSection> m_sections;
    std::vector<std::string> m_sectionKeys;
    QString m_lastMessage;

    QLabel* m_title = nullptr;
    QToolButton* m_import = nullptr;
    QToolButton* m_save = nullptr;
    QToolButton* m_keep = nullptr;
    QPushButton* m_visitHeadspace = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_chips = nullptr;
    QToolButton* m_groupButton = nullptr;
    QWidget* m_grid = nullptr;
    QAction* m_archivedAction = nullptr;
    int m_columns = 0;  // of the member grid as last laid out
};

// The page of the inspector's route: the inspector over a scope of the window's container that
// views the request's system, made when the page is first shown. Without a request (a location
// typed or restored) it says there is nothing to show.
class PortableInspectorPage : public QWidget {
    Q_OBJECT
public:
    explicit PortableInspectorPage(std::optional<PortableInspectorRequest> request,
                                   QWidget* parent = nullptr);
    ~PortableInspectorPage() override;
    [[nodiscard]] PortableDocumentInspector* inspector() const { return m_inspector; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<PortableInspectorRequest> m_request;
    std::unique_ptr<state::Container> m_scope;
    QPointer<PortableDocumentInspector> m_inspector;
};

}  // namespace tambrel::exporting::ui
