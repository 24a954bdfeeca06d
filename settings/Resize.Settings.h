#pragma once
// The settings dialog: four profiles and the output options, edited on a
// private copy of the options that reaches the caller only after a save that
// validated every entry, changed the context-menu verb where asked and wrote
// the settings file.
#include "base/Limits.h"
#include "options/Resize.Options.h"
#include "settings/Resize.ServicesLink.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace pm {

class TStampSample;

class TOptionsForm : public QDialog {
public:
    explicit TOptionsForm(QWidget* parent = nullptr);

    // Shows the dialog modally on a copy of options; true when the user saved,
    // and only then is options replaced by the edited copy.
    bool EditOptions(TOptions& options, TServicesLink& services);

    // The working copy (for tests: what a save would store).
    const TOptions& Data() const noexcept { return FData; }

private:
    void CreateControls();
    void CreateQualityPage(QWidget* page);
    void CreateStampPage(QWidget* page);
    void CreateOutputPage(QWidget* page);
    void CreateProgramPage(QWidget* page);
    void FillLists();

    void LoadControls();
    void LoadProfile();
    TStamp ReadStamp() const;
    void StoreProfile();

    void ProfilesChange();
    void DefaultsClick();
    void PreviewChange();
    void ColorClick();
    void BrowseClick();
    void UpdateClick();
    void WebsiteClick();
    void DonateClick();
    void SaveClick();
    void SampleMouseDown(int32_t cell);

    // Runs an event handler; a failure is shown in the error box and the
    // dialog stays as the user left it.
    void Handle(const std::function<void()>& handler);

    TOptions FData;
    int32_t FIndex = 0;
    bool FLoading = false;
    bool FCreated = false;
    uint32_t FColor = 0;
    TServicesLink* FServices = nullptr;

    QLabel* lblProfile = nullptr;
    QComboBox* Profiles = nullptr;
    QPushButton* btnDefaults = nullptr;
    QTabWidget* Pages = nullptr;
    QWidget* QualityTab = nullptr;
    QWidget* StampTab = nullptr;
    QWidget* OutputTab = nullptr;
    QWidget* ProgramTab = nullptr;

    QLineEdit* ProfileName = nullptr;
    QSpinBox* Edge = nullptr;
    QSpinBox* Quality = nullptr;
    QCheckBox* Compact = nullptr;
    QSpinBox* Limit = nullptr;
    QCheckBox* Sharpen = nullptr;
    QCheckBox* KeepExif = nullptr;
    QCheckBox* KeepGPS = nullptr;

    QCheckBox* Watermark = nullptr;
    QLineEdit* StampText = nullptr;
    QComboBox* TypeFace = nullptr;
    QPushButton* btnColor = nullptr;
    QCheckBox* Shadow = nullptr;
    QSpinBox* Opacity = nullptr;
    QSpinBox* MarginPct = nullptr;
    QSpinBox* SizePct = nullptr;
    TStampSample* Sample = nullptr;
    QComboBox* MarkPos = nullptr;

    QComboBox* Actions = nullptr;
    QComboBox* Afterwards = nullptr;
    QLineEdit* Prefix = nullptr;
    QLineEdit* Suffix = nullptr;
    QCheckBox* Fixed = nullptr;
    QLineEdit* Directory = nullptr;
    QPushButton* btnBrowse = nullptr;
    QComboBox* Days = nullptr;

    QCheckBox* Shell = nullptr;
    QLabel* lblShellForAll = nullptr;
    QCheckBox* AutoUpdate = nullptr;
    QPushButton* btnUpdate = nullptr;
    QLabel* lblVersion = nullptr;
    QPushButton* btnWebsite = nullptr;
    QPushButton* btnDonate = nullptr;

    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

// One call for the main window: a new dialog for this call, freed on return.
bool EditOptions(QWidget* parent, TOptions& options, TServicesLink& services);

// Typed text as a whole number (optional sign, ASCII digits, any length,
// blanks around it) forced into range; nothing for any other text. The rule
// of the dialog's spin boxes, on screen and when the dialog reads them.
std::optional<int32_t> TypedNumber(const QString& text, TIntRange range);

// "Tolvane photoMinify   9.0.0.0   ·   " and the platform of this build.
QString VersionCaption();

} // namespace pm
