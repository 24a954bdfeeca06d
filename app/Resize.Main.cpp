#include "app/Resize.Main.h"
#include "base/Translate.h"

#include "gui/Resize.Guard.h"
#include "app/Resize.Main.Results.h"
#include "app/Resize.MessageBoxes.h"
#include "gui/Resize.Mnemonics.h"
#include "app/Resize.SpokenCombo.h"
#include "gui/Resize.Theme.h"
#include "options/Resize.Folders.h"
#include "platform/HugePages.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace pm {

namespace {

// Runs its action when the scope ends, also on an exception.
template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F action) : action_(std::move(action)) {}
    ~TScopeExit() { action_(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F action_;
};

// A label that acts like a link: underlined, hand cursor, left click.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
        : QLabel(text, parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        // Reachable by Tab like a link in a browser; Enter or Space follows it.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            event->modifiers() == Qt::NoModifier) {
            Guarded([this] { onClick_(); });
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            Guarded([this] { onClick_(); });
    }

private:
    std::function<void()> onClick_;
};

QString Utf8(const char* text) { return QString::fromUtf8(text); }

QFont WindowFont(int pixelSize, bool bold = false) {
    QFont font;
    // Segoe UI where it is installed, else faces of about its width first:
    // the layout has fixed label sizes, and wide faces such as DejaVu Sans
    // cut the title.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Selawik"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"), QStringLiteral("Noto Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

std::vector<std::filesystem::path> RunOpenDialog(QWidget* owner, const QList<platform::TChooserFilter>& filters) {
    // The portal's chooser where one runs, else the platform theme's native
    // dialog, which Qt replaces with its own where the theme has none.
    const std::optional<QStringList> fromPortal = platform::PortalOpenFiles(owner, QString(), filters);
    const QStringList chosen =
        fromPortal ? *fromPortal : QFileDialog::getOpenFileNames(owner, QString(), QString(), QtFileFilter(filters));
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<size_t>(chosen.size()));
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
    return files;
}

} // namespace

TMainWindowHooks DesktopHooks() {
    TMainWindowHooks hooks;
    hooks.Now = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    hooks.Warning = [](QWidget* owner, const QString& text) { ShowErrorList(owner, text.split(QLatin1Char('\n'))); };
    hooks.Hint = ShowHint;
    hooks.OpenFiles = RunOpenDialog;
    hooks.ReadClipboard = [](QObject* context, TPasteReply reply) {
        ReadClipboardSourcesLater(context, std::move(reply));
    };
    hooks.OpenFolder = [](const std::filesystem::path& folder, QObject* context, THandOffReply reply) {
        pm::OpenFolder(folder, context, std::move(reply));
    };
    hooks.DragFilesOut = [](QObject* source, const std::vector<std::filesystem::path>& files, const QImage& thumbnail) {
        pm::DragFilesOut(source, files, thumbnail);
    };
    return hooks;
}

TPhotoMinify9Form::TPhotoMinify9Form(TMainWindowHooks hooks) : FHooks(std::move(hooks)) {
    setObjectName(QStringLiteral("TPhotoMinify9Form"));
    CreateControls();
    Guarded([this] { FOptions.Load(); });
    CreateServices();
    FillProfiles();
    UpdateControls();
    // Before the window is shown: on Wayland the clipboard is only learnt
    // through a keyboard that exists when the focus arrives.
    WatchClipboard();
    // Keys reach the window before its controls.
    qApp->installEventFilter(this);
}

TPhotoMinify9Form::~TPhotoMinify9Form() {
    qApp->removeEventFilter(this);
    Poll->stop();
    FClosing = true;
    // Cancels a batch that still runs and waits for its workers.
    FBatch.reset();
}

// The window's fixed layout, in the pixels of a 96-dpi screen.
namespace {

template <class W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                       int height) {
    return Place(new QPushButton(QString::fromUtf8(caption), parent), name, left, top, width, height);
}

} // namespace

void TPhotoMinify9Form::CreateControls() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(Utf8(kApplicationTitle));
    setFixedSize(570, 405);
    setFont(WindowFont(14));
    setAutoFillBackground(true);
    setAcceptDrops(true);

    CreateHeader();
    DropArea = Place(new TDropArea(*this, this), "DropArea", 19, 68, 532, 167);
    DropArea->setAccessibleName(Utf8(Tr("Bilder hier ablegen")));
    CreateActionButtons();
    CreateStatus();
    CreateIntakeButtons();
    CreateLinks();
    ApplyThemeColours();

    for (QWidget* label : {static_cast<QWidget*>(lblTitle), static_cast<QWidget*>(lblStatus)})
        label->setFocusPolicy(Qt::NoFocus);
    // Reading order, from the top left.
    QWidget* order[] = {Profiles, btnSettings, DropArea, btnCopy,   btnMail,   btnFolder,
                        btnOpen,  btnPaste,    btnClear, lblDonate, lblWebsite};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    Poll = new QTimer(this);
    Poll->setObjectName(QStringLiteral("Poll"));
    Poll->setInterval(kPollIntervalMs);
    connect(Poll, &QTimer::timeout, this, [this] { PollTimer(); });

    SetStatus(Utf8(Tr("Dateien auswählen oder hier ablegen.")));
    AssignMnemonics(this);
    Profiles->setFocus(Qt::OtherFocusReason);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TPhotoMinify9Form::CreateHeader() {
    lblTitle = Place(new QLabel(Utf8("photoMinify"), this), "lblTitle", 20, 13, 170, 37);
    lblTitle->setFont(WindowFont(26, true));

    Profiles = Place(new QComboBox(this), "Profiles", 197, 20, 214, 27);
    Profiles->setEditable(false);
    // Screen readers on Linux name a combo box by the label tied to it; the
    // window shows none, so this one is there for them only.
    auto* lblProfile = new QLabel(Utf8(Tr("Profil")), this);
    lblProfile->setObjectName(QStringLiteral("lblProfile"));
    lblProfile->setBuddy(Profiles);
    lblProfile->hide();
    SpeakWithoutSeparators(Profiles);
    connect(Profiles, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { ProfilesChange(); }); });

    btnSettings = NewButton(this, "btnSettings", Tr("Einstellungen …"), 421, 16, 131, 32);
    connect(btnSettings, &QPushButton::clicked, this, [this] { Guarded([this] { SettingsClick(); }); });
}

void TPhotoMinify9Form::CreateActionButtons() {
    btnCopy = NewButton(this, "btnCopy", Tr("Kopieren"), 18, 250, 173, 42);
    btnCopy->setToolTip(Utf8(Tr("Kopien in die Zwischenablage legen")));
    btnMail = NewButton(this, "btnMail", Tr("E-Mail"), 199, 250, 172, 42);
    btnMail->setToolTip(Utf8(Tr("Neue E-Mail mit Anhängen vorbereiten")));
    btnFolder = NewButton(this, "btnFolder", Tr("Ordner öffnen"), 379, 250, 173, 42);
    btnFolder->setToolTip(Utf8(Tr("Ordner mit den Kopien anzeigen")));
    const std::pair<QPushButton*, TShareAction> actions[] = {{btnCopy, saCopy}, {btnMail, saMail}, {btnFolder, saFolder}};
    for (const auto& [b, action] : actions)
        connect(b, &QPushButton::clicked, this, [this, action = action] { Guarded([&] { ActionClick(action); }); });
}

void TPhotoMinify9Form::CreateStatus() {
    lblStatus = Place(new QLabel(this), "lblStatus", 21, 303, 531, 23);
    lblStatus->setAlignment(Qt::AlignCenter);

    // Taller than the 5 px of the classic layout, where Fusion's frame left
    // no room to see the bar fill.
    Progress = Place(new QProgressBar(this), "Progress", 21, 329, 529, 8);
    Progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 4px; background: palette(mid); }"
                                           "QProgressBar::chunk { border-radius: 4px; background: palette(highlight); }"));
    Progress->setAccessibleName(Utf8(Tr("Fortschritt")));
    Progress->setTextVisible(false);
    Progress->setRange(0, 0);
    Progress->hide();
}

void TPhotoMinify9Form::CreateIntakeButtons() {
    btnOpen = NewButton(this, "btnOpen", Tr("Öffnen …"), 18, 340, 173, 30);
    connect(btnOpen, &QPushButton::clicked, this, [this] { Guarded([this] { OpenClick(); }); });
    btnPaste = NewButton(this, "btnPaste", Tr("Einfügen"), 199, 340, 172, 30);
    connect(btnPaste, &QPushButton::clicked, this, [this] { Guarded([this] { PasteClick(); }); });
    btnClear = NewButton(this, "btnClear", Tr("Aufräumen"), 379, 340, 173, 30);
    connect(btnClear, &QPushButton::clicked, this, [this] { Guarded([this] { ClearClick(); }); });
}

void TPhotoMinify9Form::CreateLinks() {
    QFont linkFont = WindowFont(13);
    linkFont.setUnderline(true);
    lblDonate = Place(new TLinkLabel(Utf8(Tr("Spenden")), this, [this] { DonateClick(); }), "lblDonate", 384, 377,
                      80, 21);
    lblDonate->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblDonate->setToolTip(Utf8(Tr("photoMinify mit einer freiwilligen PayPal-Spende unterstützen")));
    // Caption and tooltip come with the services component.
    lblWebsite = Place(new TLinkLabel(QString(), this, [this] { WebsiteClick(); }), "lblWebsite", 468, 377, 83, 21);
    lblWebsite->setAlignment(Qt::AlignRight | Qt::AlignTop);
    for (QLabel* link : {lblDonate, lblWebsite}) link->setFont(linkFont);
}

void TPhotoMinify9Form::ApplyThemeColours() {
    const TTheme& theme = CurrentTheme();
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, theme.MainWindow);
    setPalette(palette);
    SetTextColor(lblTitle, theme.Accent);
    SetTextColor(lblStatus, theme.Accent);
    for (QLabel* link : {lblDonate, lblWebsite}) SetTextColor(link, theme.Link);
    DropArea->update();
}


void TPhotoMinify9Form::SetStatus(const QString& text) {
    FStatusText = text;
    const QString line = StatusLineText(text);
    lblStatus->setText(QFontMetrics(lblStatus->font()).elidedText(line, Qt::ElideRight, lblStatus->width()));
    QString tip = text;
    tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblStatus->setToolTip(tip);
    // The label shows an elided line; assistive technology gets all of it.
    lblStatus->setAccessibleName(line);
    DropArea->StateChanged();
}

void TPhotoMinify9Form::FillProfiles() {
    {
        // Filling the box is no choice of the user: nothing is saved.
        const QSignalBlocker blocker(Profiles);
        Profiles->clear();
        for (const TResizeProfile& profile : FOptions.Profiles) Profiles->addItem(ProfileEntry(profile));
        Profiles->setCurrentIndex(FOptions.Selected);
    }
    DropArea->StateChanged();
}

void TPhotoMinify9Form::ProfilesChange() {
    const int index = Profiles->currentIndex();
    if (index < 0) return;
    FOptions.Selected = index;
    TScopeExit repaint([this] { DropArea->update(); });
    FOptions.Save();
    if (!FFiles.empty()) SetStatus(Utf8(Tr("Profil gilt für die nächsten Bilder.")));
}

bool TPhotoMinify9Form::CanShare() const {
    return !FClosing && !FSharing && !FBatch && FPending.empty() && !FFiles.empty();
}

void TPhotoMinify9Form::UpdateControls() {
    const bool idle = !FBatch && !FSharing;
    const bool share = CanShare();
    {
        // Qt hands the focus of a control being disabled to the next one in
        // the chain, which may be disabled a moment later: a screen reader
        // then follows the focus from button to button and ends on nothing.
        // The drop area is never disabled and names the state, so the focus
        // waits there.
        QWidget* focused = focusWidget();
        const bool staysEnabled =
            focused == nullptr || focused == DropArea ||
            ((focused == Profiles || focused == btnSettings || focused == btnOpen || focused == btnPaste) ? idle
             : (focused == btnCopy || focused == btnMail || focused == btnFolder)                        ? share
             : focused == btnClear                                                                      ? !FSharing
                                                                                                       : true);
        if (!staysEnabled) DropArea->setFocus(Qt::OtherFocusReason);
    }
    for (QWidget* control : {static_cast<QWidget*>(Profiles), static_cast<QWidget*>(btnSettings),
                             static_cast<QWidget*>(btnOpen), static_cast<QWidget*>(btnPaste)})
        control->setEnabled(idle);
    for (QPushButton* b : {btnCopy, btnMail, btnFolder}) b->setEnabled(share);
    btnClear->setEnabled(!FSharing);
    const QString clear = Utf8(FBatch || !FPending.empty() ? Tr("Abbrechen") : Tr("Aufräumen"));
    if (WithoutMnemonic(btnClear->text()) != clear) {
        btnClear->setText(clear);
        AssignMnemonics(this);
    }
    Progress->setVisible(FBatch != nullptr);

    FDefault = nullptr;
    if (share) {
        switch (FOptions.Action) {
        case saCopy: FDefault = btnCopy; break;
        case saMail: FDefault = btnMail; break;
        case saFolder: FDefault = btnFolder; break;
        }
    }
    // Outside dialogs Qt only draws the default frame; Enter is handled in
    // the key preview.
    for (QPushButton* b : {btnCopy, btnMail, btnFolder}) b->setDefault(b == FDefault);
    DropArea->update();
}

void TPhotoMinify9Form::SettingsClick() { ShowSettings(); }

void TPhotoMinify9Form::ShowSettings() {
    if (FModal || FSharing || FBatch) return;
    FModal = true;
    TScopeExit modal([this] { FModal = false; });
    if (EditOptions()) {
        FillProfiles();
        UpdateControls();
        if (!FFiles.empty()) SetStatus(Utf8(Tr("Einstellungen gelten für die nächsten Bilder.")));
    }
}

void TPhotoMinify9Form::AddHandOff(const std::vector<std::filesystem::path>& files, bool copy) {
    // File managers pass a whole selection in one start, so a start that
    // brings its files goes at once; only a hand-off that joins files still
    // waiting pushes their start back to gather the rest of a stream.
    AddFiles(files, copy ? saCopy : FOptions.Action, !FPending.empty());
}

void TPhotoMinify9Form::AddFiles(const std::vector<std::filesystem::path>& paths, TShareAction action, bool delay) {
    std::vector<TSourceImage> sources;
    sources.reserve(paths.size());
    std::filesystem::path emptyFolder;
    for (const std::filesystem::path& path : paths) {
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_directory(path, ec)) {
            sources.emplace_back().Path = path;
            continue;
        }
        const std::vector<std::filesystem::path> images = ImagesInFolder(path, ec);
        if (images.empty()) emptyFolder = path;
        for (const std::filesystem::path& image : images) sources.emplace_back().Path = image;
    }
    AddSources(sources, action, delay);
    if (!emptyFolder.empty() && sources.empty())
        SetStatus(QString::fromUtf8(Tr("Im Ordner „%1“ sind keine Bilder."))
                      .arg(QString::fromStdString(emptyFolder.filename().string())));
}

void TPhotoMinify9Form::AddSources(const std::vector<TSourceImage>& sources, TShareAction action, bool delay) {
    if (FClosing) return;
    if (!FPending.empty() && action != FPendingAction) {
        SetStatus(Utf8(Tr("Andere Ausgabe wartet bereits. Bitte diese Auswahl danach erneut ablegen.")));
        return;
    }
    if (FPending.empty()) FClipboardSeq = ClipboardSequence();
    for (const TSourceImage& source : sources)
        if (!source.Path.empty() || !source.ClipboardData.empty()) FPending.push_back(source);
    if (!FPending.empty()) {
        FPendingAction = action;
        FDue = FHooks.Now() + (delay ? kHandOffDelayMs : 0);
        UpdateControls();
        if (!delay && !FBatch) TickSoon();
    }
}

void TPhotoMinify9Form::TickSoon() {
    // Sources due now start at once, not at the next of the timer's ticks.
    QTimer::singleShot(0, this, [this] {
        if (Poll->isActive() && !FBatch) PollTimer();
    });
}

void TPhotoMinify9Form::ClearResults() {
    FSummary.clear();
    FDetails.clear();
    FFolder.clear();
    FFiles.clear();
    FThumbs.clear();
    DropArea->SetHint(QString());
}

void TPhotoMinify9Form::GatherStarts(std::function<bool()> starts, uint64_t holdMs) {
    FGatherStarts = std::move(starts);
    FGatherUntil = FHooks.Now() + holdMs;
}

void TPhotoMinify9Form::StartBatchIfDue() {
    if (FPending.empty() || FHooks.Now() < FDue) return;
    if (FGatherStarts) {
        if (FHooks.Now() < FGatherUntil && FGatherStarts()) return;
        // Gathered once: later starts are the user's next selection.
        FGatherStarts = nullptr;
    }
    FAction = FPendingAction;
    FBatchClipboardSeq = FClipboardSeq;
    FBatchStartedAt = FHooks.Now();
    {
        // A batch that cannot be made takes the pending sources with it; its
        // error reaches the error box through the tick's guard.
        TScopeExit taken([this] {
            FPending.clear();
            UpdateControls();
        });
        FBatch = std::make_unique<TResizeBatch>(FPending, FOptions);
        ClearResults();
    }
    Progress->setRange(0, static_cast<int>(FBatch->Items.size()));
    Progress->setValue(0);
    SetStatus(Utf8(Tr("Bilder werden verkleinert …")));
}

void TPhotoMinify9Form::PollTimer() {
    if (FModal || FSharing || FDragging) return;
    // A tick may run a modal box; no second tick may start inside it.
    Poll->stop();
    Guarded([this] { Tick(); });
    if (!(FClosing && !FBatch)) Poll->start();
}

void TPhotoMinify9Form::Tick() {
    if (FBatch) {
        if (FBatch->Done()) {
            if (FClosing) {
                FBatch.reset();
                PostClose();
            } else {
                FinishBatch();
            }
        } else if (!FBatch->Stopped()) {
            Progress->setValue(std::min(FBatch->Completed(), Progress->maximum()));
            SetStatus(QString::fromUtf8(TrN("%1 von %2 fertig …", "%1 von %2 fertig …", Progress->maximum()))
                          .arg(Progress->value())
                          .arg(Progress->maximum()));
        }
        return;
    }
    if (FClosing) return;
    if (FHooks.Now() >= FCleanupAt) AutoCleanup();
    if (!FPending.empty())
        StartBatchIfDue();
    else if (FOptions.AutoUpdate)
        AutoCheck();
}

void TPhotoMinify9Form::FinishBatch() {
    const bool stopped = FBatch->Stopped();
    FFolder = FBatch->Folder;
    TBatchResults results;
    {
        TScopeExit release([this] {
            FBatch.reset();
            platform::ReturnFreeMemory();
            UpdateControls();
        });
        results = CollectResults(FBatch->Items, stopped);
        FFiles.insert(FFiles.end(), results.Files.begin(), results.Files.end());
        FDetails += results.Details;
        for (QImage& thumb : results.Thumbs)
            if (FThumbs.size() < kMaxThumbs) FThumbs.push_back(std::move(thumb));
    }
    const size_t images = results.Files.size() + static_cast<size_t>(results.Errors.size());
    if (!FFiles.empty()) FSummary = SummaryText(FFiles.size(), results.OriginalBytes, results.CopyBytes);
    DropArea->SetHint(FDetails.trimmed());
    DropArea->StateChanged();
    if (!stopped) NotifyIfAway(images, FBatchStartedAt);

    if (stopped) {
        SetStatus(Utf8(FFiles.empty() ? Tr("Auftrag abgebrochen.") : Tr("Abgebrochen. Fertige Kopien bleiben verfügbar.")));
    } else if (!results.Errors.isEmpty()) {
        SetStatus(FFiles.empty() ? Utf8(Tr("Es wurden keine Kopien erstellt."))
                                 : QString::fromUtf8(TrN("%1 Fehler. Fertige Kopien über die Aktionstasten verwenden.",
                                                       "%1 Fehler. Fertige Kopien über die Aktionstasten verwenden.",
                                                       results.Errors.size()))
                                       .arg(results.Errors.size()));
        QStringList lines;
        for (const QString& line : results.Errors) lines.push_back(line.trimmed());
        FHooks.Warning(this, lines.join(QLatin1Char('\n')).trimmed());
    } else if (!FFiles.empty()) {
        Share(FAction, true);
    }
    // The end of a batch is heard where the focus is: the drop area names the
    // result and describes the status.
    DropArea->setFocus(Qt::OtherFocusReason);
}

void TPhotoMinify9Form::NotifyIfAway(size_t images, uint64_t startedAt) {
    if (isActiveWindow()) return;
    if (images < kNotifyBatchImages && FHooks.Now() - startedAt < kNotifyBatchMs) return;
    const QString body = FSummary.isEmpty() ? Utf8(Tr("Es wurden keine Kopien erstellt.")) : FSummary;
    if (FHooks.Notify) {
        FHooks.Notify(Utf8(kApplicationTitle), body);
        return;
    }
    if (FNotifier == nullptr) FNotifier = new platform::TDesktopNotifier(this);
    FNotifier->Show(Utf8(kApplicationTitle), body, [this] { Guarded([this] { BringToFront(std::string()); }); });
}

void TPhotoMinify9Form::OpenClick() {
    if (FModal || FClosing || FSharing || FBatch) return;
    FModal = true;
    TScopeExit modal([this] { FModal = false; });
    const std::vector<std::filesystem::path> files = FHooks.OpenFiles(this, ChooserFilters(Utf8(kOpenDialogFilter)));
    if (!files.empty()) AddFiles(files, FOptions.Action, false);
}

void TPhotoMinify9Form::PasteClick() {
    if (FBatch || FSharing || FPasting) return;
    // What the clipboard holds is the user's to change: a hint, no failure.
    const auto hint = [this](const QString& text) {
        if (FHooks.Hint)
            FHooks.Hint(this, text);
        else
            ShowHint(this, text);
    };
    FPasting = true;
    try {
        FHooks.ReadClipboard(this, [this, hint](TPasteResult result) {
            FPasting = false;
            if (FClosing) return;
            if (!result.Error.empty())
                hint(QString::fromStdString(result.Error));
            else
                AddSources(result.Sources, FOptions.Action, false);
        });
    } catch (const std::exception& error) {
        FPasting = false;
        hint(QString::fromUtf8(error.what()));
    }
}

void TPhotoMinify9Form::ClearClick() {
    if (FBatch || !FPending.empty()) {
        FPending.clear();
        if (FBatch) FBatch->Cancel();
        SetStatus(Utf8(Tr("Auftrag abgebrochen.")));
        UpdateControls();
        return;
    }
    CleanupCommand();
}

void TPhotoMinify9Form::ActionClick(TShareAction action) {
    if (CanShare()) Share(action, false);
}

bool TPhotoMinify9Form::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool exactlyCtrl =
        (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) == Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Escape:
        if (!FBatch && FPending.empty()) return false;
        ClearClick();
        return true;
    case Qt::Key_V:
        if (!exactlyCtrl || !btnPaste->isEnabled()) return false;
        PasteClick();
        return true;
    case Qt::Key_O:
        if (!exactlyCtrl || !btnOpen->isEnabled()) return false;
        OpenClick();
        return true;
    case Qt::Key_C:
        if (!exactlyCtrl || !btnCopy->isEnabled()) return false;
        ActionClick(saCopy);
        return true;
    case Qt::Key_Q:
        if (!exactlyCtrl) return false;
        close();
        return true;
    default: return false;
    }
}

bool TPhotoMinify9Form::PressDefaultButton(QWidget* receiver) {
    // Enter presses the focused button, follows the focused link, opens the
    // file dialog from the drop area, else presses the default button.
    if (receiver == lblDonate || receiver == lblWebsite) return false;
    if (receiver == DropArea) {
        OpenClick();
        return true;
    }
    auto* focused = qobject_cast<QPushButton*>(receiver);
    QPushButton* target = focused != nullptr && focused->window() == this ? focused : FDefault;
    if (target == nullptr || !target->isEnabled()) return false;
    target->click();
    return true;
}

bool TPhotoMinify9Form::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) return false;
    // A key left unused by its widget travels to the parents and passes
    // here again; the conditions are the same, so it is never used twice.
    auto* key = static_cast<QKeyEvent*>(event);
    bool used = false;
    Guarded([&] {
        used = FormKeyDown(key->key(), key->modifiers());
        if (!used && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) == 0)
            used = PressDefaultButton(widget);
    });
    return used;
}

bool TPhotoMinify9Form::AcceptsHandOff() const { return !FClosing; }

void TPhotoMinify9Form::BringToFront(const std::string& activationToken) {
    BringWindowToFront(*this, activationToken);
}

TDropAreaView TPhotoMinify9Form::DropAreaView() const {
    TDropAreaView view;
    view.Status = StatusLineText(FStatusText);
    if (FBatch) {
        view.Picture = TDropAreaView::dpWorking;
        view.Progress = StatusLineText(FStatusText);
    } else if (!FFiles.empty()) {
        view.Picture = TDropAreaView::dpResults;
        view.Thumbs = FThumbs;
        view.Summary = FSummary;
        for (const QString& line : FDetails.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            view.Copies.push_back(line);
    } else {
        view.Picture = TDropAreaView::dpInvitation;
        view.Hint = InvitationHint(FOptions);
    }
    return view;
}

bool TPhotoMinify9Form::CanDragOut() const { return !FFiles.empty() && !FBatch; }

void TPhotoMinify9Form::DragOut() {
    FDragging = true;
    TScopeExit dragging([this] { FDragging = false; });
    // The first copy that has a thumbnail stands for all of them.
    const auto shown = std::find_if(FThumbs.begin(), FThumbs.end(), [](const QImage& t) { return !t.isNull(); });
    FHooks.DragFilesOut(DropArea, FFiles, shown != FThumbs.end() ? *shown : QImage());
}

void TPhotoMinify9Form::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!FStarted) Guarded([this] { FormShow(); });
}

void TPhotoMinify9Form::FormShow() {
    FStarted = true;
    FCleanupAt = FHooks.Now();
    // Poll runs whatever happens to the command line's files.
    TScopeExit poll([this] { Poll->start(); });
    // A first instance started by the file manager treats its own file
    // exactly like a handed-over one.
    const TCommandLine commandLine = ReadCommandLine();
    if (!commandLine.Files.empty()) AddHandOff(commandLine.Files, commandLine.Copy);
}

void TPhotoMinify9Form::closeEvent(QCloseEvent* event) {
    bool allow = false;
    Guarded([&] { allow = FormCloseQuery(); });
    if (allow)
        event->accept();
    else
        event->ignore();
}

bool TPhotoMinify9Form::FormCloseQuery() {
    // Waiting for another program's answer holds nothing up: the program
    // goes on by itself, and its answer dies with the window.
    if ((FSharing && !FShareWaiting) || FDragging) return false;
    FClosing = true;
    if (FBatch) {
        // The tick frees the batch once its workers have ended and asks again.
        FBatch->Cancel();
        SetStatus(Utf8(Tr("Verarbeitung wird beendet …")));
        return false;
    }
    return true;
}

void TPhotoMinify9Form::PostClose() {
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

bool TPhotoMinify9Form::RefusesDrops() const { return FDragging || FClosing || FModal || FSharing; }

void TPhotoMinify9Form::dragEnterEvent(QDragEnterEvent* event) {
    if (RefusesDrops() || !event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TPhotoMinify9Form::dragMoveEvent(QDragMoveEvent* event) {
    if (RefusesDrops() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TPhotoMinify9Form::dropEvent(QDropEvent* event) {
    Guarded([&] {
        if (RefusesDrops()) {
            event->ignore();
            return;
        }
        // Copy only: a source that offers a move must never delete its files
        // because the window took them.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        std::vector<std::filesystem::path> paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
        if (!paths.empty()) AddFiles(paths, FOptions.Action, false);
    });
}

} // namespace pm
