/*
 * Checks the number field and the text prompt by driving their real child widgets from code and
 * reading back what they show and report. The scale's arithmetic is tested through static
 * functions. The other tests build a field or dialog, set text, move the slider or press buttons,
 * then compare the reported values, the answer or the colours. Qt needs a QApplication before any
 * widget is made, so one must exist when these run.
 */
#include "widgets/log_number_field.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <utility>

#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/text_prompt_dialog.h"

namespace tambrel::widgets {
namespace {

TEST(LogNumberField, PositionsAndValuesAtTheEnds) {
    struct Case {
        int64_t minimum, maximum, value;
        double position;
    };
    // A minimum of 0 is treated as 1 on the scale, so 1 in 0..100000 already sits at 0. In
    // 1..10000, the value 100 gives ln(100) / ln(10000) = 0.5.
    const Case positions[] = {
        {10, 500000, 10, 0.0}, {10, 500000, 500000, 1.0}, {10, 500000, 5, 0.0},
        {0, 100000, 1, 0.0},   {0, 100000, 100000, 1.0},  {5, 5, 5, 0.0},
        {1, 10000, 100, 0.5},
    };
    for (const Case& c : positions) {
        SCOPED_TRACE(std::to_string(c.minimum) + ".." + std::to_string(c.maximum) + " @ " +
                     std::to_string(c.value));
        EXPECT_NEAR(LogNumberField::positionOf(c.value, c.minimum, c.maximum), c.position, 1e-9);
    }
    struct Step {
        int64_t minimum, maximum;
        double position;
        int64_t value;
    };
    // Positions outside 0 to 1 end at the range's limits: -3 gives 10 and 7 gives 500000. With a
    // minimum of 0, 0.0009 falls under the cut-off and gives 0, while 0.001 gives exp(0.001 *
    // ln(100000)), about 1.01, rounded to 1.
    const Step steps[] = {
        {10, 500000, 0.0, 10},    {10, 500000, 1.0, 500000}, {10, 500000, -3, 10},
        {10, 500000, 7, 500000},  {0, 100000, 0.0009, 0},    {0, 100000, 0.001, 1},
        {0, 100000, 1.0, 100000}, {1, 10000, 0.5, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.minimum) + ".." + std::to_string(s.maximum) + " at " +
                     std::to_string(s.position));
        EXPECT_EQ(LogNumberField::valueAt(s.position, s.minimum, s.maximum), s.value);
    }
}

TEST(LogNumberField, TypedTextIsClampedOrRestored) {
    std::vector<int64_t> changes;
    LogNumberField field({QStringLiteral("Count"), 10, 500000, 24000, QStringLiteral("slow")},
                         50000, [&](int64_t v) { changes.push_back(v); });
    struct Case {
        const char* typed;
        const char* shown;
        std::optional<int64_t> change;
    };
    // The rows share one field, so their order matters. The refused "abc" brings back the starting
    // 50000; 900000 is cut to 500000 and reported; typing 500000 again then changes nothing and
    // reports nothing; 3 is raised to 10.
    const Case cases[] = {
        {"abc", "50000", std::nullopt},
        {"  900000  ", "500000", 500000},
        {"500000", "500000", std::nullopt},
        {"3", "10", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        changes.clear();
        field.box()->setText(QString::fromLatin1(c.typed));
        // Setting the text from code does not emit editingFinished, so the test emits it to stand
        // for Enter or leaving the box.
        emit field.box()->editingFinished();
        EXPECT_EQ(field.box()->text(), QLatin1String(c.shown));
        if (c.change) {
            EXPECT_EQ(changes, std::vector<int64_t>{*c.change});
        } else {
            EXPECT_TRUE(changes.empty());
        }
    }
}

TEST(LogNumberField, WarnsOnlyAboveTheThreshold) {
    LogNumberField field({QStringLiteral("Count"), 10, 500000, 24000, QStringLiteral("slow")},
                         24000, {});
    // A child of a hidden widget is never visible, so without this the warning row would read as
    // hidden whatever the value.
    field.show();
    // The threshold itself, 24000, does not warn; 24001 is the first value that does.
    EXPECT_FALSE(field.flagged());
    EXPECT_FALSE(field.warningRow()->isVisible());
    field.setValue(24001);
    EXPECT_TRUE(field.flagged());
    EXPECT_TRUE(field.warningRow()->isVisible());
    // The warning leads with the warning triangle in the warning colour, its text in italics.
    const auto labels = field.warningRow()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->pixmap().toImage(),
              iconPixmap(IconKind::Warning, toQColor(currentThemeLook().warning), 16,
                         labels[0]->devicePixelRatioF())
                  .toImage());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("slow"));
    EXPECT_TRUE(labels[1]->font().italic());
    // The second field has no threshold, so its slider keeps the accent colour to compare against.
    EXPECT_NE(field.slider()->palette().color(QPalette::Highlight),
              LogNumberField({QStringLiteral("Cap"), 0, 10, std::nullopt, {}}, 1, {})
                  .slider()
                  ->palette()
                  .color(QPalette::Highlight));
}

// Under a styled parent the field is restyled while it is being built, before its slider is
// made: it comes out whole and follows the look as any other.
TEST(LogNumberField, BuiltUnderAStyledParentComesOutWhole) {
    QWidget parent;
    // Set before the field exists, and it matches because the field is itself a QFrame.
    parent.setStyleSheet(QStringLiteral("QFrame { background: #202020; color: #f0f0f0; }"));
    parent.show();
    auto* field = new LogNumberField(
        {QStringLiteral("Count"), 10, 500000, 24000, QStringLiteral("slow")}, 24001, {}, &parent);
    // A child added to a parent that is already visible stays hidden until it is shown.
    field->show();
    EXPECT_TRUE(field->flagged());
    EXPECT_EQ(field->slider()->palette().color(QPalette::Highlight),
              toQColor(currentThemeLook().warning));
}

TEST(LogNumberField, MovingTheSliderReportsTheValue) {
    std::vector<int64_t> changes;
    LogNumberField field({QStringLiteral("Entry cap"), 0, 100000, std::nullopt, {}}, 5000,
                         [&](int64_t v) { changes.push_back(v); });
    // The value 5000 starts at about 0.74 of the scale, so this move and the next both change the
    // slider's position.
    field.slider()->setValue(0);
    field.slider()->setValue(LogNumberField::kSliderSteps);
    EXPECT_EQ(changes, (std::vector<int64_t>{0, 100000}));
    // The callback here never calls setValue, so the box must have followed the slider by itself.
    EXPECT_EQ(field.box()->text(), QStringLiteral("100000"));
}

TextPromptDialog::Options prompt(QString title, QString explanation, QString hint,
                                 QString initialText) {
    TextPromptDialog::Options options;
    options.title = std::move(title);
    options.explanation = std::move(explanation);
    options.hint = std::move(hint);
    options.initialText = std::move(initialText);
    return options;
}

// The dialogs are neither shown nor executed: click() works on a hidden button, and the answer is
// read straight after.
TEST(TextPromptDialog, AnswersByTheButtonPressed) {
    {
        TextPromptDialog empty(prompt(QStringLiteral("Server"), QStringLiteral("Base address"),
                                      QStringLiteral("https://example.test"), QString()));
        EXPECT_EQ(empty.clearButton(), nullptr);
        empty.field()->setText(QStringLiteral("https://a.test"));
        empty.saveButton()->click();
        EXPECT_EQ(empty.answer(), QStringLiteral("https://a.test"));
    }
    {
        TextPromptDialog set(
            prompt(QStringLiteral("Server"), {}, {}, QStringLiteral("https://b.test")));
        ASSERT_NE(set.clearButton(), nullptr);
        set.clearButton()->click();
        // Clear answers with an empty text, which differs from the missing answer that Cancel
        // leaves.
        EXPECT_EQ(set.answer(), QString());
    }
    {
        TextPromptDialog cancelled(prompt(QStringLiteral("Server"), {}, {}, QStringLiteral("x")));
        cancelled.cancelButton()->click();
        EXPECT_EQ(cancelled.answer(), std::nullopt);
        EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    }
}

// A check that refuses keeps the dialog open with its sentence; Enter in the field saves as the
// button does; a prompt for a name offers no Clear.
TEST(TextPromptDialog, ACheckedTextIsSavedOnlyOnceTheCheckTakesIt) {
    TextPromptDialog::Options options =
        prompt(QStringLiteral("Name"), {}, {}, QStringLiteral("Old"));
    // The initial text alone would bring up a Clear button, as the test above shows; this turns it
    // off.
    options.offerClear = false;
    // The check returns the sentence to show when it refuses, or an empty text when it accepts.
    options.check = [](const QString& text) {
        return text.trimmed().isEmpty() ? QStringLiteral("Give it a name first.") : QString();
    };
    TextPromptDialog dialog(std::move(options));
    EXPECT_EQ(dialog.clearButton(), nullptr);
    dialog.show();
    dialog.field()->setText(QStringLiteral("  "));
    dialog.saveButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.answer().has_value());
    EXPECT_TRUE(dialog.problem()->isVisible());
    EXPECT_EQ(dialog.problem()->text(), QStringLiteral("Give it a name first."));
    dialog.field()->setText(QStringLiteral("New"));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.answer(), QStringLiteral("New"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace tambrel::widgets
