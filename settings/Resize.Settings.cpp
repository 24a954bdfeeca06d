#include "settings/Resize.Settings.h"
#include "base/Translate.h"

#include "gui/Resize.Guard.h"
#include "gui/Resize.Mnemonics.h"
#include "base/Error.h"
#include "base/Limits.h"
#include "base/Text.h"
#include "qtplatform/FileChooser.h"
#include "settings/Resize.Modal.h"
#include "settings/Resize.StampPreview.h"
#include "update/Tolvane.Version.h"
#include "windows/Resize.ContextMenu.h"
#include "windows/Resize.Windows.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace pm {
namespace {

// Sets a flag for a scope and restores its earlier value, also on an exception.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = old_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

std::string Trimmed(const QString& text) { return TrimText(text.toStdString()); }

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool IsExistingFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ignored;
    return std::filesystem::is_directory(PathFromUtf8(folder), ignored);
}

// The spin box's text as a number within its range, also while the user is
// still typing; text that is not a number (emptied by the user) gives the
// minimum.
int32_t ReadSpin(const QSpinBox* spin) {
    return TypedNumber(spin->cleanText(), {spin->minimum(), spin->maximum()}).value_or(spin->minimum());
}

void SelectClamped(QComboBox* combo, int32_t index) {
    combo->setCurrentIndex(std::clamp<int32_t>(index, 0, combo->count() - 1));
}

int32_t SelectedClamped(const QComboBox* combo, int32_t hi) { return std::clamp(combo->currentIndex(), 0, hi); }

template <size_t N>
void FillCombo(QComboBox* combo, const std::array<const char*, N>& labels) {
    combo->clear();
    for (const char* label : labels) combo->addItem(QString::fromUtf8(Tr(label)));
}

QStringList InstalledFamilies() {
    QStringList families;
    for (const QString& family : QFontDatabase::families())
        if (!QFontDatabase::isPrivateFamily(family)) families.push_back(family);
    std::sort(families.begin(), families.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    families.removeDuplicates();
    return families;
}

uint32_t ToPlainRgb(const QColor& color) {
    const QColor rgb = color.toRgb();
    return uint32_t(rgb.red()) | uint32_t(rgb.green()) << 8 | uint32_t(rgb.blue()) << 16;
}

QColor FromPlainRgb(uint32_t value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

QString PlatformName() {
#if defined(_WIN64)
    return QStringLiteral("Win64");
#elif defined(_WIN32)
    return QStringLiteral("Win32");
#elif defined(__linux__) && defined(__x86_64__)
    return QStringLiteral("Linux x64");
#elif defined(__linux__) && defined(__aarch64__)
    return QStringLiteral("Linux ARM64");
#else
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::buildCpuArchitecture();
#endif
}

} // namespace

QString VersionCaption() {
    return QString::fromUtf8(kApplicationTitle) + QStringLiteral("   ") + QString::fromStdString(ExeVersionText()) +
           QString::fromUtf8("   ·   ") + PlatformName();
}

bool TOptionsForm::EditOptions(TOptions& options, TServicesLink& services) {
    FData = options;
    FServices = &services;
    lblVersion->setText(VersionCaption());
    const QString website = QString::fromStdString(services.WebsiteAddress());
    btnWebsite->setText(website);
    // The caption is only the address; a listener also hears what it is.
    btnWebsite->setAccessibleName(QString::fromUtf8(Tr("Website")) +
                                  (website.isEmpty() ? QString() : QStringLiteral(": ") + website));
    btnWebsite->setVisible(!website.isEmpty());
    btnDonate->setVisible(services.HasDonation());
    btnUpdate->setVisible(services.HasUpdateCheck());
    AutoUpdate->setVisible(services.HasUpdateCheck());
    FillLists();
    LoadControls();
    Pages->setCurrentIndex(0);
    // After the buttons this build has no use for are hidden.
    AssignMnemonics(this);
    if (RunModal(*this) != QDialog::Accepted) return false;
    options = FData;
    return true;
}

void TOptionsForm::FillLists() {
    TFlagScope loading(FLoading);
    TypeFace->clear();
    // fontconfig's sans first: the default, whatever face the system has.
    TypeFace->addItem(QString::fromLatin1(kDefaultTypeface));
    TypeFace->addItems(InstalledFamilies());
    FillCombo(MarkPos, kStampPositionLabels);
    FillCombo(Actions, kShareActionLabels);
    FillCombo(Afterwards, kAfterActionLabels);
    FillCombo(Days, kCleanupDayLabels);
}

void TOptionsForm::LoadControls() {
    {
        TFlagScope loading(FLoading);
        Profiles->clear();
        for (const TResizeProfile& profile : FData.Profiles) Profiles->addItem(QString::fromStdString(profile.Name));
        FIndex = std::clamp<int32_t>(FData.Selected, 0, int32_t(FData.Profiles.size()) - 1);
        Profiles->setCurrentIndex(FIndex);

        SelectClamped(Actions, FData.Action);
        SelectClamped(Afterwards, FData.After);
        Fixed->setChecked(FData.FixedFolder);
        Directory->setText(QString::fromStdString(FData.Directory));
        Prefix->setText(QString::fromStdString(FData.Prefix));
        Suffix->setText(QString::fromStdString(FData.Suffix));
        AutoUpdate->setChecked(FData.AutoUpdate);
        // The verb's own files say whether it is there, not the options. A
        // package's entries count, and only the package takes them away.
        Shell->setChecked(IsContextMenuRegistered());
        const bool forAll = IsContextMenuInstalledSystemWide();
        Shell->setEnabled(!(forAll && Shell->isChecked()));
        lblShellForAll->setVisible(forAll);
        Days->setCurrentIndex(FData.Days == 3 ? 1 : FData.Days == 7 ? 2 : 0);
    }
    LoadProfile();
}

void TOptionsForm::LoadProfile() {
    {
        TFlagScope loading(FLoading);
        const TResizeProfile& p = FData.Profiles[size_t(FIndex)];
        ProfileName->setText(QString::fromStdString(p.Name));
        Edge->setValue(p.Edge);
        Quality->setValue(p.Quality);
        Compact->setChecked(p.Compact);
        Limit->setValue(p.LimitKB);
        Sharpen->setChecked(p.Sharpen);
        KeepExif->setChecked(p.KeepExif);
        KeepGPS->setChecked(p.KeepGPS);

        const TStamp& s = p.Stamp;
        Watermark->setChecked(s.Enabled);
        StampText->setText(QString::fromStdString(s.Caption));
        const QString face = QString::fromStdString(s.Typeface);
        int found = TypeFace->findText(face, Qt::MatchFixedString); // ignores letter case
        if (found < 0) {
            // Not installed: kept in the list so a save does not lose it.
            TypeFace->addItem(face);
            found = TypeFace->count() - 1;
        }
        TypeFace->setCurrentIndex(found);
        FColor = s.Color;
        Shadow->setChecked(s.Shadow);
        Opacity->setValue(s.Opacity);
        MarginPct->setValue(s.Margin);
        SizePct->setValue(s.Percent);
        SelectClamped(MarkPos, s.Position);
    }
    PreviewChange();
}

TStamp TOptionsForm::ReadStamp() const {
    TStamp s;
    s.Enabled = Watermark->isChecked();
    s.Caption = Trimmed(StampText->text());
    s.Typeface = TypeFace->currentText().toStdString();
    s.Color = FColor;
    s.Shadow = Shadow->isChecked();
    s.Opacity = limits::StampOpacity.Clamp(ReadSpin(Opacity));
    s.Margin = limits::StampMargin.Clamp(ReadSpin(MarginPct));
    s.Percent = limits::StampPercent.Clamp(ReadSpin(SizePct));
    s.Position = limits::StampPosition.Clamp(MarkPos->currentIndex());
    return s;
}

void TOptionsForm::StoreProfile() {
    TResizeProfile p = FData.Profiles[size_t(FIndex)];
    p.Name = Trimmed(ProfileName->text());
    if (p.Name.empty()) throw Error(Tr("Bitte einen Profilnamen angeben."));
    p.Edge = limits::Edge.Clamp(ReadSpin(Edge));
    p.Quality = limits::Quality.Clamp(ReadSpin(Quality));
    p.Compact = Compact->isChecked();
    p.LimitKB = limits::LimitKB.Clamp(ReadSpin(Limit));
    p.Sharpen = Sharpen->isChecked();
    p.KeepExif = KeepExif->isChecked();
    p.KeepGPS = KeepGPS->isChecked() && p.KeepExif;
    p.Stamp = ReadStamp();
    if (p.Stamp.Enabled && p.Stamp.Caption.empty()) {
        Pages->setCurrentWidget(StampTab);
        StampText->setFocus();
        throw Error(Tr("Für das Wasserzeichen fehlt der Text."));
    }
    FData.Profiles[size_t(FIndex)] = p;
    Profiles->setItemText(FIndex, QString::fromStdString(p.Name));
}

void TOptionsForm::ProfilesChange() {
    const int index = Profiles->currentIndex();
    if (FLoading || index < 0 || index == FIndex) return;
    try {
        StoreProfile();
    } catch (...) {
        TFlagScope loading(FLoading);
        Profiles->setCurrentIndex(FIndex);
        throw;
    }
    FIndex = index;
    LoadProfile();
}

void TOptionsForm::DefaultsClick() {
    if (!ConfirmModal(this, Tr("Alle Profile und Ausgabeoptionen auf Standardwerte zurücksetzen?"))) return;
    FData.Defaults();
    LoadControls();
}

void TOptionsForm::PreviewChange() {
    if (FLoading || !FCreated) return;
    const bool exif = KeepExif->isChecked();
    if (!exif) KeepGPS->setChecked(false);
    KeepGPS->setEnabled(exif);
    const bool fixed = Fixed->isChecked();
    Directory->setEnabled(fixed);
    btnBrowse->setEnabled(fixed);
    Days->setEnabled(!fixed);
    Sample->update();
}

void TOptionsForm::ColorClick() {
    QColorDialog picker(FromPlainRgb(FColor), this);
    picker.setObjectName(QStringLiteral("PickColor"));
    if (RunModal(picker) != QDialog::Accepted) return;
    FColor = ToPlainRgb(picker.currentColor());
    Sample->update();
}

void TOptionsForm::BrowseClick() {
    const std::string start = Trimmed(Directory->text());
    const std::optional<QStringList> fromPortal =
        platform::PortalChooseFolder(this, QString(), IsExistingFolder(start) ? QString::fromStdString(start) : QString());
    if (fromPortal) {
        if (!fromPortal->isEmpty()) Directory->setText(QDir::toNativeSeparators(fromPortal->front()));
        return;
    }
    QFileDialog picker(this);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly, true);
    if (IsExistingFolder(start)) picker.setDirectory(QString::fromStdString(start));
    if (RunModal(picker) != QDialog::Accepted) return;
    const QStringList chosen = picker.selectedFiles();
    if (!chosen.isEmpty()) Directory->setText(QDir::toNativeSeparators(chosen.front()));
}

void TOptionsForm::UpdateClick() { FServices->CheckNow(); }

void TOptionsForm::WebsiteClick() { FServices->OpenWebsite(); }

void TOptionsForm::DonateClick() { FServices->Donate(); }

void TOptionsForm::SampleMouseDown(int32_t cell) {
    MarkPos->setCurrentIndex(cell);
    Watermark->setChecked(true);
    Sample->update();
}

void TOptionsForm::SaveClick() {
    StoreProfile();
    FData.Selected = FIndex;
    FData.Action = TShareAction(SelectedClamped(Actions, 2));
    FData.After = TAfterAction(SelectedClamped(Afterwards, 2));
    FData.FixedFolder = Fixed->isChecked();
    FData.Directory = Trimmed(Directory->text());
    FData.Days = kCleanupDays[size_t(SelectedClamped(Days, 2))];
    FData.Prefix = Trimmed(Prefix->text());
    FData.Suffix = Trimmed(Suffix->text());
    FData.AutoUpdate = AutoUpdate->isChecked();

    if (FData.FixedFolder && !IsExistingFolder(FData.Directory)) {
        Pages->setCurrentWidget(OutputTab);
        throw Error(Tr("Bitte einen vorhandenen Zielordner wählen."));
    }
    if (CleanNamePart(FData.Prefix) != FData.Prefix || CleanNamePart(FData.Suffix) != FData.Suffix)
        throw Error(Tr("Präfix und Suffix dürfen keine Pfad- oder Sonderzeichen enthalten."));
    if (Shell->isChecked() != IsContextMenuRegistered()) RegisterContextMenu(Shell->isChecked());
    FData.Save();
    accept();
}

void TOptionsForm::Handle(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowModalError(this, error.what());
    } catch (...) {
        ShowModalError(this, Tr("Unbekannter Fehler."));
    }
}

bool EditOptions(QWidget* parent, TOptions& options, TServicesLink& services) {
    TOptionsForm form(parent);
    return form.EditOptions(options, services);
}

} // namespace pm
