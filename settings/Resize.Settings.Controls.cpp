// The dialog's controls: positions in logical pixels on the fixed 602 x 505
// client area, captions, limits and the wiring of their events.
#include "settings/Resize.Settings.h"
#include "base/Translate.h"

#include "gui/Resize.Theme.h"
#include "settings/Resize.StampPreview.h"
#include "base/Limits.h"
#include "windows/Resize.ContextMenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <optional>

namespace pm {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

QFont DialogFont() {
    QFont font;
    // Segoe UI where it is installed, else the closest common sans faces.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(14);
    return font;
}

template <class W>
W* Place(W* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h = 28) {
    QLabel* label = Place(new QLabel(Utf8(text), parent), name, x, y, w, h);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLabel* GreyLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
    QLabel* label = Place(new QLabel(Utf8(text), parent), name, x, y, w, h);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, CurrentTheme().GreyText);
    label->setPalette(palette);
    return label;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    return Place(new QCheckBox(Utf8(text), parent), name, x, y, w, 24);
}

// Qt's spin box drops the keystroke that takes a number past its maximum and,
// when the edit ends, puts the previous value back for one below its minimum.
// This one keeps any typed number while the user types and forces it to the
// nearest limit when the edit ends (Enter, leaving the field). Other text
// goes through Qt's own checks.
class TRangeSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(input, pos);
        if (state != QValidator::Invalid || !TypedNumber(input, Range())) return state;
        return QValidator::Intermediate;
    }

    void fixup(QString& input) const override {
        if (const std::optional<int32_t> value = TypedNumber(input, Range()))
            input = textFromValue(*value);
        else
            QSpinBox::fixup(input);
    }

    int valueFromText(const QString& text) const override {
        return TypedNumber(text, Range()).value_or(QSpinBox::valueFromText(text));
    }

private:
    TIntRange Range() const { return {minimum(), maximum()}; }
};

QSpinBox* Spin(QWidget* parent, const char* name, TIntRange range, int x, int y, int w = 110) {
    QSpinBox* spin = Place(new TRangeSpinBox(parent), name, x, y, w, 28);
    spin->setRange(range.Min, range.Max);
    return spin;
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength, int x, int y, int w) {
    QLineEdit* edit = Place(new QLineEdit(parent), name, x, y, w, 28);
    edit->setMaxLength(maxLength);
    return edit;
}

QComboBox* Combo(QWidget* parent, const char* name, int x, int y, int w) {
    return Place(new QComboBox(parent), name, x, y, w, 28);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h = 30) {
    QPushButton* button = Place(new QPushButton(Utf8(text), parent), name, x, y, w, h);
    button->setAutoDefault(false);
    return button;
}

} // namespace

std::optional<int32_t> TypedNumber(const QString& text, TIntRange range) {
    const QString number = text.trimmed();
    qsizetype i = 0;
    const bool negative = number.startsWith(u'-');
    if (negative || number.startsWith(u'+')) i = 1;
    if (i == number.size()) return std::nullopt;
    // Saturates far beyond any range: twenty typed digits are still "too big".
    constexpr int64_t kCeiling = int64_t(1) << 40;
    int64_t magnitude = 0;
    for (; i < number.size(); ++i) {
        const char16_t c = number[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        magnitude = std::min(kCeiling, magnitude * 10 + (c - u'0'));
    }
    return range.Clamp(negative ? -magnitude : magnitude);
}

TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TOptionsForm"));
    CreateControls();
    FCreated = true;
}

void TOptionsForm::CreateControls() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(Utf8(Tr("photoMinify   ·   Einstellungen")));
    setFixedSize(602, 505);
    setFont(DialogFont());

    lblProfile = Label(this, "lblProfile", Tr("Profil bearbeiten"), 16, 14, 130);
    Profiles = Combo(this, "Profiles", 150, 14, 260);
    lblProfile->setBuddy(Profiles);
    btnDefaults = Button(this, "btnDefaults", Tr("Standardwerte"), 436, 13, 150);

    Pages = Place(new QTabWidget(this), "Pages", 16, 56, 570, 388);
    QualityTab = new QWidget;
    StampTab = new QWidget;
    OutputTab = new QWidget;
    ProgramTab = new QWidget;
    QualityTab->setObjectName(QStringLiteral("QualityTab"));
    StampTab->setObjectName(QStringLiteral("StampTab"));
    OutputTab->setObjectName(QStringLiteral("OutputTab"));
    ProgramTab->setObjectName(QStringLiteral("ProgramTab"));
    Pages->addTab(QualityTab, Utf8(Tr("Größe und Qualität")));
    Pages->addTab(StampTab, Utf8(Tr("Wasserzeichen")));
    Pages->addTab(OutputTab, Utf8(Tr("Ausgabe")));
    Pages->addTab(ProgramTab, Utf8(Tr("Programm")));
    CreateQualityPage(QualityTab);
    CreateStampPage(StampTab);
    CreateOutputPage(OutputTab);
    CreateProgramPage(ProgramTab);

    btnOk = Button(this, "btnOk", Tr("Speichern"), 370, 458, 104, 32);
    btnOk->setAutoDefault(true);
    btnOk->setDefault(true);
    btnCancel = Button(this, "btnCancel", Tr("Abbrechen"), 482, 458, 104, 32);

    connect(Profiles, &QComboBox::currentIndexChanged, this, [this] { Handle([this] { ProfilesChange(); }); });
    connect(btnDefaults, &QPushButton::clicked, this, [this] { Handle([this] { DefaultsClick(); }); });
    connect(btnOk, &QPushButton::clicked, this, [this] { Handle([this] { SaveClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TOptionsForm::CreateQualityPage(QWidget* page) {
    const auto preview = [this] { Handle([this] { PreviewChange(); }); };
    ProfileName = Edit(page, "ProfileName", limits::ProfileNameChars, 200, 16, 250);
    Label(page, "lblName", Tr("Profilname"), 16, 16, 180)->setBuddy(ProfileName);
    Edge = Spin(page, "Edge", limits::Edge, 200, 54);
    Label(page, "lblPixel", Tr("Längste Seite (px)"), 16, 54, 180)->setBuddy(Edge);
    Quality = Spin(page, "Quality", limits::Quality, 200, 92);
    Label(page, "lblJpeg", Tr("JPEG-Qualität (%)"), 16, 92, 180)->setBuddy(Quality);
    Compact = Check(page, "Compact", Tr("Kompakt speichern"), 326, 94, 224);
    Compact->setToolTip(Utf8(Tr("Kleinere Dateien bei gleichem Bildeindruck; das Speichern dauert länger.")));
    Compact->setAccessibleDescription(Compact->toolTip());
    Limit = Spin(page, "Limit", limits::LimitKB, 200, 130);
    Label(page, "lblLimit", Tr("Dateilimit (KB)"), 16, 130, 180)->setBuddy(Limit);
    GreyLabel(page, "lblNoLimit", Tr("0 = ohne Limit"), 200, 161, 250, 20);
    Limit->setAccessibleDescription(Utf8(Tr("0 = ohne Limit")));
    Sharpen = Check(page, "Sharpen", Tr("Fotos nach dem Verkleinern nachschärfen"), 16, 194, 530);
    KeepExif = Check(page, "KeepExif", Tr("Kamerahersteller, Modell und Aufnahmedatum in JPEG übernehmen"), 16, 224, 530);
    KeepGPS = Check(page, "KeepGPS", Tr("Auch GPS-Koordinaten übernehmen"), 40, 252, 506);
    GreyLabel(page, "lblQuality",
              Tr("Lanczos · Keine Vergrößerung · Transparenz bleibt als PNG erhalten. Bei einem Dateilimit kann die "
              "Auflösung sinken."),
              16, 292, 530, 44);
    connect(KeepExif, &QCheckBox::toggled, this, preview);
}

void TOptionsForm::CreateStampPage(QWidget* page) {
    const auto preview = [this] { Handle([this] { PreviewChange(); }); };
    Watermark = Check(page, "Watermark", Tr("Text für dieses Profil einblenden"), 16, 12, 530);
    StampText = Edit(page, "StampText", limits::CaptionChars, 16, 42, 534);
    // The check box above names the field on screen; a reader needs its own.
    StampText->setAccessibleName(Utf8(Tr("Text des Wasserzeichens")));
    TypeFace = Combo(page, "TypeFace", 100, 80, 220);
    Label(page, "lblType", Tr("Schriftart"), 16, 80, 80)->setBuddy(TypeFace);
    btnColor = Button(page, "btnColor", Tr("Farbe …"), 332, 79, 100);
    Shadow = Check(page, "Shadow", Tr("Schatten"), 446, 82, 104);

    Sample = Place(new TStampSample(page), "Sample", 16, 122, 378, 135);
    Sample->setAccessibleName(Utf8(Tr("Vorschau des Wasserzeichens")));
    Sample->Source = [this]() -> std::optional<TStamp> {
        if (FLoading || MarkPos->currentIndex() < 0) return std::nullopt;
        return ReadStamp();
    };
    Sample->Picked = [this](int32_t cell) { Handle([this, cell] { SampleMouseDown(cell); }); };

    Opacity = Spin(page, "Opacity", limits::StampOpacity, 410, 138, 100);
    Label(page, "lblOpacity", Tr("Deckkraft (%)"), 410, 118, 140, 20)->setBuddy(Opacity);
    MarginPct = Spin(page, "MarginPct", limits::StampMargin, 410, 192, 100);
    Label(page, "lblMargin", Tr("Abstand (%)"), 410, 172, 140, 20)->setBuddy(MarginPct);
    SizePct = Spin(page, "SizePct", limits::StampPercent, 410, 246, 100);
    Label(page, "lblHeight", Tr("Schrifthöhe (%)"), 410, 226, 140, 20)->setBuddy(SizePct);

    MarkPos = Combo(page, "MarkPos", 100, 276, 220);
    Label(page, "lblPos", Tr("Position"), 16, 276, 80)->setBuddy(MarkPos);

    connect(Watermark, &QCheckBox::toggled, this, preview);
    connect(StampText, &QLineEdit::textChanged, this, preview);
    connect(TypeFace, &QComboBox::currentIndexChanged, this, preview);
    connect(Shadow, &QCheckBox::toggled, this, preview);
    connect(Opacity, &QSpinBox::valueChanged, this, preview);
    connect(MarginPct, &QSpinBox::valueChanged, this, preview);
    connect(SizePct, &QSpinBox::valueChanged, this, preview);
    connect(MarkPos, &QComboBox::currentIndexChanged, this, preview);
    connect(btnColor, &QPushButton::clicked, this, [this] { Handle([this] { ColorClick(); }); });
}

void TOptionsForm::CreateOutputPage(QWidget* page) {
    Actions = Combo(page, "Actions", 270, 16, 280);
    Label(page, "lblAction", Tr("Nach dem Verkleinern"), 16, 16, 240)->setBuddy(Actions);
    Afterwards = Combo(page, "Afterwards", 270, 54, 280);
    Label(page, "lblAfter", Tr("Nach erfolgreicher Ausgabe"), 16, 54, 240)->setBuddy(Afterwards);
    Prefix = Edit(page, "Prefix", limits::NamePartChars, 270, 92, 280);
    Label(page, "lblPrefix", Tr("Vor dem Dateinamen"), 16, 92, 240)->setBuddy(Prefix);
    Suffix = Edit(page, "Suffix", limits::NamePartChars, 270, 130, 280);
    Label(page, "lblSuffix", Tr("Nach dem Dateinamen"), 16, 130, 240)->setBuddy(Suffix);
    Fixed = Check(page, "Fixed", Tr("Kopien dauerhaft in einem festen Ordner speichern"), 16, 174, 534);
    Directory = Edit(page, "Directory", 1024, 16, 204, 494);
    Directory->setAccessibleName(Utf8(Tr("Fester Ordner")));
    btnBrowse = Button(page, "btnBrowse", "…", 516, 204, 34, 28);
    btnBrowse->setAccessibleName(Utf8(Tr("Ordner wählen")));
    btnBrowse->setToolTip(Utf8(Tr("Ordner wählen")));
    Days = Combo(page, "Days", 270, 248, 280);
    Label(page, "lblCleanup", Tr("Temporäre Kopien entfernen nach"), 16, 248, 250)->setBuddy(Days);
    GreyLabel(page, "lblProtected",
              Tr("Dateien in der Zwischenablage und dauerhafte Kopien bleiben beim Aufräumen erhalten."), 16, 290, 534,
              44);
    connect(Fixed, &QCheckBox::toggled, this, [this] { Handle([this] { PreviewChange(); }); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { Handle([this] { BrowseClick(); }); });
}

void TOptionsForm::CreateProgramPage(QWidget* page) {
    Shell = Check(page, "Shell", Tr("„Verkleinern und kopieren“ im Kontextmenü des Dateimanagers anzeigen"), 16, 16, 534);
    // Shown when a package has put the entry in place for every user (LoadControls).
    lblShellForAll = GreyLabel(page, "lblShellForAll", Tr(kMenuInstalledForAll), 38, 40, 512, 36);
    AutoUpdate = Check(page, "AutoUpdate", Tr("Automatisch nach Updates suchen"), 16, 84, 534);
    btnUpdate = Button(page, "btnUpdate", Tr("Nach Updates suchen"), 16, 122, 200);
    lblVersion = Label(page, "lblVersion", "", 16, 168, 534);
    btnWebsite = Button(page, "btnWebsite", "", 16, 224, 260);
    btnDonate = Button(page, "btnDonate", Tr("Über PayPal spenden"), 290, 224, 260);
    connect(btnUpdate, &QPushButton::clicked, this, [this] { Handle([this] { UpdateClick(); }); });
    connect(btnWebsite, &QPushButton::clicked, this, [this] { Handle([this] { WebsiteClick(); }); });
    connect(btnDonate, &QPushButton::clicked, this, [this] { Handle([this] { DonateClick(); }); });
}

} // namespace pm
