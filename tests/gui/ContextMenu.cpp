// The context-menu verb against a temporary data folder: the files and what
// the desktop reads from them, repeat and removal behaviour, the failure
// messages, and the quoting of awkward program paths checked with the real
// launchers (gio, sh) where they are installed.
#include "app/Resize.AppIcon.h"
#include "base/Error.h"
#include "windows/Resize.ContextMenu.h"
#include "windows/Resize.Windows.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace pm;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

bool IsExecutable(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Every file and folder below root with its content and mode, for comparing trees.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string mode = std::to_string(static_cast<int>(e.status().permissions()));
        tree[fs::relative(e.path(), root).string()] =
            e.is_directory() ? "dir " + mode : mode + " " + ReadText(e.path());
    }
    return tree;
}

std::string Line(const std::string& text, const std::string& prefix, size_t nth = 0) {
    size_t pos = 0;
    while ((pos = text.find("\n" + prefix, pos)) != std::string::npos) {
        if (nth-- == 0) {
            const size_t start = pos + 1;
            return text.substr(start, text.find('\n', start) - start);
        }
        ++pos;
    }
    return {};
}

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A stand-in for the program: appends its arguments, NUL-terminated, to a new
// file in outDir per start, so background starts cannot interleave.
void WriteRecorder(const fs::path& program, const fs::path& outDir) {
    fs::create_directories(program.parent_path());
    WriteText(program, "#!/bin/sh\n"
                       "out=$(mktemp '" + outDir.string() + "/start.XXXXXX')\n"
                       "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out\"; done\n");
    fs::permissions(program, fs::perms::owner_all);
}

// The argument lists of all starts recorded in outDir, once `count` of them are complete.
std::vector<std::vector<std::string>> WaitForStarts(const fs::path& outDir, size_t count, size_t argsEach) {
    QDeadlineTimer deadline(10000);
    for (;;) {
        std::vector<std::vector<std::string>> starts;
        for (const auto& e : fs::directory_iterator(outDir)) {
            std::vector<std::string> args;
            const std::string raw = ReadText(e.path());
            for (size_t pos = 0, end; (end = raw.find('\0', pos)) != std::string::npos; pos = end + 1)
                args.push_back(raw.substr(pos, end - pos));
            if (args.size() == argsEach) starts.push_back(args);
        }
        if (starts.size() >= count || deadline.hasExpired()) {
            std::sort(starts.begin(), starts.end());
            return starts;
        }
        QThread::msleep(20);
    }
}

int Run(const QString& program, const QStringList& args, const fs::path& cwd = {}, QString* output = nullptr) {
    QProcess p;
    if (!cwd.empty()) p.setWorkingDirectory(Q(cwd));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) return -1;
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A path that needs every escape the Exec rules know.
const fs::path kAwkwardDir = "dir with 'single' \"double\" $HOME `tick` 100% back\\slash";
// GLib checks that the program exists before it undoes "%%", so its launchers
// cannot start a program whose path has a '%'; the launcher test leaves it out.
const fs::path kLaunchableDir = "dir with 'single' \"double\" $HOME `tick` back\\slash";

} // namespace

class ContextMenuTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path home_;
    const fs::path program_ = "/opt/photo Minify/photominify";

    void ExpectError(const std::function<void()>& action, const char* message) {
        try {
            action();
            QFAIL(("no error, expected " + std::string(message)).c_str());
        } catch (const Error& e) {
            QCOMPARE(std::string(e.what()), std::string(message));
        }
    }

private slots:
    void init() {
        QVERIFY(tmp_.isValid());
        const char* row = QTest::currentDataTag();
        home_ = fs::path(tmp_.path().toStdString()) / QTest::currentTestFunction() / (row ? row : "") / "share";
        fs::create_directories(home_);
    }

    void filesAndTheirContents() {
        RegisterContextMenuIn(home_, program_, true);
        QVERIFY(IsContextMenuRegisteredIn(home_));

        const std::string entry = ReadText(home_ / kApplicationEntryPath);
        QCOMPARE(Line(entry, "Name="), std::string("Name=photoMinify"));
        QCOMPARE(Line(entry, "Exec="), std::string("Exec=\"/opt/photo Minify/photominify\" %F"));
        QCOMPARE(Line(entry, "Name=", 1), std::string("Name=Mit photoMinify verkleinern und kopieren"));
        QCOMPARE(Line(entry, "Exec=", 1), std::string("Exec=\"/opt/photo Minify/photominify\" --copy %f"));
        QVERIFY(entry.find("\n[Desktop Action copy]\n") != std::string::npos);
        const std::string types = Line(entry, "MimeType=");
        for (const char* t : {"image/jpeg;", "image/png;", "image/heif;", "image/jxl;", "image/x-adobe-dng;",
                              "image/x-canon-cr2;", "image/x-canon-cr3;", "image/x-canon-crw;", "image/x-nikon-nef;",
                              "image/x-nikon-nrw;", "image/x-sony-arw;", "image/x-sony-sr2;", "image/x-sony-srf;",
                              "image/x-fuji-raf;", "image/x-olympus-orf;", "image/x-panasonic-rw2;",
                              "image/x-pentax-pef;", "image/x-panasonic-rw;", "image/x-samsung-srw;"})
            QVERIFY2(types.find(t) != std::string::npos, t);

        const std::string dolphin = ReadText(home_ / kDolphinMenuPath);
        QCOMPARE(Line(dolphin, "MimeType="), std::string("MimeType=image/*;"));
        QCOMPARE(Line(dolphin, "X-KDE-Priority="), std::string("X-KDE-Priority=TopLevel"));
        QCOMPARE(Line(dolphin, "Exec="), std::string("Exec=\"/opt/photo Minify/photominify\" --copy %f"));

        const std::string nemo = ReadText(home_ / kNemoActionPath);
        QCOMPARE(Line(nemo, "Exec="), std::string("Exec='/opt/photo Minify/photominify' --copy %F"));
        QCOMPARE(Line(nemo, "Mimetypes="), std::string("Mimetypes=image/*;"));

        // The icon every entry names is the program's own file, byte for byte.
        for (const auto& [file, key] : {std::pair{kApplicationEntryPath, "Icon="}, {kDolphinMenuPath, "Icon="},
                                        {kNemoActionPath, "Icon-Name="}})
            QCOMPARE(Line(ReadText(home_ / file), key), key + std::string("Tolvane.PhotoMinify9"));
        QCOMPARE(Line(entry, "Icon=", 1), std::string("Icon=Tolvane.PhotoMinify9"));
        const std::string icon = ReadText(home_ / kIconPath);
        QVERIFY(icon.find("<svg") != std::string::npos);
        QVERIFY(icon == ReadText(fs::path(PM_TEST_DATA) / "../../app/icons/Tolvane.PhotoMinify9.svg"));

        const std::string script = ReadText(home_ / kNautilusScriptPath);
        QVERIFY(script.starts_with("#!/bin/sh\n"));
        QVERIFY(script.find("program='/opt/photo Minify/photominify'\n") != std::string::npos);

        // Dolphin ignores a service menu without the executable bit; GNOME Files a script without it.
        QVERIFY(IsExecutable(home_ / kDolphinMenuPath));
        QVERIFY(IsExecutable(home_ / kNautilusScriptPath));
        QVERIFY(!IsExecutable(home_ / kApplicationEntryPath));
        QVERIFY(!IsExecutable(home_ / kNemoActionPath));
        QVERIFY(!IsExecutable(home_ / kIconPath));

        // The package must be one the MIME database accepts: the cache then knows *.srw.
        if (QStandardPaths::findExecutable("update-mime-database").isEmpty())
            QSKIP("update-mime-database not installed");
        QVERIFY(ReadText(home_ / "mime/globs2").find("image/x-samsung-srw:*.srw") != std::string::npos);
        if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty())
            QVERIFY(ReadText(home_ / "applications/mimeinfo.cache").find("image/x-samsung-srw=Tolvane.PhotoMinify9.desktop") !=
                    std::string::npos);
    }

    void entriesPassDesktopFileValidate_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/photominify";
        QTest::newRow("awkward") << Q("/tmp" / kAwkwardDir / "photominify");
    }
    void entriesPassDesktopFileValidate() {
        QFETCH(QString, program);
        const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
        if (validate.isEmpty()) QSKIP("desktop-file-validate not installed");
        RegisterContextMenuIn(home_, program.toStdString(), true);
        QString output;
        QCOMPARE(Run(validate, {Q(home_ / kApplicationEntryPath)}, {}, &output), 0);
        QVERIFY2(output.isEmpty(), qPrintable(output));
    }

    void registeringTwiceGivesTheSameFiles() {
        RegisterContextMenuIn(home_, program_, true);
        const auto first = Snapshot(home_);
        RegisterContextMenuIn(home_, program_, true);
        QVERIFY(first == Snapshot(home_));
    }

    void movedProgramRewritesEveryPath() {
        RegisterContextMenuIn(home_, "/old/place/photominify", true);
        RegisterContextMenuIn(home_, "/new/place/photominify", true);
        for (const char* file : {kApplicationEntryPath, kDolphinMenuPath, kNemoActionPath, kNautilusScriptPath}) {
            const std::string text = ReadText(home_ / file);
            QVERIFY2(text.find("/old/place") == std::string::npos, file);
            QVERIFY2(text.find("/new/place/photominify") != std::string::npos, file);
        }
    }

    void removalInAFreshFolderLeavesNothing() {
        const fs::path fresh = home_ / "not-yet";
        RegisterContextMenuIn(fresh, program_, true);
        RegisterContextMenuIn(fresh, program_, false);
        QVERIFY(!IsContextMenuRegisteredIn(fresh));
        // The data folder itself is shared and stays; everything below it was ours.
        QVERIFY(fs::is_directory(fresh));
        QVERIFY(fs::is_empty(fresh));
        RegisterContextMenuIn(fresh, program_, false); // removing twice is no error
    }

    void removalKeepsSharedFoldersAndOtherProgramsFiles() {
        const std::string otherEntry = "[Desktop Entry]\nType=Application\nName=Other\nExec=other %F\nMimeType=image/png;\n";
        WriteText(home_ / "applications/other.desktop", otherEntry);
        WriteText(home_ / "mime/packages/other.xml",
                  "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">"
                  "<mime-type type=\"application/x-other\"><glob pattern=\"*.other\"/></mime-type></mime-info>\n");
        WriteText(home_ / "nautilus/scripts/Other script", "#!/bin/sh\n");
        WriteText(home_ / "icons/hicolor/48x48/apps/other.png", "other");
        fs::create_directories(home_ / "kio/servicemenus"); // shared and empty: must survive too
        const auto before = Snapshot(home_);

        RegisterContextMenuIn(home_, program_, true);
        RegisterContextMenuIn(home_, program_, false);

        const auto after = Snapshot(home_);
        for (const auto& [path, content] : before) {
            if (path.starts_with("mime/") && path != "mime/packages" && path != "mime/packages/other.xml")
                continue; // the generated database, rebuilt by the cache command
            QVERIFY2(after.count(path) == 1 && after.at(path) == content, path.c_str());
        }
        for (const char* gone : {kApplicationEntryPath, kMimePackagePath, kDolphinMenuPath, kNemoActionPath,
                                 kNautilusScriptPath, kIconPath, "nemo", "icons/hicolor/scalable"})
            QVERIFY2(!fs::exists(home_ / gone), gone);
        if (!QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
            const std::string globs = ReadText(home_ / "mime/globs2");
            QVERIFY(globs.find("*.other") != std::string::npos);
            QVERIFY(globs.find("*.srw") == std::string::npos);
        }
    }

    void failuresGiveTheirMessages_data() {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("message");
        // A file where a folder belongs, or a folder where a file belongs, fails even for root.
        QTest::newRow("entries") << "file:applications" << true << kMenuNotWritable;
        QTest::newRow("entry folder read-only") << "readonly:" << true << kMenuNotWritable;
        QTest::newRow("script") << QString("dir:") + kNautilusScriptPath << true << kMenuCommandMissing;
        QTest::newRow("icons, the last folder") << "file:icons" << true << kMenuNotWritable;
        QTest::newRow("removal") << QString("dir:") + kApplicationEntryPath << false << kMenuNotRemovable;
    }
    void failuresGiveTheirMessages() {
        QFETCH(QString, blocker);
        QFETCH(bool, add);
        QFETCH(QString, message);
        const std::string kind = blocker.section(':', 0, 0).toStdString();
        const fs::path at = home_ / blocker.section(':', 1).toStdString();
        if (kind == "file") WriteText(at, "not a folder");
        if (kind == "dir") WriteText(at / "keeps it non-empty", "");
        if (kind == "readonly") {
            if (geteuid() == 0) QSKIP("root writes into read-only folders");
            fs::permissions(home_, fs::perms::owner_read | fs::perms::owner_exec);
        }
        ExpectError([&] { RegisterContextMenuIn(home_, program_, add); }, message.toUtf8().constData());
        if (kind == "readonly") fs::permissions(home_, fs::perms::owner_all);
        if (kind == "file") {
            // Nothing was written, and the folders this call made are gone again.
            QCOMPARE(Snapshot(home_).size(), size_t(1));
            RegisterContextMenuIn(home_, program_, false); // and nothing of ours to remove
        }
    }

    // GTK and Qt trust a cache that is newer than the theme folder, so one
    // made before registration would hide the icon, and one left after removal
    // would name an icon that is gone.
    void anExistingIconCacheFollowsTheIcon() {
        const QString update = QStandardPaths::findExecutable("gtk-update-icon-cache");
        if (update.isEmpty()) QSKIP("gtk-update-icon-cache not installed");
        const fs::path hicolor = home_ / "icons/hicolor";
        WriteText(hicolor / "48x48/apps/other.png", "other");
        QCOMPARE(Run(update, {"-q", "-t", Q(hicolor)}), 0);
        const auto cacheNames = [&](const char* name) {
            return ReadText(hicolor / "icon-theme.cache").find(name) != std::string::npos;
        };
        QVERIFY(cacheNames("other") && !cacheNames(kIconName));

        RegisterContextMenuIn(home_, program_, true);
        QVERIFY(cacheNames("other") && cacheNames(kIconName));
        RegisterContextMenuIn(home_, program_, false);
        QVERIFY(cacheNames("other") && !cacheNames(kIconName));
        QVERIFY(!fs::exists(hicolor / "scalable"));
    }

    // The launcher's own parser must get the awkward program path back as one argument.
    void desktopExecQuotingSurvivesTheLauncher() {
        const QString gio = QStandardPaths::findExecutable("gio");
        if (gio.isEmpty()) QSKIP("gio not installed");
        const fs::path out = home_ / "starts";
        fs::create_directories(out);
        const fs::path program = home_ / kLaunchableDir / "photominify";
        WriteRecorder(program, out);
        RegisterContextMenuIn(home_, program, true);

        const std::string entry = ReadText(home_ / kApplicationEntryPath);
        // The action's Exec line in an entry of its own, since gio launches only the main Exec.
        const fs::path actionEntry = home_ / "action.desktop";
        WriteText(actionEntry, "[Desktop Entry]\nType=Application\nName=Action\n" + Line(entry, "Exec=", 1) + "\n");

        const fs::path a = home_ / "a photo.jpg", b = home_ / "it's \"b\".jpg";
        QCOMPARE(Run(gio, {"launch", Q(home_ / kApplicationEntryPath), Q(a), Q(b)}), 0);
        auto starts = WaitForStarts(out, 1, 2);
        QCOMPARE(starts.size(), size_t(1));
        QCOMPARE(starts[0], (std::vector<std::string>{a.string(), b.string()}));

        fs::remove_all(out);
        fs::create_directories(out);
        QCOMPARE(Run(gio, {"launch", Q(actionEntry), Q(b)}), 0);
        starts = WaitForStarts(out, 1, 2);
        QCOMPARE(starts.size(), size_t(1));
        QCOMPARE(starts[0], (std::vector<std::string>{"--copy", b.string()}));
    }

    void desktopExecArgumentEscapes_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/usr/bin/pm" << "\"/usr/bin/pm\"";
        QTest::newRow("blank") << "/a b/pm" << "\"/a b/pm\"";
        QTest::newRow("reserved") << "/a\"b`c$d\\e" << "\"/a\\\"b\\`c\\$d\\\\e\"";
        QTest::newRow("percent") << "/100%/pm" << "\"/100%%/pm\"";
        QTest::newRow("single quote") << "/it's/pm" << "\"/it's/pm\"";
    }
    void desktopExecArgumentEscapes() {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(QString::fromStdString(DesktopExecArgument(argument.toStdString())), quoted);
    }

    // GNOME Files runs the script in the folder of the selection with names
    // relative to it; every name must reach its own start as an absolute path.
    void nautilusScriptStartsOncePerFileWithAbsolutePaths() {
        const fs::path out = home_ / "starts";
        fs::create_directories(out);
        const fs::path program = home_ / kAwkwardDir / "photominify";
        WriteRecorder(program, out);
        RegisterContextMenuIn(home_, program, true);
        const fs::path folder = home_ / "Fotos";
        fs::create_directories(folder);
        const QStringList names = {"a b.jpg", "it's \"q\".jpg", "new\nline.jpg", "-dash.jpg", "/elsewhere/x.jpg"};
        QCOMPARE(Run("/bin/sh", QStringList{Q(home_ / kNautilusScriptPath)} + names, folder), 0);

        std::vector<std::vector<std::string>> expected;
        for (const QString& n : names)
            expected.push_back({"--copy", n.startsWith('/') ? n.toStdString() : (folder / n.toStdString()).string()});
        std::sort(expected.begin(), expected.end());
        QCOMPARE(WaitForStarts(out, names.size(), 2), expected);
    }

    void publicFunctionsUseTheRunningProgramAndXdgDataHome() {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home_.string()));
        RegisterContextMenu(true);
        QVERIFY(IsContextMenuRegistered());
        const std::string self = fs::canonical(QCoreApplication::applicationFilePath().toStdString()).string();
        QCOMPARE(Line(ReadText(home_ / kApplicationEntryPath), "Exec="), "Exec=" + DesktopExecArgument(self) + " %F");
        RegisterContextMenu(false);
        QVERIFY(!IsContextMenuRegistered());
        qunsetenv("XDG_DATA_HOME");
    }
};

QTEST_GUILESS_MAIN(ContextMenuTest)
#include "ContextMenu.moc"
