/*
 * Builds two settings forms, one for how imported pictures are encoded and one for where their
 * public copies go, and registers them as routes together with the media library page. Each form
 * binds once, to the container found when it is shown, and stands behind a grey placeholder until
 * its stored settings are read. The encoding panel does no storage itself: it reports a changed
 * config through a callback, and the screen around it saves that config and hands it back for a
 * rebuild. The publishing screen keeps its widgets and calls refresh() to match them to its state.
 * Writes run as detached coroutines that hold the screen by QPointer, since it may close first.
 */
#include "images/ui/image_settings_screens.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/shown_reason.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "images/image_encoding_options.h"
#include "images/mossvane_tokens.h"
#include "images/ui/media_library_view.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/look_radio.h"
#include "widgets/media_library_page.h"
#include "widgets/setting_change.h"
#include "widgets/settings_card.h"
#include "widgets/settings_page.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::images::ui {

namespace {

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // sectionTitles() and rebuild() find title labels by this object name, so it has to change in
    // all three places or in none.
    label->setObjectName(QStringLiteral("qualitySectionTitle"));
    widgets::setTextRole(label, widgets::TextColorRole::Accent);
    widgets::setTextStyle(label, shell::TextRole::TitleSmall);
    return label;
}

QLabel* faint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(label, shell::TextRole::BodySmall);
    return label;
}

// "Coming soon" on the look's raised surface in a small rounded box, drawn at each paint so
// it follows a change of look.
class ComingSoonBadge final : public QLabel {
public:
    // The class declares no Q_OBJECT, so its text is looked up in the panel's translation context.
    explicit ComingSoonBadge(QWidget* parent)
        : QLabel(ImageImportQualityPanel::tr("Coming soon"), parent) {
        setObjectName(QStringLiteral("comingSoonBadge"));
        widgets::setTextStyle(this, shell::TextRole::LabelSmall);
        setContentsMargins(8, 2, 8, 2);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(widgets::toQColor(widgets::currentThemeLook().surfaceHigh));
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        QLabel::paintEvent(event);
    }
};

QLabel* comingSoonBadge(QWidget* parent) { return new ComingSoonBadge(parent); }

// A section: its title with the button that folds it, and its content, 4 apart above and below.
// `collapsed` is the panel's record of the sections folded away, kept across its rebuilds under
// `key` (the quality section's title carries its number, so it is no key).
QWidget* section(const QString& key, const QString& title, const std::vector<QWidget*>& rows,
                 std::set<QString>& collapsed, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QWidget(box);
    auto* line = new QHBoxLayout(head);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* label = sectionTitle(title, head);
    line->addWidget(label, 1);
    auto* fold = new QToolButton(head);
    fold->setObjectName(QStringLiteral("qualitySectionFold"));
    fold->setAutoRaise(true);
    fold->setCheckable(true);
    line->addWidget(fold);
    column->addWidget(head);
    auto* content = new QWidget(box);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 4, 0, 4);
    inner->setSpacing(4);
    // The rows arrive without a parent; from here on the content widget owns them and they go when
    // the section goes.
    for (QWidget* row : rows) {
        row->setParent(content);
        inner->addWidget(row);
    }
    column->addWidget(content);
    // Shared by the first display and by later toggles, so the content, the arrow and the
    // accessible name cannot drift apart. The lambda copies the title, because it outlives this
    // call.
    const auto show = [fold, content, title](bool open) {
        content->setVisible(open);
        fold->setIcon(
            widgets::lookIcon(open ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                              &shell::ThemeLook::textSecondary, 18));
        fold->setAccessibleName(open ? ImageImportQualityPanel::tr("Collapse %1").arg(title)
                                     : ImageImportQualityPanel::tr("Expand %1").arg(title));
        fold->setToolTip(fold->accessibleName());
    };
    const bool open = !collapsed.contains(key);
    // Set before the signal is connected, so restoring a section does not write to the record.
    // That is also why show() is called by hand below: a section restored as folded emits no
    // toggled signal at all, the button being unchecked already.
    fold->setChecked(open);
    show(open);
    // The record is captured by reference, so the set must outlive the box. It does for the panel,
    // which holds the set as a member and has the box as a child widget. The key is copied, as the
    // caller passes a temporary.
    QObject::connect(fold, &QToolButton::toggled, box, [show, key, &collapsed](bool on) {
        if (on) {
            collapsed.erase(key);
        } else {
            collapsed.insert(key);
        }
        show(on);
    });
    return box;
}

}  // namespace

// Reads false by itself, in which case ImagePublishingScreen::bind() goes on to look for stored
// sign-in tokens. Where it reads true, that lookup is skipped.
const state::Provider<bool> mossvaneAccountLinkedProvider{"mossvaneAccountLinkedProvider",
                                                          [](state::Ref&) { return false; }};

// ---- ImageImportQualityPanel

ImageImportQualityPanel::ImageImportQualityPanel(
    ImageUploadConfig settings, std::function<void(const ImageUploadConfig&)> onSave,
    QWidget* parent)
    : QWidget(parent), m_settings(settings), m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("imageImportQualityPanel"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    rebuild();
}

// The comparison matters because a rebuild replaces each control, along with its focus. Handing
// back a config the panel already shows therefore costs nothing and disturbs nobody.
void ImageImportQualityPanel::setSettings(const ImageUploadConfig& settings) {
    if (settings == m_settings) return;
    m_settings = settings;
    rebuild();
}

// Matches the text on display, so the label has to be passed as translated. Null when no row
// carries it, for instance a lossy format while the panel is in lossless mode.
QRadioButton* ImageImportQualityPanel::choice(const QString& label) const {
    for (QRadioButton* radio : findChildren<QRadioButton*>()) {
        if (radio->text() == label) return radio;
    }
    return nullptr;
}

QStringList ImageImportQualityPanel::sectionTitles() const {
    QStringList titles;
    for (QLabel* label : findChildren<QLabel*>(QStringLiteral("qualitySectionTitle"))) {
        titles << label->text();
    }
    return titles;
}

void ImageImportQualityPanel::rebuild() {
    widgets::clearLayoutLater(m_column);
    // The widgets behind these pointers are being cleared away. In lossless mode the slider and
    // its title are not built again, so both stay null until the mode changes.
    m_strip = nullptr;
    m_slider = nullptr;
    m_qualityTitle = nullptr;
    // Each handler below copies this snapshot and derives the next config from it. Whoever
    // receives a save therefore has to return the result through setSettings(), or the next edit
    // would start from the old values and undo the one before.
    const ImageUploadConfig c = m_settings;
    // A handler that runs once the panel is gone finds the pointer null and reports nothing.
    QPointer<ImageImportQualityPanel> self(this);
    // Reported after the current event: the handler may give the panel new settings.
    const ImageConfigChange save = [self](const ImageUploadConfig& next) {
        if (self && self->m_onSave) self->m_onSave(next);
    };
    // A radio row per choice, `badge` marks the ones not finished yet.
    const auto radios = [this](const std::vector<std::tuple<QString, bool, bool>>& rows,
                               std::function<void(int)> chosen) {
        std::vector<QWidget*> out;
        auto* group = new QButtonGroup(this);
        // Button ids follow the order of the rows, starting at 0, and the callers turn an id back
        // into a choice by that position. Reordering rows means reordering the matching mapping
        // too.
        int index = 0;
        for (const auto& [label, checked, badge] : rows) {
            auto* row = new QWidget();
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            QRadioButton* radio = widgets::lookRadioButton(label, row);
            radio->setChecked(checked);
            group->addButton(radio, index++);
            line->addWidget(radio);
            if (badge) line->addWidget(comingSoonBadge(row));
            line->addStretch(1);
            out.push_back(row);
        }
        // idClicked answers to a user's click and not to setChecked, so marking the current choice
        // while building the rows does not trigger a save.
        connect(group, &QButtonGroup::idClicked, this, chosen);
        return out;
    };

    using Mode = ImageQualityMode;
    m_column->addWidget(section(QStringLiteral("quality"), tr("Quality"),
                                radios({{tr("Lossless"), c.qualityMode == Mode::Lossless, false},
                                        {tr("Lossy"), c.qualityMode == Mode::Lossy, false}},
                                       [c, save](int id) {
                                           onQualityModeChanged(
                                               c, id == 0 ? Mode::Lossless : Mode::Lossy, save);
                                       }),
                                m_collapsed, this));
    // Exactly one of the two format groups exists at a time. They fold under separate keys, so
    // closing one does not close the other after a change of mode.
    if (c.qualityMode == Mode::Lossless) {
        using F = LosslessFormatChoice;
        // Must stay in the order of the rows below, since the button id is used as the index:
        // clicking the third row gives id 2 and so F::Avif.
        static const F kFormats[] = {F::AsIs, F::Webp, F::Avif};
        m_column->addWidget(
            section(QStringLiteral("losslessFormat"), tr("Lossless format"),
                    radios({{tr("Keep as-is"), c.losslessFormat == F::AsIs, false},
                            {tr("Re-encode to lossless WebP"), c.losslessFormat == F::Webp, true},
                            {tr("Re-encode to lossless AVIF"), c.losslessFormat == F::Avif, true}},
                           [c, save](int id) { onLosslessFormatChanged(c, kFormats[id], save); }),
                    m_collapsed, this));
    } else {
        using F = LossyFormatChoice;
        static const F kFormats[] = {F::Jpeg, F::Webp, F::Avif};
        m_column->addWidget(
            section(QStringLiteral("lossyFormat"), tr("Lossy format"),
                    radios({{tr("JPEG"), c.lossyFormat == F::Jpeg, false},
                            {tr("WebP"), c.lossyFormat == F::Webp, true},
                            {tr("AVIF"), c.lossyFormat == F::Avif, true}},
                           [c, save](int id) { onLossyFormatChanged(c, kFormats[id], save); }),
                    m_collapsed, this));
        auto* row = new QWidget();
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        m_slider = new QSlider(Qt::Horizontal, row);
        m_slider->setObjectName(QStringLiteral("lossyQualitySlider"));
        m_slider->setRange(1, 100);
        m_slider->setSingleStep(1);
        // A stored number outside the slider's range is shown at the nearer end, 0 as 1 and 250 as
        // 100. valueChanged is connected only further down, so placing the slider does not count
        // as an edit.
        m_slider->setValue(std::clamp(c.lossyQuality, 1, 100));
        m_slider->setAccessibleName(tr("Quality"));
        auto* value = new QLabel(QString::number(m_slider->value()), row);
        value->setMinimumWidth(28);
        line->addWidget(m_slider, 1);
        line->addWidget(value);
        // The number beside the slider is updated here directly, so it follows the handle without
        // waiting for a rebuild. Label and slider share one row and are deleted together, which
        // makes the raw capture valid for as long as the signal can fire.
        connect(m_slider, &QSlider::valueChanged, this, [c, save, value](int v) {
            value->setText(QString::number(v));
            onLossyQualityChanged(c, v, save);
        });
        QWidget* box = section(QStringLiteral("lossyQuality"),
                               tr("Quality (%1)").arg(c.lossyQuality), {row}, m_collapsed, this);
        // Searched within this box and not the whole panel, because the other sections' titles
        // bear the same object name.
        m_qualityTitle = box->findChild<QLabel*>(QStringLiteral("qualitySectionTitle"));
        m_column->addWidget(box);
    }
    // A re-encoded picture never keeps its metadata: the switch shows on and stays.
    auto* stripRow = new QWidget();
    auto* stripLine = new QHBoxLayout(stripRow);
    stripLine->setContentsMargins(0, 0, 0, 0);
    auto* stripLabel = new QLabel(tr("Strip metadata (EXIF, GPS, etc.)"), stripRow);
    stripLabel->setWordWrap(true);
    stripLine->addWidget(stripLabel, 1);
    m_strip = new widgets::SwitchToggle(stripRow);
    m_strip->setObjectName(QStringLiteral("stripMetadataSwitch"));
    m_strip->setAccessibleName(stripLabel->text());
    // Only the display is forced on. With stripMetadata false and a re-encoding format, the switch
    // shows on and greyed while the config keeps false, so the stored choice shows again once c no
    // longer re-encodes.
    m_strip->setChecked(c.stripMetadata || reEncodes(c));
    m_strip->setEnabled(!reEncodes(c));
    connect(m_strip, &widgets::SwitchToggle::clicked, this,
            [c, save](bool on) { onStripMetadataChanged(c, on, save); });
    stripLine->addWidget(m_strip);
    m_column->addWidget(
        section(QStringLiteral("metadata"), tr("Metadata"), {stripRow}, m_collapsed, this));
}

// ---- ImageImportDefaultsScreen

ImageImportDefaultsScreen::ImageImportDefaultsScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageImportDefaultsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The form's fields in grey while the stored settings are read.
    m_placeholder = new widgets::SkeletonForm(false, 72, 3, 0);
    m_spinner = new widgets::SmallSpinner(18);
    m_spinner->setObjectName(QStringLiteral("savingSpinner"));
    m_spinner->hide();
    m_page = new widgets::SettingsPage(tr("IMAGE IMPORT DEFAULTS"), {m_spinner, m_placeholder},
                                       false, this);
    layout->addWidget(m_page);
}

void ImageImportDefaultsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container == nullptr) {
        if (state::Container* c = tambrel::ui::containerOf(this)) bind(*c);
    }
}

// Runs once. The container is remembered before the preference store is checked, so a container
// without one is not asked again on the next show.
void ImageImportDefaultsScreen::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    PreferenceStore* prefs = container.read(preferenceStoreProvider);
    if (prefs == nullptr) return;  // stays on its placeholder
    const ImageUploadConfig loaded = ImageUploadConfigStore(*prefs).load();
    // A save that began meanwhile wins over what was read.
    if (std::holds_alternative<Loading>(m_state)) showLoaded(loaded);
}

// Called with the first config read. It creates the panel once and afterwards only feeds it, so
// the set of folded sections, which lives in the panel, survives.
void ImageImportDefaultsScreen::showLoaded(const ImageUploadConfig& config) {
    m_state = Loaded{config};
    m_placeholder->hide();
    if (m_panel == nullptr) {
        QPointer<ImageImportDefaultsScreen> self(this);
        m_panel = new ImageImportQualityPanel(config, [self](const ImageUploadConfig& next) {
            if (self) self->save(next);
        });
        m_page->column()->layout()->addWidget(m_panel);
    } else {
        m_panel->setSettings(config);
    }
}

// Moves the screen to Saving, starts the write and returns at once. Each call takes a new
// generation number, by which a finished write can tell whether it is still the latest.
void ImageImportDefaultsScreen::save(const ImageUploadConfig& config) {
    if (m_container == nullptr) return;
    PreferenceStore* prefs = m_container->read(preferenceStoreProvider);
    if (prefs == nullptr) return;
    const uint64_t generation = ++m_saves;
    m_state = Saving{config, generation};
    m_spinner->show();
    // Shown at once, after the control's own signal has returned.
    QPointer<ImageImportDefaultsScreen> self(this);
    // Queued because save() is reached from inside a signal of one of the panel's controls, and
    // setSettings() clears those controls away. Doing it directly would pull the sender out from
    // under its own signal. Two quick saves queue two updates in order, so the later config is the
    // one left on show.
    QMetaObject::invokeMethod(
        this,
        [self, config] {
            if (self && self->m_panel) self->m_panel->setSettings(config);
        },
        Qt::QueuedConnection);
    // The lambda captures nothing and takes its state as parameters, which are copied into the
    // coroutine's frame. Captures would live in the lambda object, which is gone when save()
    // returns, while the coroutine may still be waiting. The store is a raw pointer and has to
    // outlive the task.
    auto run = [](QPointer<ImageImportDefaultsScreen> screen, PreferenceStore* store,
                  ImageUploadConfig next, uint64_t g) -> QCoro::Task<void> {
        ImageUploadConfigStore configs(*store);
        auto saving = configs.save(next);
        const bool wrote = co_await std::move(saving);
        // The user may have left during the write. The write itself is complete by now; only the
        // report is dropped.
        if (!screen) co_return;
        // A failed write does not roll anything back: the panel keeps showing the new settings and
        // the state still moves on to Loaded below.
        if (!wrote) {
            widgets::showFailureSnackBar(
                screen, tr("Couldn't save the image import defaults — they apply until you "
                           "restart."));
        }
        const auto* current = std::get_if<Saving>(&screen->m_state);
        // With two saves under way the state holds generation 2. When the first write finishes
        // with g = 1 it stops here, leaving the spinner to the second, which finds its own number
        // and hides it.
        if (current == nullptr || current->generation != g) co_return;
        screen->m_state = Loaded{next};
        screen->m_spinner->hide();
    };
    startDetached(run(self, prefs, config, generation), "images", "save import defaults");
}

// ---- ImagePublishingScreen

ImagePublishingScreen::ImagePublishingScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imagePublishingScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The form's fields in grey while the stored settings are read.
    m_placeholder = new widgets::SkeletonForm(false, 72, 3, 0);
    // Stays hidden until bind() has filled it in, so nobody can edit or save a form that still
    // holds its initial values.
    m_body = new QWidget();
    m_body->hide();
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Status.
    auto* status = new QWidget(m_body);
    status->setObjectName(QStringLiteral("publishingStatus"));
    auto* statusLine = new QHBoxLayout(status);
    m_statusIcon = new QLabel(status);
    m_statusIcon->setObjectName(QStringLiteral("publishingStatusIcon"));
    m_status = new QLabel(status);
    m_status->setObjectName(QStringLiteral("publishingStatusLine"));
    m_status->setWordWrap(true);
    statusLine->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusLine->addWidget(m_status, 1);
    column->addWidget(new widgets::SettingsCard({status}));

    // When a picture is added.
    auto* publishRow = new QWidget(m_body);
    auto* publishLine = new QHBoxLayout(publishRow);
    publishLine->setContentsMargins(0, 0, 0, 0);
    auto* publishTexts = new QVBoxLayout();
    auto* publishTitle = new QLabel(tr("Publish a public thumbnail"), publishRow);
    m_publishSubtitle = faint({}, publishRow);
    publishTexts->addWidget(publishTitle);
    publishTexts->addWidget(m_publishSubtitle);
    publishLine->addLayout(publishTexts, 1);
    m_publish = new widgets::SwitchToggle(publishRow);
    m_publish->setObjectName(QStringLiteral("publishPublicSwitch"));
    m_publish->setAccessibleName(publishTitle->text());
    publishLine->addWidget(m_publish);
    column->addWidget(sectionTitle(tr("When you add a picture"), m_body));
    column->addWidget(new widgets::SettingsCard({publishRow}));
    QPointer<ImagePublishingScreen> self(this);
    // Unlike the target fields below, this switch is written as soon as it is clicked and has no
    // part in the Save button. m_config already holds the loaded settings by then, because the
    // body is hidden before that, so the write carries the other stored values along unchanged.
    connect(m_publish, &widgets::SwitchToggle::clicked, this, [this, self](bool on) {
        m_config.publishPublic = on;
        refresh();
        PreferenceStore* prefs = m_container ? m_container->read(preferenceStoreProvider) : nullptr;
        if (prefs == nullptr) return;
        auto run = [](QPointer<ImagePublishingScreen> screen, PreferenceStore* store,
                      ImageUploadConfig next) -> QCoro::Task<void> {
            ImageUploadConfigStore configs(*store);
            auto saving = configs.save(next);
            const bool wrote = co_await std::move(saving);
            // The switch keeps its new position after a failed write; the snack bar is what tells
            // the user that it was not stored.
            if (!wrote && screen) {
                widgets::showFailureSnackBar(screen, widgets::settingNotSavedSentence());
            }
        };
        startDetached(run(self, prefs, m_config), "images", "save publishing");
    });

    // Where the public copy goes.
    column->addWidget(sectionTitle(tr("Where the public copy goes"), m_body));
    auto* targets = new QWidget(m_body);
    auto* targetColumn = new QVBoxLayout(targets);
    targetColumn->setContentsMargins(0, 0, 0, 0);
    m_mossvane = widgets::lookRadioButton(tr("Mossvane"), targets);
    m_mossvane->setObjectName(QStringLiteral("mossvaneChoice"));
    m_own = widgets::lookRadioButton(tr("Your own CDN"), targets);
    m_own->setObjectName(QStringLiteral("ownCdnChoice"));
    targetColumn->addWidget(m_mossvane);
    targetColumn->addWidget(faint(tr("Nothing to set up. Uses the account you already linked, and "
                                     "the same storage a picture set from Discord uses."),
                                  targets));
    targetColumn->addWidget(m_own);
    targetColumn->addWidget(faint(tr("A broker you run yourself. Set it up below."), targets));
    auto* group = new QButtonGroup(this);
    group->addButton(m_mossvane);
    group->addButton(m_own);
    // Picking a target changes only m_store. It takes effect on disk when the user presses Save,
    // and until then refresh() counts it as an unsaved change.
    connect(m_mossvane, &QRadioButton::clicked, this, [this] {
        m_store = ImageStore::MossVane;
        refresh();
    });
    connect(m_own, &QRadioButton::clicked, this, [this] {
        m_store = ImageStore::TambrelBroker;
        refresh();
    });
    column->addWidget(new widgets::SettingsCard({targets}));

    // The own broker.
    m_ownFields = new QWidget(m_body);
    auto* fields = new QVBoxLayout(m_ownFields);
    fields->setContentsMargins(0, 0, 0, 0);
    // Makes a labelled line edit in the broker's group. textChanged fires for setText() as well as
    // for typing, so filling the form from storage also passes through refresh().
    const auto field = [this, fields](const QString& label, const QString& hint, const char* name) {
        auto* title = new QLabel(label, m_ownFields);
        fields->addWidget(title);
        auto* edit = new QLineEdit(m_ownFields);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(hint);
        edit->setAccessibleName(label);
        edit->setMinimumHeight(32);
        fields->addWidget(edit);
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
        return edit;
    };
    m_endpoint = field(tr("Broker endpoint"), tr("e.g. https://images.example.com/api"),
                       "brokerEndpointField");
    auto* tokenRow = new QWidget(m_ownFields);
    auto* tokenLine = new QHBoxLayout(tokenRow);
    tokenLine->setContentsMargins(0, 0, 0, 0);
    fields->addWidget(new QLabel(tr("Auth token"), m_ownFields));
    m_token = new QLineEdit(tokenRow);
    m_token->setObjectName(QStringLiteral("authTokenField"));
    m_token->setAccessibleName(tr("Auth token"));
    m_token->setMinimumHeight(32);
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    tokenLine->addWidget(m_token, 1);
    m_tokenToggle = new QToolButton(tokenRow);
    m_tokenToggle->setObjectName(QStringLiteral("tokenVisibility"));
    widgets::setButtonRole(m_tokenToggle, widgets::ButtonRole::Icon);
    tokenLine->addWidget(m_tokenToggle);
    fields->addWidget(tokenRow);
    fields->addWidget(faint(tr("Stays on this device only."), m_ownFields));
    connect(m_token, &QLineEdit::textChanged, this, [this] { refresh(); });
    // The echo mode is the only record of whether the token is hidden; refresh() reads it to
    // choose the icon and tooltip. The input hints are switched with it so that the two always
    // agree.
    connect(m_tokenToggle, &QToolButton::clicked, this, [this] {
        const bool hidden = m_token->echoMode() == QLineEdit::Password;
        m_token->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        m_token->setInputMethodHints(hidden ? Qt::ImhNone
                                            : Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        refresh();
    });
    m_cdn = field(tr("CDN public base (optional)"),
                  tr("e.g. https://cdn.example.com/, used if the broker omits publicUrl. "
                     "PluralKit caps the full URL at 256 chars."),
                  "cdnBaseField");
    column->addWidget(m_ownFields);

    // Save and Forget.
    auto* buttons = new QWidget(m_body);
    auto* buttonLine = new QHBoxLayout(buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    m_save = new QPushButton(buttons);
    m_save->setObjectName(QStringLiteral("savePublishingButton"));
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    m_forget = new QPushButton(tr("Forget"), buttons);
    m_forget->setObjectName(QStringLiteral("forgetPublishingButton"));
    m_forget->setIcon(
        widgets::lookIcon(widgets::IconKind::Delete, &shell::ThemeLook::textPrimary, 16));
    widgets::setButtonRole(m_forget, widgets::ButtonRole::Outlined);
    buttonLine->addWidget(m_save);
    buttonLine->addWidget(m_forget);
    buttonLine->addStretch(1);
    column->addWidget(buttons);
    m_error = new QLabel(m_body);
    m_error->setObjectName(QStringLiteral("publishingError"));
    m_error->setWordWrap(true);
    widgets::setTextRole(m_error, widgets::TextColorRole::Danger);
    m_error->hide();
    column->addWidget(m_error);
    connect(m_save, &QPushButton::clicked, this, [this] { saveTarget(); });
    connect(m_forget, &QPushButton::clicked, this, [this] { forget(); });

    m_page =
        new widgets::SettingsPage(tr("Image publishing"), {m_placeholder, m_body}, false, this);
    layout->addWidget(m_page);
}

void ImagePublishingScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container == nullptr) {
        if (state::Container* c = tambrel::ui::containerOf(this)) bind(*c);
    }
}

// Runs once and fills the form in steps: find out whether a Mossvane account is linked, read the
// target, read the config, then show the body. The reads that may wait sit in a detached task, so
// the placeholder stays up meanwhile.
void ImagePublishingScreen::bind(state::Container& container) {
    if (m_container != nullptr) return;
    m_container = &container;
    PreferenceStore* prefs = container.read(preferenceStoreProvider);
    if (prefs == nullptr) return;
    SecureStorage* secure = container.read(uploadSecureStorageProvider);
    m_mossvaneLinked = container.read(mossvaneAccountLinkedProvider);
    QPointer<ImagePublishingScreen> self(this);
    auto run = [](QPointer<ImagePublishingScreen> screen, PreferenceStore* store,
                  SecureStorage* tokens, bool linked,
                  std::shared_ptr<SecureMossvaneTokens> mossvane) -> QCoro::Task<void> {
        UploadEndpointConfig target;
        std::optional<QString> failure;
        if (!linked && mossvane) {
            // Linked when the Mossvane sign-in left its tokens in secure storage, for the host
            // the uploads go to now.
            try {
                auto asking = mossvane->hasTokens(effectiveMossvaneBaseUrl(*store));
                linked = co_await std::move(asking);
            } catch (const std::exception&) {
                // Not being able to ask counts as not linked, and loading goes on, so the own
                // broker can still be set up.
                linked = false;
            }
            // Every wait is followed by such a check before the screen is used, since it may have
            // been closed in between.
            if (!screen) co_return;
            screen->m_mossvaneLinked = linked;
        }
        try {
            UploadEndpointConfigStore targets(*store, tokens, linked);
            auto loading = targets.load();
            target = co_await std::move(loading);
        } catch (const std::exception&) {
            // The token store out of reach: the rest of the screen still works, and says why
            // the own broker cannot be read.
            failure = QString::fromStdString(shownReason(std::current_exception()));
        }
        // Read after the waits and not before them, so it reflects what the store holds at the
        // moment the form is shown.
        const ImageUploadConfig config = ImageUploadConfigStore(*store).load();
        if (!screen) co_return;
        if (failure) {
            screen->m_error->setText(*failure);
            screen->m_error->show();
        }
        screen->m_config = config;
        screen->m_config.syncEncrypted = true;
        // Each setText() that changes a field runs refresh() while m_store and m_saved are still
        // the old ones. Those passes may briefly show the wrong state, and the refresh() at the
        // end, after both are set, puts it right.
        screen->m_endpoint->setText(QString::fromStdString(target.endpoint));
        screen->m_token->setText(QString::fromStdString(target.authToken));
        screen->m_cdn->setText(QString::fromStdString(target.cdnBase));
        // A stored endpoint or token means the user chose a target, and that choice stands. With
        // both empty the link decides: a linked account preselects Mossvane, no account preselects
        // the own broker. A CDN base alone does not count as a choice.
        screen->m_store = !target.endpoint.empty() || !target.authToken.empty() ? target.store
                          : linked ? ImageStore::MossVane
                                   : ImageStore::TambrelBroker;
        screen->m_saved = target;
        // From here on saveTarget() accepts a save; before this it returns without doing anything.
        screen->m_loading = false;
        screen->m_placeholder->hide();
        screen->m_body->show();
        screen->refresh();
    };
    startDetached(
        run(self, prefs, secure, m_mossvaneLinked, container.read(mossvaneTokensProvider)),
        "images", "load publishing");
}

// Reads the target as the form shows it now. Texts are trimmed, so " abc " equals a stored "abc"
// and a stray space neither enables Save nor reaches the store.
UploadEndpointConfig ImagePublishingScreen::formTarget() const {
    UploadEndpointConfig target;
    target.endpoint = m_endpoint->text().trimmed().toStdString();
    target.authToken = m_token->text().trimmed().toStdString();
    target.cdnBase = m_cdn->text().trimmed().toStdString();
    target.store = m_store;
    target.mossvaneLinked = m_mossvaneLinked;
    return target;
}

// Derives the status, texts and button states from m_config, m_store, m_saved and the fields, and
// stores nothing, so it may be called at any time and any number of times. It also runs on
// textChanged, so it must not write to the line edits itself or it would call itself again.
void ImagePublishingScreen::refresh() {
    const UploadEndpointConfig target = formTarget();
    const bool own = m_store == ImageStore::TambrelBroker;
    const bool ready = target.isConfigured();
    m_statusIcon->setPixmap(
        widgets::iconPixmap(ready ? widgets::IconKind::CloudDone : widgets::IconKind::CloudOff,
                            widgets::toQColor(ready ? widgets::currentThemeLook().accent
                                                    : widgets::currentThemeLook().textSecondary),
                            20, devicePixelRatioF()));
    // Four cases from two questions. With the own broker chosen and no complete target the line
    // asks for endpoint and token; with Mossvane chosen and not ready it asks for a linked
    // account.
    m_status->setText(
        own ? (ready ? tr("New pictures will be published to your own CDN.")
                     : tr("Set the broker endpoint and your auth token to publish pictures."))
            : (ready ? tr("New pictures will be published through your Mossvane account — the "
                          "same place a picture set from Discord goes.")
                     : tr("Link a Mossvane account to publish pictures this way.")));
    m_publish->setChecked(m_config.publishPublic);
    m_publishSubtitle->setText(
        m_config.publishPublic
            ? tr("A smaller copy is uploaded where anything can fetch it by link. This is what "
                 "Discord and PluralKit need to show an avatar. The full-size picture stays "
                 "encrypted.")
            : tr("Off. Discord and PluralKit will not be able to show pictures added on this "
                 "device."));
    m_mossvane->setChecked(!own);
    m_own->setChecked(own);
    m_ownFields->setVisible(own);
    const bool hidden = m_token->echoMode() == QLineEdit::Password;
    m_tokenToggle->setToolTip(hidden ? tr("Show token") : tr("Hide token"));
    m_tokenToggle->setAccessibleName(m_tokenToggle->toolTip());
    // In the text's ink, and in the look's faint ink while the toggle cannot be used (the
    // toolkit's own fading of a picture leaves it barely visible).
    m_tokenToggle->setIcon(
        widgets::lookIcon(hidden ? widgets::IconKind::VisibilityOff : widgets::IconKind::Visibility,
                          &shell::ThemeLook::textPrimary, &shell::ThemeLook::textTertiary, 20));
    m_tokenToggle->setIconSize(QSize(20, 20));
    // Compared with what was last loaded or saved, so typing a change and then taking it back
    // disables Save again. The link state is left out, as it is not something the user edits here.
    const bool changed = target.endpoint != m_saved.endpoint ||
                         target.authToken != m_saved.authToken ||
                         target.cdnBase != m_saved.cdnBase || target.store != m_saved.store;
    m_save->setText(changed ? tr("Save") : tr("Saved"));
    m_save->setIcon(widgets::icon(widgets::IconKind::Save,
                                  widgets::toQColor(widgets::currentThemeLook().textPrimary), 16));
    m_save->setEnabled(changed);
}

// Writes the form as it stood at the click. The m_loading check keeps the empty fields of a form
// not yet loaded from replacing the stored target.
void ImagePublishingScreen::saveTarget() {
    if (m_container == nullptr || m_loading) return;
    PreferenceStore* prefs = m_container->read(preferenceStoreProvider);
    SecureStorage* secure = m_container->read(uploadSecureStorageProvider);
    if (prefs == nullptr) return;
    // A message from an earlier attempt goes first, so one on show after this belongs to the
    // current attempt.
    m_error->hide();
    QPointer<ImagePublishingScreen> self(this);
    auto run = [](QPointer<ImagePublishingScreen> screen, PreferenceStore* store,
                  SecureStorage* tokens, UploadEndpointConfig target) -> QCoro::Task<void> {
        try {
            UploadEndpointConfigStore targets(*store, tokens);
            auto saving = targets.save(target);
            co_await std::move(saving);
        } catch (const std::exception&) {
            // Saved keeps its old value, so "Save" stays offered; the reason is shown.
            if (screen) {
                screen->m_error->setText(
                    QString::fromStdString(shownReason(std::current_exception())));
                screen->m_error->show();
            }
            co_return;
        }
        if (!screen) co_return;
        // Takes the target that was written and not the current fields. If the user saved "a" and
        // typed "ab" during the write, refresh() finds a difference and offers Save again.
        screen->m_saved = target;
        screen->refresh();
    };
    startDetached(run(self, prefs, secure, formTarget()), "images", "save publishing target");
}

// Asks first, then overwrites the stored target with a blank one. The dialog deletes itself on
// closing and is a child of the screen, so it goes with the screen as well.
void ImagePublishingScreen::forget() {
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("forgetPublishingDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Forget these settings?"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("Forget these settings?"), dialog);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* text = new QLabel(tr("New pictures will publish through your Mossvane account when one "
                               "is linked. Pictures already published stay where they are, and "
                               "keep working."),
                            dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* confirm = new QPushButton(tr("Forget"), dialog);
    confirm->setObjectName(QStringLiteral("forgetButton"));
    widgets::setButtonRole(confirm, widgets::ButtonRole::Danger);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QPointer<ImagePublishingScreen> self(this);
    connect(confirm, &QPushButton::clicked, dialog.data(), [self, raw = dialog.data()] {
        // Closing the dialog makes it due for deletion, so what follows works through self and
        // does not touch the dialog again.
        raw->accept();
        if (!self || self->m_container == nullptr) return;
        PreferenceStore* prefs = self->m_container->read(preferenceStoreProvider);
        SecureStorage* secure = self->m_container->read(uploadSecureStorageProvider);
        if (prefs == nullptr) return;
        auto run = [](QPointer<ImagePublishingScreen> screen, PreferenceStore* store,
                      SecureStorage* tokens) -> QCoro::Task<void> {
            // A default-constructed config stands for "nothing set up". It lives in the
            // coroutine's frame because it is needed both during the write and after it, when it
            // becomes m_saved.
            const UploadEndpointConfig blank;
            try {
                UploadEndpointConfigStore targets(*store, tokens);
                auto saving = targets.save(blank);
                co_await std::move(saving);
            } catch (const std::exception&) {
                if (screen) {
                    screen->m_error->setText(
                        QString::fromStdString(shownReason(std::current_exception())));
                    screen->m_error->show();
                }
                co_return;
            }
            if (!screen) co_return;
            // Cleared only after the blank target was written. On a failure the return above
            // leaves the fields as they were, so the form goes on showing what was not forgotten.
            for (QLineEdit* f : {screen->m_endpoint, screen->m_token, screen->m_cdn}) f->clear();
            screen->m_store = ImageStore::TambrelBroker;
            screen->m_saved = blank;
            screen->refresh();
        };
        startDetached(run(self, prefs, secure), "images", "forget publishing target");
    });
    // open() returns at once and blocks input to the parent window only, so everything after the
    // answer has to happen in the button handlers.
    dialog->open();
}

// The functions build a new, parentless widget on each request. The two forms find their container
// by themselves when shown, so nothing from the request has to be passed in.
void addImageSettingsScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/image-defaults", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new ImageImportDefaultsScreen();
    });
    screens.add("/settings/image-publishing", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new ImagePublishingScreen();
    });
    screens.add("/settings/media-library", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new widgets::MediaLibraryPage(new MediaLibraryView());
    });
}

}  // namespace tambrel::images::ui
