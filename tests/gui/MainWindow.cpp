// The real main window, driven offscreen with a hand-worked clock and manual
// timer ticks: intake and its refusals, the delayed start of handed-over
// files, batches one after another, the results and their texts, keys and
// closing while a batch runs. Dialogs, the folder opening and the drag-out are
// answered by the test's hooks so nothing blocks.
#include "WindowRig.h"

#include "app/Resize.Main.Results.h"
#include "base/Translate.h"
#include "app/Resize.Main.h"
#include "gui/Resize.Mnemonics.h"
#include "app/Resize.MessageBoxes.h"
#include "app/Resize.Tolvane.h"
#include "options/Resize.Folders.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace pm;

namespace {

// Records what the window asks of the desktop and answers at once.
struct TRig : TWindowRig {
    // Milliseconds, as kHandOffDelayMs is added to it. Nothing advances it but a test's own
    // assignment, so delays can be checked to the exact millisecond.
    uint64_t Clock = 1000000;
    QStringList Warnings;
    // Starts as true so that a test expecting a paused timer also fails when no warning was shown;
    // only the Warning hook can turn it false.
    bool PollActiveInWarning = true;
    int Pastes = 0;
    int Opens = 0;
    std::vector<fs::path> OpenedFolders;
    std::vector<std::vector<fs::path>> Drags;
    QStringList Notices;
    // Runs in place of the file dialog, so code put here acts while the window believes its dialog
    // is open. The default chooses no files.
    std::function<std::vector<fs::path>()> OnOpen = [] { return std::vector<fs::path>{}; };
    std::function<void()> OnDrag = [] {};

    // A build with all three addresses; without them the links are hidden.
    TRig() {
        // These addresses are set through a free function, not kept in the rig, so a test can
        // replace them after building the rig but has to do so before Open shows the window.
        SetServiceAddresses({"https://www.example.org/photominify/", "https://example.org/spenden",
                             "https://updates.example.org/updateinfo/photominify-debian-amd64.info"});
    }
    // The hooks held by the window point into this struct. Members of a derived class die before
    // those of its base, so without this reset the window would outlive Clock, Warnings and the
    // other fields its hooks use.
    ~TRig() { Window.reset(); }
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    // The lambdas capture this, which ties them to one rig at one address; that is why copying is
    // deleted above. A test may change single hooks in the returned object before handing it to
    // Show.
    TMainWindowHooks Hooks() {
        TMainWindowHooks hooks;
        hooks.Now = [this] { return Clock; };
        // Looks at the timer at the moment the box would be open, because afterwards it runs again
        // and the pause could no longer be seen. It needs Window to be set, so it cannot serve a
        // warning raised before the rig holds its window.
        hooks.Warning = [this](QWidget*, const QString& text) {
            Warnings.push_back(text);
            PollActiveInWarning = Window->findChild<QTimer*>(QStringLiteral("Poll"))->isActive();
        };
        // Counts the request before OnOpen answers, so Opens also covers dialogs that end without
        // a choice.
        hooks.OpenFiles = [this](QWidget*, const QList<platform::TChooserFilter>&) {
            ++Opens;
            return OnOpen();
        };
        // Replies within the call and with nothing in it. A test therefore sees the count right
        // after the key press, without waiting for an event loop.
        hooks.ReadClipboard = [this](QObject*, const TPasteReply& reply) {
            ++Pastes;
            reply({});
        };
        hooks.OpenFolder = [this](const fs::path& folder, QObject*, const THandOffReply& reply) {
            OpenedFolders.push_back(folder);
            reply({});
        };
        // Title and body are joined with a bar, so one string comparison covers both;
        // notifyWhenAway expects the title, the bar and then the summary.
        hooks.Notify = [this](const QString& title, const QString& body) { Notices.push_back(title + '|' + body); };
        // OnDrag runs before this hook returns, that is while the window still counts itself as
        // dragging. Tests use that moment to try drops that must be ignored.
        hooks.DragFilesOut = [this](QObject*, const std::vector<fs::path>& files, const QImage&) {
            Drags.push_back(files);
            OnDrag();
        };
        return hooks;
    }

    // Builds the options from the defaults instead of loading them, so a selection saved by an
    // earlier test has no influence. Profile 0 is selected and profile 1 carries a stamp, which
    // lets a test see the hint change when it switches from one to the other.
    TPhotoMinify9Form& Open(TShareAction action) {
        TOptions options;
        options.Defaults();
        options.Action = action;
        options.Selected = 0;
        options.Profiles[1].Stamp.Enabled = true;
        // Quiet ticks would start real update checks against the build's address.
        options.AutoUpdate = false;
        return Show(options, Hooks());
    }
};

// The caller owns the returned object. The extra URLs are passed on unchanged, which allows
// addresses that are not local files to be mixed into a drop.
QMimeData* UrlData(const std::vector<fs::path>& files, const QList<QUrl>& extra) {
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    urls += extra;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// A drag entering the window, as a file manager offers it (copy or move).
// Qt delivers a drop only to the widget that accepted the enter.
bool Enter(QWidget& target) {
    // Created once and never deleted, so the pointer stays valid after the event has gone. The
    // path is only an offer; this helper creates no file for it.
    static QMimeData* const data = UrlData({"/enter.png"}, {});
    QDragEnterEvent event(QPoint(100, 100), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    return event.isAccepted();
}

// Sends a drop without a preceding enter, for drags that entered earlier. The event offers both
// copy and move, and an accepted drop must choose copy: after a move the source of a drag may
// delete its files. An ignored drop is left to the caller, who checks the pending count.
void DropOnly(QWidget& target, const std::vector<fs::path>& files, const QList<QUrl>& extra = {}) {
    std::unique_ptr<QMimeData> data(UrlData(files, extra));
    QDropEvent event(QPointF(100, 100), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    if (event.isAccepted()) QCOMPARE(event.dropAction(), Qt::CopyAction);
}

// The usual way in: as with a real drag, a refused enter means that no drop is delivered at all.
// Tests of refusals therefore look at the window's state, not at a result from here.
void Drop(QWidget& target, const std::vector<fs::path>& files, const QList<QUrl>& extra = {}) {
    if (Enter(target)) DropOnly(target, files, extra);
}

// The position is in the widget's own coordinates. The button is the one that caused the event and
// held is what is down afterwards: a release passes the left button with none held, a move passes
// no button with the left one held.
void Mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

QString Utf8(const char* text) { return QString::fromUtf8(text); }

} // namespace

// Qt Test runs the private slots as tests and calls a test once per row of the function with the
// same name plus _data. The helpers above the slots are ordinary methods and are not run. The
// tests share one image folder, so file names differ between them, while the window and its rig
// are new for each run.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Filled in initTestCase, because it lies below home_, which has to be checked first. The
    // folder disappears together with home_.
    fs::path images_;

    // Writes a real picture, its format taken from the suffix in the name. The default of 60 × 40
    // shows up again in the text of a copy in accessibleDropArea. A failure ends the whole run
    // through qFatal, since the check macros return without a value and cannot be used in a
    // function that returns a path.
    fs::path Image(const std::string& name, QColor color = Qt::darkCyan, int w = 60, int h = 40) {
        const fs::path path = images_ / name;
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        if (!image.save(QString::fromStdString(path.string()))) qFatal("cannot write %s", path.c_str());
        return path;
    }

    // The stream is a temporary and closes at the end of its statement, so the text is on disk
    // before the path is handed out.
    fs::path TextFile(const std::string& name, const std::string& text) {
        const fs::path path = images_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Numbers the files from 0 in the order returned: the stem "first" with a count of 3 gives
    // first0.png, first1.png and first2.png.
    std::vector<fs::path> Images(const std::string& stem, int count) {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) files.push_back(Image(stem + std::to_string(i) + ".png"));
        return files;
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        // Settings and cache are redirected before any window exists, so that saving a profile
        // choice neither reads nor overwrites the files of the user running the tests.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toUtf8());
        images_ = fs::path(home_.filePath(QStringLiteral("images")).toStdString());
        fs::create_directories(images_);
        // Several tests close or hide their only window. With Qt's default, that would ask the
        // application to quit while further tests still need it.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // An empty text means that no caption is compared, either because the widget is neither
        // button nor label or, as with lblWebsite, because the row leaves it open. Geometry and
        // visibility are checked in every row.
        const struct {
            const char* name;
            QRect geometry;
            const char* text;
        } rows[] = {
            {"lblTitle", {20, 13, 170, 37}, "photoMinify"},
            {"Profiles", {197, 20, 214, 27}, ""},
            {"btnSettings", {421, 16, 131, 32}, "Einstellungen …"},
            {"DropArea", {19, 68, 532, 167}, ""},
            {"btnCopy", {18, 250, 173, 42}, "Kopieren"},
            {"btnMail", {199, 250, 172, 42}, "E-Mail"},
            {"btnFolder", {379, 250, 173, 42}, "Ordner öffnen"},
            {"lblStatus", {21, 303, 531, 23}, "Dateien auswählen oder hier ablegen."},
            {"Progress", {21, 329, 529, 8}, ""},
            {"btnOpen", {18, 340, 173, 30}, "Öffnen …"},
            {"btnPaste", {199, 340, 172, 30}, "Einfügen"},
            {"btnClear", {379, 340, 173, 30}, "Aufräumen"},
            {"lblDonate", {384, 377, 80, 21}, "Spenden"},
            {"lblWebsite", {468, 377, 83, 21}, ""},
        };
        for (const auto& row : rows)
            QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.geometry << Utf8(row.text);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        QCOMPARE(window.size(), QSize(570, 405));
        QCOMPARE(window.windowTitle(), QStringLiteral("Tolvane photoMinify"));
        auto* widget = rig.Child(name.toLatin1().constData());
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->geometry(), geometry);
        // The progress bar is the one listed widget that stays hidden in an idle window; it
        // appears when a batch starts.
        QCOMPARE(widget->isVisible(), name != QStringLiteral("Progress"));
        // Buttons are compared without their mnemonic marker, so moving a marker to another letter
        // does not break this table; mnemonicsWithoutClashes looks after the letters.
        if (auto* b = qobject_cast<QPushButton*>(widget)) QCOMPARE(WithoutMnemonic(b->text()), text);
        if (auto* l = qobject_cast<QLabel*>(widget); l && !text.isEmpty()) QCOMPARE(l->text(), text);
    }

    // A build without website and donation addresses shows neither link.
    void linksHiddenWithoutAddresses() {
        TRig rig;
        // Has to stand between the rig, whose constructor sets the addresses, and Open, which
        // builds the window from them.
        SetServiceAddresses({});
        rig.Open(saCopy);
        QVERIFY(!rig.Child("lblWebsite")->isVisible());
        QVERIFY(!rig.Child("lblDonate")->isVisible());
        QVERIFY(rig.Child("btnClear")->isVisible());
    }

    // One line with CR LF as blanks, cut with "…"; the tooltip keeps the lines.
    void statusLine() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        auto* label = rig.Child<QLabel>("lblStatus");
        // CR LF counts as one break, not two: the label gets a single blank between the words and
        // the tooltip a single line feed.
        window.SetStatus(QStringLiteral("Zwei\r\nZeilen"));
        QCOMPARE(label->text(), QStringLiteral("Zwei Zeilen"));
        QCOMPARE(label->toolTip(), QStringLiteral("Zwei\nZeilen"));
        // Ten characters repeated 40 times give 400, too many for a label 531 pixels wide.
        // StatusText must still return the full text, so the cut concerns the display alone.
        const QString longText = QStringLiteral("Sehr lang ").repeated(40);
        window.SetStatus(longText);
        QCOMPARE(window.StatusText(), longText);
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    }

    void profilesAndHintFollowOptions() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saMail);
        auto* profiles = rig.Child<QComboBox>("Profiles");
        QCOMPARE(profiles->count(), 4);
        for (int i = 0; i < 4; ++i) {
            const TResizeProfile& p = window.Options().Profiles[static_cast<size_t>(i)];
            QCOMPARE(profiles->itemText(i), QString::fromStdString(p.Name) + Utf8("  ·  ") +
                                                QString::number(p.Edge) + QStringLiteral(" px"));
        }
        QCOMPARE(window.DropAreaView().Hint, QStringLiteral("Danach: E-Mail"));
        // Profile 1 is the one Open gave a stamp, so the hint gains its second part. The choice
        // must also be stored at once: the separate options object loaded below finds 1 without
        // the window having been closed.
        profiles->setCurrentIndex(1);
        QCOMPARE(window.DropAreaView().Hint, Utf8("Danach: E-Mail   ·   mit Wasserzeichen"));
        TOptions saved;
        saved.Load();
        QCOMPARE(saved.Selected, 1);
    }

    // Three files, then two more while the first batch runs: the two wait and
    // become the next batch after the first one's automatic action; that
    // start clears the first batch's copies.
    void dropsDuringBatchWait() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        // Four URLs arrive, but the web address is no local file and is left out, so three are
        // pending. From then on the clear button reads as cancel, even before the batch has
        // started.
        Drop(window, Images("first", 3), {QUrl(QStringLiteral("https://host/x.jpg"))});
        QCOMPARE(window.PendingCount(), size_t(3));
        QCOMPARE(WithoutMnemonic(rig.Child<QPushButton>("btnClear")->text()), QStringLiteral("Abbrechen"));
        // The tick moves the waiting files into a batch, so the pending count falls back to 0 and
        // the progress range becomes 3.
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        QCOMPARE(window.PendingCount(), size_t(0));
        QCOMPARE(window.StatusText(), Utf8("Bilder werden verkleinert …"));
        QCOMPARE(rig.Child<QProgressBar>("Progress")->maximum(), 3);
        QVERIFY(rig.Child("Progress")->isVisible());
        QCOMPARE(window.DropAreaView().Picture, TDropAreaView::dpWorking);

        Drop(window, Images("second", 2));
        QCOMPARE(window.PendingCount(), size_t(2));
        // The controls for new input are locked during the batch, yet the drop just before was
        // taken. Drops queue up while buttons and dialogs have to wait.
        for (const char* name : {"btnCopy", "btnOpen", "btnPaste", "Profiles"}) QVERIFY(!rig.Child(name)->isEnabled());
        // The file dialog is not available while a batch runs.
        auto* area = rig.Child("DropArea");
        Mouse(*area, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
        Mouse(*area, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(rig.Opens, 0);

        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(3));
        QCOMPARE(window.Thumbs().size(), size_t(3));
        // The automatic action runs once per batch, and before the waiting files start. The folder
        // is compared here because the next batch gets one of its own.
        QCOMPARE(rig.OpenedFolders, std::vector<fs::path>{window.Folder()});
        QCOMPARE(window.PendingCount(), size_t(2));
        QVERIFY(window.Summary().startsWith(Utf8("3 Bilder   ·   ")));
        // Each line of the details ends with CR LF, the last one included, so the number of breaks
        // equals the number of copies.
        QCOMPARE(window.Details().count(QStringLiteral("\r\n")), 3);
        QVERIFY(!rig.Child("btnCopy")->isEnabled()); // sources are pending

        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        // The results of the first batch are dropped when the next one starts, not when it ends,
        // so an action can never reach copies that are being replaced.
        QVERIFY(window.Files().empty());
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(2));
        QCOMPARE(rig.OpenedFolders.size(), size_t(2));
        QVERIFY(rig.OpenedFolders[0] != rig.OpenedFolders[1]);
        QCOMPARE(window.StatusText(), Utf8("Ordner mit den Kopien geöffnet."));
        QVERIFY(rig.Child("btnCopy")->isEnabled());
        QCOMPARE(window.DropAreaView().Picture, TDropAreaView::dpResults);
        // Enter presses the default button, the one of the options' action.
        QTest::keyClick(rig.Child("Profiles"), Qt::Key_Return);
        QCOMPARE(rig.OpenedFolders.size(), size_t(3));
    }

    // Handed-over files of the copy verb are pending and the options say
    // mail: a drop would mix two actions and is refused; the hand-off runs.
    void mixedActionIsRefused() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saMail);
        // Passing true gives these files the copy action, whatever the options say; here it
        // differs from the mail action that a drop would use.
        window.AddHandOff({Image("handed.png")}, true);
        QCOMPARE(window.PendingAction(), saCopy);
        Drop(window, {Image("dropped.png")});
        QCOMPARE(window.StatusText(),
                 Utf8("Andere Ausgabe wartet bereits. Bitte diese Auswahl danach erneut ablegen."));
        QCOMPARE(window.PendingCount(), size_t(1));
        rig.Clock += kHandOffDelayMs;
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        // The batch keeps the action its files came with, and the refused drop leaves no trace:
        // one copy results, with handed.png turned into handed.jpg.
        QCOMPARE(window.BatchAction(), saCopy);
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(1));
        QCOMPARE(window.Files()[0].filename().string(), std::string("handed.jpg"));
    }

    // A start's own files go at once. Hand-offs that join files still
    // waiting, one every 300 ms for 3 s, push the start back: one batch,
    // 450 ms after the last.
    void handOffsGatherIntoOneBatch() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        window.AddHandOff({Image("alone.png")}, true);
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        QVERIFY(rig.RunBatch());

        const uint64_t start = rig.Clock;
        // No tick falls between this hand-off and the next, so h1 finds h0 still waiting and joins
        // it.
        window.AddHandOff({Image("h0.png")}, true);
        for (int i = 1; i <= 10; ++i) {
            rig.Clock = start + 300 * uint64_t(i);
            window.AddHandOff({Image("h" + std::to_string(i) + ".png")}, true);
            // Each tick comes 299 ms after the latest hand-off and 1 ms before the next. From the
            // second round on more than 450 ms have passed since h0, so a delay counted from the
            // first file would have started a batch here.
            rig.Clock += 299;
            rig.Tick();
            QVERIFY(window.Batch() == nullptr);
        }
        const uint64_t last = start + 3000;
        // Checks both sides of the limit. The last hand-off comes at start + 3000, so the tick at
        // start + 3449 must do nothing and the one at start + 3450 must start the batch.
        rig.Clock = last + kHandOffDelayMs - 1;
        rig.Tick();
        QVERIFY(window.Batch() == nullptr);
        rig.Clock = last + kHandOffDelayMs;
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        // h0 to h10 make eleven files in one batch, kept in the order of arrival. Names in the
        // batch are those of the sources; the jpg suffix belongs to the copies.
        QCOMPARE(window.Batch()->Items.size(), size_t(11));
        QCOMPARE(window.Batch()->Items[10].Name, std::string("h10.png"));
        QVERIFY(rig.RunBatch());
    }

    // Drops during the window's own modal dialog or its drag-out are
    // ignored; a hand-off during the dialog still waits for it to close.
    void dropsIgnoredWhileModalOrDragging() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        const fs::path file = Image("modal.png");
        // Each drag entered before the dialog or the drag-out began and drops
        // while it runs; a new one cannot even enter.
        QVERIFY(Enter(window));
        // Runs inside the click below, while the window holds its dialog open. The same file is
        // dropped and handed over, so a pending count of 1 afterwards shows that one way was
        // closed and the other open.
        rig.OnOpen = [&] {
            DropOnly(window, {file});
            // QVERIFY leaves its function with a plain return, which does not compile in a lambda
            // that returns a vector. The inner lambda returns nothing and gives the macro a place
            // to return from.
            [&] { QVERIFY(!Enter(window)); }();
            rig.Tick(); // the timer does nothing while the dialog is open
            window.AddHandOff({file}, false);
            return std::vector<fs::path>{};
        };
        rig.Child<QPushButton>("btnOpen")->click();
        QCOMPARE(rig.Opens, 1);
        QVERIFY(!window.Modal());
        QCOMPARE(window.PendingCount(), size_t(1));
        rig.Clock += kHandOffDelayMs;
        rig.Tick();
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(1));

        auto* area = rig.Child("DropArea");
        QVERIFY(Enter(window));
        // Called from within the mouse move below. The window needs copies to drag out, which is
        // why the batch above has to finish first.
        rig.OnDrag = [&] {
            QVERIFY(window.Dragging());
            DropOnly(window, {file});
            QVERIFY(!Enter(window));
        };
        // The move covers exactly the distance at which Qt counts a press as a drag, so the
        // smallest valid drag must already begin the drag-out.
        const int d = QApplication::startDragDistance();
        Mouse(*area, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
        Mouse(*area, QEvent::MouseMove, {50 + d, 50}, Qt::NoButton, Qt::LeftButton);
        Mouse(*area, QEvent::MouseButtonRelease, {50 + d, 50}, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(rig.Drags.size(), size_t(1));
        QCOMPARE(rig.Drags[0], window.Files());
        QVERIFY(!window.Dragging());
        QCOMPARE(window.PendingCount(), size_t(0));
        QCOMPARE(rig.Opens, 1); // the drag was no click
    }

    void escape() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        auto* target = rig.Child<QPushButton>("btnOpen");
        // An event filter on the target sees the key only when the window's
        // preview let it pass.
        struct TProbe : QObject {
            int Keys = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                // Adds 1 for a key press and 0 for any other event. Returning false lets the event
                // go on to the button, so the probe counts without changing what happens.
                Keys += event->type() == QEvent::KeyPress;
                return false;
            }
        } probe;
        target->installEventFilter(&probe);

        // With nothing to cancel, Escape is left to the focused control and the status stays as it
        // was.
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(probe.Keys, 1);
        QCOMPARE(window.StatusText(), Utf8("Dateien auswählen oder hier ablegen."));

        // The file is queued, but no tick has started it. Escape now empties the queue and keeps
        // the key to itself, so the probe's count stays at 1.
        window.AddFiles({Image("esc.png")}, saCopy, false);
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(probe.Keys, 1);
        QCOMPARE(window.PendingCount(), size_t(0));
        QCOMPARE(window.StatusText(), Utf8("Auftrag abgebrochen."));

        window.AddFiles(Images("escbatch", 2), saCopy, false);
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        // Escape only marks the running batch as stopped; the batch object remains until its
        // workers have ended, which RunBatch waits for.
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(window.Batch()->Stopped());
        QCOMPARE(window.StatusText(), Utf8("Auftrag abgebrochen."));
        QVERIFY(rig.RunBatch());
        // Both texts are valid, because it depends on the workers' speed whether a copy was
        // finished before the stop. In either case cancelling must not bring up a warning.
        QVERIFY(window.StatusText() == Utf8("Auftrag abgebrochen.") ||
                window.StatusText() == Utf8("Abgebrochen. Fertige Kopien bleiben verfügbar."));
        QVERIFY(rig.Warnings.isEmpty());
    }

    // The last two columns are the expected numbers of paste and open requests. The rows with
    // extra modifiers expect 0 for both: a shortcut counts only with exactly Ctrl held.
    void shortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("pastes");
        QTest::addColumn<int>("opens");
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << 1 << 0;
        QTest::newRow("Ctrl+Shift+V") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0 << 0;
        QTest::newRow("Ctrl+Alt+V") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::AltModifier) << 0 << 0;
        QTest::newRow("V") << int(Qt::Key_V) << int(Qt::NoModifier) << 0 << 0;
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << int(Qt::ControlModifier) << 0 << 1;
        QTest::newRow("Ctrl+Shift+O") << int(Qt::Key_O) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0 << 0;
    }
    void shortcuts() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, pastes);
        QFETCH(int, opens);
        TRig rig;
        rig.Open(saCopy);
        // The key goes to the profile box rather than to the window, which shows that the
        // shortcuts also work while a child has the focus.
        QTest::keyClick(rig.Child("Profiles"), static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(rig.Pastes, pastes);
        QCOMPARE(rig.Opens, opens);
    }

    // The first close is refused and cancels; the window closes by itself
    // once the workers have ended, without the automatic action.
    void closeDuringBatch() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        Drop(window, Images("close", 3));
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        // close returns false when the window refuses it. The batch is stopped at the same time,
        // and from here on neither hand-offs nor drops are taken, since no later batch would run
        // them.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(window.StatusText(), Utf8("Verarbeitung wird beendet …"));
        QVERIFY(window.Batch()->Stopped());
        QVERIFY(!window.AcceptsHandOff());
        Drop(window, {Image("late.png")});
        QCOMPARE(window.PendingCount(), size_t(0));

        QVERIFY(rig.RunBatch());
        // The closing may follow a little after the batch has ended, so this waits for it instead
        // of testing once. The options ask for the folder to be opened, so an empty list of opened
        // folders shows that the action was skipped.
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(rig.OpenedFolders.empty());
        QVERIFY(window.Files().empty());
        QVERIFY(!rig.Child<QTimer>("Poll")->isActive());
    }

    // Failed sources: one line each in the warning box, no automatic action.
    void failedSources_data() {
        QTest::addColumn<bool>("withGoodOne");
        QTest::addColumn<QString>("status");
        QTest::newRow("all fail") << false << Utf8("Es wurden keine Kopien erstellt.");
        QTest::newRow("one of two fails") << true << Utf8("1 Fehler. Fertige Kopien über die Aktionstasten verwenden.");
    }
    void failedSources() {
        QFETCH(bool, withGoodOne);
        QFETCH(QString, status);
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        // The suffix is a supported one but the content is not, so the failure comes from reading
        // the file. notes.txt below fails by its suffix instead and gets a different message.
        std::vector<fs::path> files{TextFile("broken.jpg", "not a picture")};
        QString expected = Utf8("broken.jpg  –  Die Datei ist kein Bild in einem bekannten Format.");
        if (withGoodOne) {
            files.push_back(Image("good.png"));
        } else {
            files.push_back(TextFile("notes.txt", "text"));
            // A line feed joins both failures into one text, because the window is to show one box
            // for the batch and not one per file.
            expected += Utf8("\nnotes.txt  –  Nicht unterstütztes Bildformat.");
        }
        Drop(window, files);
        rig.Tick();
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.StatusText(), status);
        QCOMPARE(rig.Warnings, QStringList{expected});
        // The timer rests while the box is open, so no tick can start another batch behind it, and
        // it runs again once the box is closed.
        QVERIFY(!rig.PollActiveInWarning);
        QVERIFY(rig.Child<QTimer>("Poll")->isActive());
        QVERIFY(rig.OpenedFolders.empty());
        QCOMPARE(window.Files().size(), size_t(withGoodOne ? 1 : 0));
    }

    void savingPercent_data() {
        QTest::addColumn<qint64>("originals");
        QTest::addColumn<qint64>("copies");
        QTest::addColumn<int>("percent"); // -1: no percentage part
        QTest::newRow("90 %") << qint64(10000000) << qint64(1000000) << 90;
        // (8 - 1) / 8 is 87.5 %, exactly halfway, and goes to the even neighbour 88. The next row,
        // (200 - 3) / 200 or 98.5 %, goes down to 98 by the same rule; rounding halves up would
        // give 99.
        QTest::newRow("87.5 to even 88") << qint64(8) << qint64(1) << 88;
        QTest::newRow("98.5 to even 98") << qint64(200) << qint64(3) << 98;
        QTest::newRow("66.7 up") << qint64(3) << qint64(1) << 67;
        // (200 - 1) / 200 is 99.5 %, which rounds to 100. Neither 100 nor 0 is shown as a saving,
        // so this row and the next expect no percentage.
        QTest::newRow("99.5 rounds to 100") << qint64(200) << qint64(1) << -1;
        QTest::newRow("tiny saving rounds to 0") << qint64(1000000) << qint64(999999) << -1;
        QTest::newRow("same size") << qint64(1000) << qint64(1000) << -1;
        QTest::newRow("copies larger") << qint64(1000) << qint64(2000) << -1;
        QTest::newRow("no originals") << qint64(0) << qint64(0) << -1;
        // The saving is 3e18 bytes. Multiplied by 100 it would exceed the 64-bit range of about
        // 9.2e18, so a plain integer formula would fail this row.
        QTest::newRow("huge counts") << qint64(4000000000000000000) << qint64(1000000000000000000) << 75;
    }
    void savingPercent() {
        QFETCH(qint64, originals);
        QFETCH(qint64, copies);
        QFETCH(int, percent);
        const std::optional<int32_t> p = SavingPercent(originals, copies);
        QCOMPARE(p.value_or(-1), percent);
        const QString summary = SummaryText(1, originals, copies);
        QCOMPARE(summary.endsWith(Utf8(" % kleiner")), percent >= 0);
    }

    void summaryText() {
        // Sizes are formatted by the same function the window uses, so this test fixes the wording
        // and separators around them but not the number format.
        auto size = [](int64_t bytes) { return QString::fromStdString(SizeText(bytes)); };
        QCOMPARE(SummaryText(1, 10000000, 1000000), Utf8("1 Bild   ·   ") + size(10000000) + Utf8("  →  ") +
                                                        size(1000000) + Utf8("   ·   90 % kleiner"));
        QCOMPARE(SummaryText(2, 1000, 2000),
                 Utf8("2 Bilder   ·   ") + size(1000) + Utf8("  →  ") + size(2000));
    }

    // Copies without a usable thumbnail keep their place in the lists but
    // leave no picture; at most four pictures; a stopped batch has no errors.
    void collectResults() {
        // PNG keeps colours exactly, so a single pixel is enough later to tell which thumbnail was
        // taken.
        auto png = [](QColor color) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(color);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        };
        auto copy = [](const char* name, std::vector<uint8_t> thumb) {
            TResultImage item;
            item.Name = name;
            item.Path = fs::path("/out") / name;
            item.Bytes = 1000;
            item.Image.W = 10;
            item.Image.H = 20;
            item.Image.OriginalSize = 5000;
            item.Image.Thumb = std::move(thumb);
            return item;
        };
        // Item 1 has no thumbnail and item 3 has bytes that are no picture. Both stay in the file
        // list, but neither takes up one of the four picture places.
        std::vector<TResultImage> items{copy("1.jpg", {}), copy("2.jpg", png(Qt::red)),
                                        copy("3.jpg", {1, 2, 3}), copy("4.jpg", png(Qt::green))};
        TResultImage failed;
        failed.Name = "bad.png";
        failed.Error = "Kaputt.";
        // Has neither a path nor an error, like an item no worker got to. In a batch that was not
        // stopped it is reported as having no result.
        TResultImage untouched;
        untouched.Name = "never.png";
        items.push_back(failed);
        items.push_back(untouched);
        for (int i = 5; i <= 10; ++i) items.push_back(copy("n.jpg", png(Qt::blue)));

        const TBatchResults results = CollectResults(items, false);
        // Twelve items went in and the two without a copy are left out, which makes ten. The first
        // four usable thumbnails are red, green and two of the six blue ones.
        QCOMPARE(results.Files.size(), size_t(10));
        QCOMPARE(results.Files[2], fs::path("/out/3.jpg"));
        QCOMPARE(results.Thumbs.size(), size_t(4));
        const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::blue};
        for (size_t i = 0; i < 4; ++i) QCOMPARE(results.Thumbs[i].pixelColor(0, 0), colors[i]);
        QCOMPARE(results.Errors, (QStringList{Utf8("bad.png  –  Kaputt."), Utf8("never.png  –  Kein Ergebnis")}));
        // Ten copies of 5000 original bytes each; the failed and the untouched item add nothing to
        // either sum.
        QCOMPARE(results.OriginalBytes, int64_t(50000));
        QCOMPARE(results.CopyBytes, int64_t(10000));
        QVERIFY(results.Details.startsWith(Utf8("1.jpg   ·   10 × 20   ·   ") +
                                           QString::fromStdString(SizeText(1000)) + QStringLiteral("\r\n")));
        QCOMPARE(results.Details.count(QStringLiteral("\r\n")), 10);

        // After a stop, items without a result are expected, so the same list yields no errors,
        // not even for the item that really failed.
        QVERIFY(CollectResults(items, true).Errors.isEmpty());
    }

    // A long batch that ends while the user is in another window is announced
    // once; a short one, or one watched in the window, is not.
    void notifyWhenAway_data() {
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("runMs");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("notified");
        // The rows sit on both sides of the two limits. Twenty images are enough without any
        // running time, and 10000 ms are enough for two images, while 19 images in 9999 ms miss
        // both. The last row meets both, but the window is active.
        QTest::newRow("many, away") << 20 << 0 << false << true;
        QTest::newRow("few, away") << 19 << 9999 << false << false;
        QTest::newRow("long, away") << 2 << 10000 << false << true;
        QTest::newRow("many, watched") << 20 << 20000 << true << false;
    }
    void notifyWhenAway() {
        QFETCH(int, images);
        QFETCH(int, runMs);
        QFETCH(bool, active);
        QFETCH(bool, notified);
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        // A second window takes the focus from the main one; without it the main window could stay
        // active and the cases of being away would not be tested.
        QWidget other;
        other.show();
        QWidget& focused = active ? static_cast<QWidget&>(window) : other;
        focused.activateWindow();
        QTRY_VERIFY(focused.isActiveWindow());
        Drop(window, Images("n", images));
        rig.Tick();
        // The clock moves after the tick that starts the batch and before its end is handled, so
        // the window sees a running time of runMs however fast the workers are.
        rig.Clock += static_cast<uint64_t>(runMs);
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(images));
        if (notified)
            QCOMPARE(rig.Notices, QStringList{Utf8("Tolvane photoMinify|") + window.Summary()});
        else
            QVERIFY(rig.Notices.isEmpty());
    }

    // What a screen reader finds: the panel's state as name and description,
    // one element per copy with its name and size.
    void accessibleDropArea() {

        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        // Fetched once and used through all states, so the texts must come from the window's
        // current state on each request and not from the time the interface was made.
        QAccessibleInterface* area = QAccessible::queryAccessibleInterface(rig.Child("DropArea"));
        QVERIFY(area != nullptr);
        QCOMPARE(area->text(QAccessible::Name), Utf8("Bilder hier ablegen"));
        QVERIFY(area->text(QAccessible::Description).endsWith(Utf8("Danach: Ordner öffnen")));
        QCOMPARE(area->childCount(), 0);

        Drop(window, Images("a", 2));
        rig.Tick();
        QCOMPARE(area->text(QAccessible::Name), Utf8("Kopien werden erstellt …"));
        QVERIFY(rig.RunBatch());
        QCOMPARE(area->text(QAccessible::Name),
                 SpokenText(window.Summary()) + Utf8(". Ordner mit den Kopien geöffnet."));
        QCOMPARE(area->childCount(), 2);
        QAccessibleInterface* first = area->child(0);
        QVERIFY(first != nullptr);
        QCOMPARE(area->child(0), first); // one interface per copy
        QCOMPARE(area->indexOfChild(first), 0);
        QCOMPARE(first->role(), QAccessible::Graphic);
        QVERIFY(first->text(QAccessible::Name).startsWith(Utf8("a0.jpg   ·   60 × 40   ·   ")));
        QVERIFY(!first->rect().isEmpty());

        auto* status = rig.Child<QLabel>("lblStatus");
        QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
                 Utf8("Ordner mit den Kopien geöffnet."));
    }

    // The window in each language: German without a catalogue, English with
    // the build's; the filter's labels follow too.
    void inEachLanguage_data() {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("filter");
        QTest::newRow("de") << QString() << Utf8("Öffnen …") << Utf8("Bilder hier ablegen")
                            << Utf8("Bilder und RAW-Dateien");
        QTest::newRow("en") << QStringLiteral(PM_BUILD_DIR "/locale/en/LC_MESSAGES/photominify.mo")
                            << Utf8("Open…") << Utf8("Drop images here") << Utf8("Images and RAW files");
    }
    void inEachLanguage() {
        QFETCH(QString, catalogue);
        QFETCH(QString, open);
        QFETCH(QString, area);
        QFETCH(QString, filter);
        // Loaded before the window is built, so that its captions are made in this language. The
        // English row needs the catalogue from the build folder and fails here if it is not there.
        QVERIFY(LoadCatalogue(catalogue.toStdString()));
        // The catalogue applies beyond this test, so the destructor goes back to German even when
        // a failed check returns early. It is declared before the rig and therefore runs after the
        // window is gone.
        struct TGerman {
            ~TGerman() { LoadCatalogue({}); }
        } german;
        TRig rig;
        rig.Open(saFolder);
        QCOMPARE(WithoutMnemonic(rig.Child<QPushButton>("btnOpen")->text()), open);
        QCOMPARE(QAccessible::queryAccessibleInterface(rig.Child("DropArea"))->text(QAccessible::Name), area);
        QCOMPARE(ChooserFilters(Utf8(kOpenDialogFilter)).front().Name, filter);
    }

    void openDialogFilter() {
        // Every pattern in both cases, so that no chooser hides "IMG_1.JPG".
        const QString raw = QStringLiteral("*.dng *.DNG *.cr2 *.CR2 *.cr3 *.CR3 *.crw *.CRW *.nef *.NEF *.nrw *.NRW "
                                           "*.arw *.ARW *.sr2 *.SR2 *.srf *.SRF *.raf *.RAF *.orf *.ORF *.rw2 *.RW2 "
                                           "*.pef *.PEF *.srw *.SRW *.raw *.RAW");
        // The RAW patterns appear twice, at the end of the joint group and alone in the second
        // one. A new format has to be added to both expectations, which is why they share one
        // string.
        QCOMPARE(QtFileFilter(ChooserFilters(Utf8(kOpenDialogFilter))),
                 QStringLiteral("Bilder und RAW-Dateien (*.jpg *.JPG *.jpeg *.JPEG *.jpe *.JPE *.jfif *.JFIF *.png "
                                "*.PNG *.tif *.TIF *.tiff *.TIFF *.bmp *.BMP *.gif *.GIF *.webp *.WEBP *.heic *.HEIC "
                                "*.heif *.HEIF *.avif *.AVIF *.psd *.PSD *.jxl *.JXL ") +
                     raw + QStringLiteral(");;Kamera-RAW (") + raw + QStringLiteral(")"));
    }

    // A folder gives the supported images inside it, sub-folders included,
    // in name order; one without any says so and queues nothing.
    void foldersGiveTheirImages() {
        const fs::path folder = images_ / "holiday";
        fs::create_directories(folder / "day 2");
        fs::create_directories(images_ / "nothing" / "inside");
        // b.png is written before a.png, so the order expected below cannot come from the order of
        // creation.
        for (const char* name : {"b.png", "a.png", "day 2/c.png"})
            QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString((folder / name).string())));
        std::ofstream(folder / "notes.txt") << "no picture";
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        // This folder holds only an empty sub-folder, so the search has to go down before it can
        // report that nothing was found. The message names the folder without its path.
        Drop(window, {images_ / "nothing"});
        QCOMPARE(window.PendingCount(), size_t(0));
        QCOMPARE(window.StatusText(), Utf8("Im Ordner „nothing“ sind keine Bilder."));
        // notes.txt is passed over in silence, unlike in failedSources, where a text file dropped
        // directly is queued and then reported as an error.
        Drop(window, {folder});
        QCOMPARE(window.PendingCount(), size_t(3));
        rig.Tick();
        QVERIFY(window.Batch() != nullptr);
        std::vector<std::string> names;
        for (const TResultImage& item : window.Batch()->Items) names.push_back(item.Name);
        QCOMPARE(names, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        QVERIFY(rig.RunBatch());
        QCOMPARE(window.Files().size(), size_t(3));
    }

    // A clipboard without pictures is a hint for the user, not a failure.
    void pasteWithoutPicturesIsAHint() {
        TRig rig;
        QStringList hints;
        // Starts from the rig's hooks and replaces two of them. Show is called directly, because
        // Open would put in the unchanged set.
        TMainWindowHooks hooks = rig.Hooks();
        // Throws during the call instead of replying. The window must catch this, pass the text on
        // as a hint and leave the queue empty.
        hooks.ReadClipboard = [](QObject*, const TPasteReply&) { throw std::runtime_error("Nur Text."); };
        hooks.Hint = [&](QWidget*, const QString& text) { hints.push_back(text); };
        TOptions options;
        options.Defaults();
        options.AutoUpdate = false;
        TPhotoMinify9Form& window = rig.Show(options, hooks);
        window.PasteClick();
        QCOMPARE(hints, QStringList{QStringLiteral("Nur Text.")});
        QVERIFY(rig.Warnings.isEmpty());
        QCOMPARE(window.PendingCount(), size_t(0));
    }

    // Tab follows reading order from the top left, and after a batch the
    // focus rests on the drop area, which names the result and describes
    // the status; Space there opens the file dialog, Ctrl+Q quits.
    void keyboardAndFocus() {
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saFolder);
        // The focus widget exists only in the active window, so the checks below would meet a null
        // pointer without the activation and the wait.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Drop(window, Images("k", 2));
        rig.Tick();
        QCOMPARE(QApplication::focusWidget(), rig.Child("DropArea")); // the profile box was disabled
        QVERIFY(rig.RunBatch());
        QCOMPARE(QApplication::focusWidget(), rig.Child("DropArea"));
        QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        QVERIFY(focused->text(QAccessible::Name).startsWith(Utf8("2 Bilder, ")));
        QVERIFY(!focused->text(QAccessible::Name).contains(QChar(0x00B7)));
        QVERIFY(focused->text(QAccessible::Name).endsWith(Utf8(". Ordner mit den Kopien geöffnet.")));

        rig.Child("Profiles")->setFocus();
        QStringList order;
        // The focus chain is a ring, so the walk ends on coming back to the profile box. Eleven
        // entries are expected; the bound of twelve lets one surplus entry in, which then fails
        // the comparison, and keeps the loop finite.
        for (QWidget* w = rig.Child("Profiles"); order.size() < 12; w = w->nextInFocusChain()) {
            // The chain also contains hidden, disabled and click-only widgets that Tab passes
            // over. The copy buttons count only because the batch above has left results that
            // enable them.
            if (w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && w->window() == &window)
                order.push_back(w->objectName());
            if (w->nextInFocusChain() == rig.Child("Profiles")) break;
        }
        QCOMPARE(order, (QStringList{"Profiles", "btnSettings", "DropArea", "btnCopy", "btnMail", "btnFolder",
                                     "btnOpen", "btnPaste", "btnClear", "lblDonate", "lblWebsite"}));

        QTest::keyClick(rig.Child("DropArea"), Qt::Key_Space);
        QCOMPARE(rig.Opens, 1);
        // Return on the drop area opens the dialog as Space does. It must not reach the default
        // button, as it does from the profile box in dropsDuringBatchWait.
        QTest::keyClick(rig.Child("DropArea"), Qt::Key_Return);
        QCOMPARE(rig.Opens, 2);
        QTest::keyClick(rig.Child("DropArea"), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window.isVisible());
    }

    // Every captioned control has a mnemonic, and no two share one, in both
    // languages.
    void mnemonicsWithoutClashes_data() {
        QTest::addColumn<QString>("catalogue");
        QTest::newRow("de") << QString();
        QTest::newRow("en") << QStringLiteral(PM_BUILD_DIR "/locale/en/LC_MESSAGES/photominify.mo");
    }
    void mnemonicsWithoutClashes() {
        QFETCH(QString, catalogue);
        QVERIFY(LoadCatalogue(catalogue.toStdString()));
        struct TGerman {
            ~TGerman() { LoadCatalogue({}); }
        } german;
        TRig rig;
        TPhotoMinify9Form& window = rig.Open(saCopy);
        QSet<QChar> letters;
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            const QString text = button->text();
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text));
            // Compared in lower case, since Alt with a letter makes no difference between upper
            // and lower case.
            const QChar letter = text[at + 1].toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(text));
            letters.insert(letter);
        }
        // Seven captioned buttons: settings, three actions, open, paste and clear. The count also
        // catches an empty search, which would let the loop pass without checking anything. A new
        // button changes this number.
        QCOMPARE(letters.size(), 7);
    }

    // However many images fail, the box keeps to the screen: a count, a
    // list that scrolls, and an OK button within reach.
    void errorBoxFitsTheScreen() {
        QStringList lines;
        for (int i = 0; i < 100; ++i)
            lines.push_back(QStringLiteral("phone%1.jpg  –  Nicht unterstütztes Bildformat.").arg(i));
        TErrorListBox box(nullptr, lines);
        box.show();
        // Sizes are final only once the box is on the screen, so the geometry is read after this
        // wait.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QRect screen = box.screen()->availableGeometry();
        QVERIFY(box.frameGeometry().height() <= screen.height());
        QVERIFY(box.height() <= 1000);
        auto* ok = box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // The button sits inside nested widgets, so its corner is first converted to the box's
        // coordinates. Its whole rectangle has to lie within the box, not just its corner.
        QVERIFY(box.rect().contains(QRect(ok->mapTo(&box, QPoint(0, 0)), ok->size())));
        QCOMPARE(box.findChild<QLabel*>(QStringLiteral("Headline"))->text(),
                 Utf8("100 Bilder konnten nicht verkleinert werden:"));
        auto* list = box.findChild<QPlainTextEdit*>();
        // A scroll bar has a maximum above 0 only when the text is longer than the view, so this
        // shows that the list scrolls instead of stretching the box.
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        // One hundred lines are separated by 99 line feeds: none is lost, and no empty line
        // follows the last.
        QCOMPARE(list->toPlainText().count(QLatin1Char('\n')), 99);
    }
};

// Supplies main with a QApplication, which the widgets need. Since the test class with Q_OBJECT
// stands in a source file, its generated moc code is included right after this line; without it
// the program would not link.
QTEST_MAIN(MainWindowTest)
#include "MainWindow.moc"
