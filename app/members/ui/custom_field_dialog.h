#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "fronts/custom_field_defs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tambrel::members::ui {

using fronts::CustomFieldType;

inline constexpr std::array<CustomFieldType, 4> kCustomFieldTypes = {
    CustomFieldType::Text, CustomFieldType::MemberConnection, CustomFieldType::Color,
    CustomFieldType::Hyperlink};

// "Text", "Connection", "Color", "Link" (translated).
[[nodiscard]] QString displayNameOf(CustomFieldType type);
// "Free-form markdown.", ... (translated).
[[nodiscard]] QString explanationOf(CustomFieldType type);
// The type's icon (text fields, link, palette, globe) in `color`.
[[nodiscard]] QPixmap fieldTypePixmap(CustomFieldType type, const QColor& color, int size,
                                      qreal dpr = 1.0);

// One opening of the dialog. onSave gets the trimmed label, the trimmed symbol (none when
// blank) and the chosen type; it closes the dialog itself once its work is done.
struct CustomFieldDialogConfig {
    QString title;
    QString label;
    QString symbol;
    CustomFieldType type = CustomFieldType::Text;
    bool editing = false;
    std::function<QCoro::Task<void>(std::string label, std::optional<std::string> symbol,
                                    CustomFieldType type)>
        onSave;
};

// One choice of the TYPE row: the type's icon, display name and explanation; a check mark and
// the accent colour when selected; drawn in the disabled colour without a tap action when the
// dialog edits an existing definition.
class FieldTypeChoiceChip : public QAbstractButton {
    Q_OBJECT
public:
    FieldTypeChoiceChip(CustomFieldType type, QWidget* parent = nullptr);

    [[nodiscard]] CustomFieldType type() const { return m_type; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CustomFieldType m_type;
};

// The dialog that names a new custom field and picks its type ("New Custom Field") or renames
// an existing one ("Edit Custom Field"; its type cannot change). It refuses only a blank label,
// silently; it never closes itself on Save, and a failure of onSave is the opener's to report.
class CustomFieldDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomFieldDialog(CustomFieldDialogConfig config, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* labelField() const { return m_label; }
    [[nodiscard]] QLineEdit* symbolField() const { return m_symbol; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] FieldTypeChoiceChip* chip(CustomFieldType type) const;
    [[nodiscard]] CustomFieldType chosenType() const { return m_type; }
    [[nodiscard]] bool isSaving() const { return m_saving; }

    // Selects `type` (not while editing).
    void chooseType(CustomFieldType type);
    // The Save action: completes once onSave has (or at once for a blank label).
    QCoro::Task<void> save();

private:
    CustomFieldDialogConfig m_config;
    CustomFieldType m_type;
    bool m_saving = false;
    QLineEdit* m_label;
    QLabel* m_labelNeeded;
    QLineEdit* m_symbol;
    QPushButton* m_save;
    QPushButton* m_cancel;
    std::array<FieldTypeChoiceChip*, 4> m_chips{};
};

}  // namespace tambrel::members::ui
