#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "devmode/synth/seed_code.h"
#include "devmode/synth/synth_engine.h"
#include "devmode/synth/synth_options.h"

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class LogNumberField;
}

namespace tambrel::devmode::ui {

class ForgeProgressView;

// Everything the forge page's controls set for one run; a new visit starts from these defaults.
struct ForgeSettings {
    static constexpr std::array<int, 8> kFrontCaps = {0, 50, 100, 250, 500, 1000, 2000, 5000};

    int memberCount = 50000;
    int tagDepth = 7;
    synth::SeedColour seed = synth::SeedColour::fromRgb(0xCDA84C);
    double archivedShare = 0.35;
    double displayNameShare = 0.45;
    synth::DescLength descLength = synth::DescLength::Mixed;
    synth::MarkdownIntensity markdownIntensity = synth::MarkdownIntensity::KitchenSink;
    synth::PronounVariety pronounVariety = synth::PronounVariety::Mixed;
    double emptyPronounShare = 0.1;
    synth::AvatarMode avatarMode = synth::AvatarMode::Mix;
    double emptyColorShare = 0.05;
    double tagsPerMemberLow = 1;
    double tagsPerMemberHigh = 6;
    double customFieldFillRate = 0.55;
    synth::PkMix pkMix = synth::PkMix::None;
    double pkPresence = 0.7;
    int frontCapIndex = 6;
    double coFrontRate = 0.3;
    double customStatusShare = 0.25;
    int journalCount = 5000;
    synth::JournalLength journalLength = synth::JournalLength::Mixed;
    bool coverageEnforcement = true;
    bool archetypeSlots = true;
    synth::GenerationTheme theme = synth::GenerationTheme::GensokyoForge;
    synth::FuzzSpeed speed = synth::FuzzSpeed::Fast;

    // The run's options: the seed is the colour's RGB value, the tag range rounded.
    [[nodiscard]] synth::SynthesiserOptions options() const;
};

// The outcome of applying a seed code to the settings: the error, or the summary line.
struct SeedCodeOutcome {
    std::optional<QString> error;
    std::optional<QString> summary;
};
// Applies a pasted code: blank gives "Paste a code first.", undecodable "Could not decode that
// code." (the settings untouched either way); otherwise the count (clamped to 10..500000, kept
// for the all-ones count), the seed colour and the theme change, and the summary names them.
SeedCodeOutcome applySeedCode(const QString& text, ForgeSettings& settings);

// The label of a generated system's kind and of a theme, as the page shows them.
[[nodiscard]] QString kindLabel(graph::SystemKind kind);
[[nodiscard]] QString themeLabel(synth::GenerationTheme theme);
// The credits at the top of the forge: a head line that is always shown and a body, kept open
// by default, that a tap anywhere on the card folds away or brings back (a cross-fade of
// 180 ms, none under reduced motion); the arrow points up while it is open.
class CreditsCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 180;
    explicit CreditsCard(QWidget* parent = nullptr);
    [[nodiscard]] bool expanded() const;
    [[nodiscard]] QLabel* body() const { return m_body; }
    [[nodiscard]] QLabel* arrow() const { return m_arrow; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyExpanded(bool expanded);

    QLabel* m_body;
    QLabel* m_arrow;
    QGraphicsOpacityEffect* m_fade;
    QVariantAnimation* m_fading;
};

// One line on a run's coverage: dimensions fully covered of those listed, tag depths reached,
// patch and archetype notes.
[[nodiscard]] QString coverageLine(const synth::SynthCoverage& coverage);

// The synthesiser's page ("/wizmode/fuzz"): every option of one run, a seed code to restore
// settings from, the pacing, and SYNTH. While a run lasts the page shows the progress view;
// when it ends the generated system is registered as a new read-only system and made active,
// the collection updated, and the window goes home with a snack bar naming the new system. A
// failed run stays on the page and says what failed.
//
// Reads the container of its window when first shown. UI thread only.
class ForgePage : public QWidget {
    Q_OBJECT
public:
    explicit ForgePage(QWidget* parent = nullptr);
    ~ForgePage() override;

    [[nodiscard]] const ForgeSettings& settings() const { return m_settings; }
    [[nodiscard]] bool running() const { return m_run != nullptr; }
    [[nodiscard]] ForgeProgressView* progressView() const { return m_progress; }
    [[nodiscard]] QPushButton* synthButton() const { return m_synth; }
    [[nodiscard]] QLineEdit* codeBox() const { return m_codeBox; }
    [[nodiscard]] QPushButton* applyButton() const { return m_apply; }
    [[nodiscard]] QLabel* codeError() const { return m_codeError; }
    [[nodiscard]] QLabel* codeSummary() const { return m_codeSummary; }
    [[nodiscard]] widgets::LogNumberField* countField() const { return m_count; }
    [[nodiscard]] widgets::LogNumberField* entryCapField() const { return m_entryCap; }
    [[nodiscard]] QWidget* lastRunCard() const { return m_lastRun; }
    [[nodiscard]] QWidget* postProcessing() const { return m_postProcessing; }
    [[nodiscard]] CreditsCard* creditsCard() const { return m_credits; }
    // The chip of a theme, null for one not offered.
    [[nodiscard]] QAbstractButton* themeChip(synth::GenerationTheme theme) const;

    // Changes the settings as a control would and shows them.
    void changeSettings(const std::function<void(ForgeSettings&)>& change);

    // The run behind SYNTH.
    void startRun();

    struct RunState;

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend struct ForgeRunner;
    void bind(state::Container& container);
    // The top of the form (up to the text options) and, a turn later, the rest below it.
    enum class FormPart { Top, Lower };
    void buildForm(FormPart part);
    void refresh();
    void applyCode();
    void pickSeed();
    void onProgress(const std::shared_ptr<RunState>& run, const synth::SynthProgress& event);
    void showProgress();
    void finishRun(const std::shared_ptr<RunState>& run);

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    ForgeSettings m_settings;
    std::shared_ptr<RunState> m_run;
    std::optional<synth::SynthCoverage> m_lastCoverage;
    bool m_orchardUnlocked = false;
    bool m_orchardAvailable = false;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_form = nullptr;
    QVBoxLayout* m_rows = nullptr;  // the form's column of cards
    ForgeProgressView* m_progress = nullptr;
    QLineEdit* m_codeBox = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_codeError = nullptr;
    QLabel* m_codeSummary = nullptr;
    widgets::LogNumberField* m_count = nullptr;
    widgets::LogNumberField* m_entryCap = nullptr;
    QWidget* m_lastRun = nullptr;
    QLabel* m_lastRunText = nullptr;
    QWidget* m_postProcessing = nullptr;
    CreditsCard* m_credits = nullptr;
    QWidget* m_tags = nullptr;
    QWidget* m_pk = nullptr;
    QWidget* m_archetypeRow = nullptr;
    QPushButton* m_synth = nullptr;
    QToolButton* m_swatch = nullptr;
    QLabel* m_seedHex = nullptr;
    QLabel* m_seedDecimal = nullptr;
    std::array<QAbstractButton*, 3> m_themeChips{};
    QLabel* m_themeHeader = nullptr;
    // Re-reads the settings into the controls.
    std::vector<std::function<void()>> m_refreshers;
};

}  // namespace tambrel::devmode::ui
