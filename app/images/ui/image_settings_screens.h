#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "core/state/state_container.h"
#include "images/image_upload_config.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace tambrel::ui {
class ScreenRegistry;
}
namespace tambrel::widgets {
class SettingsPage;
class SwitchToggle;
}  // namespace tambrel::widgets

namespace tambrel::images::ui {

// Whether a Mossvane account is linked on this device (its access tokens can be read). Until the
// Mossvane sign-in exists, the default answers no.
extern const state::Provider<bool> mossvaneAccountLinkedProvider;

// The encoding part of the import settings: "Quality" (Lossless / Lossy), the format of the
// mode, the lossy quality and "Metadata". It keeps no state: every change goes to `onSave` at
// once, and it shows what it is given next.
class ImageImportQualityPanel : public QWidget {
    Q_OBJECT
public:
    ImageImportQualityPanel(ImageUploadConfig settings,
                            std::function<void(const ImageUploadConfig&)> onSave,
                            QWidget* parent = nullptr);
    void setSettings(const ImageUploadConfig& settings);

    [[nodiscard]] QRadioButton* choice(const QString& label) const;
    [[nodiscard]] widgets::SwitchToggle* stripSwitch() const { return m_strip; }
    [[nodiscard]] QSlider* qualitySlider() const { return m_slider; }
    [[nodiscard]] QLabel* qualityTitle() const { return m_qualityTitle; }
    // The titles of the sections shown, in order.
    [[nodiscard]] QStringList sectionTitles() const;

private:
    void rebuild();

    ImageUploadConfig m_settings;
    std::function<void(const ImageUploadConfig&)> m_onSave;
    QVBoxLayout* m_column;
    widgets::SwitchToggle* m_strip = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_qualityTitle = nullptr;
    // The keys of the sections the person folded away; they stay folded through rebuilds.
    std::set<QString> m_collapsed;
};

// "/settings/image-defaults": how pictures imported from now on are encoded, saved at every
// change (no save button). Loading, then loaded; while a change is written the title bar shows
// a small progress indicator. A load that ends after a save began is dropped.
class ImageImportDefaultsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ImageImportDefaultsScreen(QWidget* parent = nullptr);
    // Binds to the container above it (done when first shown).
    void bind(state::Container& container);

    [[nodiscard]] bool isLoading() const { return std::holds_alternative<Loading>(m_state); }
    [[nodiscard]] bool isSaving() const { return std::holds_alternative<Saving>(m_state); }
    [[nodiscard]] ImageImportQualityPanel* panel() const { return m_panel; }
    [[nodiscard]] widgets::SettingsPage* page() const { return m_page; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Loading {};
    struct Loaded {
        ImageUploadConfig config;
    };
    struct Saving {
        ImageUploadConfig config;
        uint64_t generation;
    };
    void showLoaded(const ImageUploadConfig& config);
    void save(const ImageUploadConfig& config);

    state::Container* m_container = nullptr;
    std::variant<Loading, Loaded, Saving> m_state;
    uint64_t m_saves = 0;
    widgets::SettingsPage* m_page;
    QWidget* m_placeholder;
    QWidget* m_spinner;
    ImageImportQualityPanel* m_panel = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "/settings/image-publishing": whether a public copy of new pictures is published, and where
// (the Mossvane account, or a broker the user runs). The target is saved with "Save"; "Forget"
// clears it after asking.
class ImagePublishingScreen : public QWidget {
    Q_OBJECT
public:
    explicit ImagePublishingScreen(QWidget* parent = nullptr);
    void bind(state::Container& container);

    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] ImageStore selectedStore() const { return m_store; }
    [[nodiscard]] QLabel* statusLine() const { return m_status; }
    [[nodiscard]] widgets::SwitchToggle* publishSwitch() const { return m_publish; }
    [[nodiscard]] QRadioButton* mossvaneChoice() const { return m_mossvane; }
    [[nodiscard]] QRadioButton* ownChoice() const { return m_own; }
    [[nodiscard]] QLineEdit* endpointField() const { return m_endpoint; }
    [[nodiscard]] QLineEdit* tokenField() const { return m_token; }
    [[nodiscard]] QLineEdit* cdnField() const { return m_cdn; }
    [[nodiscard]] QToolButton* tokenToggle() const { return m_tokenToggle; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* forgetButton() const { return m_forget; }
    [[nodiscard]] QLabel* errorLine() const { return m_error; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] UploadEndpointConfig formTarget() const;
    void refresh();
    void saveTarget();
    void forget();

    state::Container* m_container = nullptr;
    ImageUploadConfig m_config;
    UploadEndpointConfig m_saved;
    ImageStore m_store = ImageStore::TambrelBroker;
    bool m_loading = true;
    bool m_mossvaneLinked = false;
    widgets::SettingsPage* m_page;
    QWidget* m_placeholder;
    QWidget* m_body;
    QLabel* m_statusIcon;
    QLabel* m_status;
    widgets::SwitchToggle* m_publish;
    QLabel* m_publishSubtitle;
    QRadioButton* m_mossvane;
    QRadioButton* m_own;
    QWidget* m_ownFields;
    QLineEdit* m_endpoint;
    QLineEdit* m_token;
    QLineEdit* m_cdn;
    QToolButton* m_tokenToggle;
    QPushButton* m_save;
    QPushButton* m_forget;
    QLabel* m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Adds "/settings/image-defaults", "/settings/image-publishing" and "/settings/media-library".
void addImageSettingsScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::images::ui
