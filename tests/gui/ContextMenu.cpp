// The context-menu verb against temporary data and config folders: the files
// and what the desktop reads from them, Thunar's actions file, the default
// applications, repeat and removal behaviour, the failure messages, and the
// quoting of awkward program paths checked with the real launchers (gio, sh)
// where they are installed.
#include "gui/Resize.AppIcon.h"
#include "base/Error.h"
#include "base/Translate.h"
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
#include <QXmlStreamReader>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include "support/Missing.h"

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

// GNOME Files shows the Scripts entry's file name as its menu text.
const char kGermanScriptPath[] = "nautilus/scripts/Mit photoMinify verkleinern und kopieren";
const char kEnglishScriptPath[] = "nautilus/scripts/Reduce and copy with photoMinify";
const char kEnglishCatalogue[] = PM_BUILD_DIR "/locale/en/LC_MESSAGES/photominify.mo";

// A path that needs every escape the Exec rules know.
const fs::path kAwkwardDir = "dir with 'single' \"double\" $HOME `tick` 100% back\\slash";
// GLib checks that the program exists before it undoes "%%", so its launchers
// cannot start a program whose path has a '%'; the launcher test leaves it out.
const fs::path kLaunchableDir = "dir with 'single' \"double\" $HOME `tick` back\\slash";

} // namespace

class ContextMenuTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path home_;   // the data folder
    fs::path config_; // the config folder
    fs::path etc_;    // the system's config folder
    fs::path system_; // the system's data folder
    const fs::path program_ = "/opt/photo Minify/photominify";

    TMenuPlaces P(const fs::path& data = {}, bool nautilusPython = false) const {
        TMenuPlaces places;
        places.DataHome = data.empty() ? home_ : data;
        places.ConfigHome = config_;
        places.ConfigDirs = {etc_};
        places.DataDirs = {system_};
        places.NautilusPython = nautilusPython;
        places.Thunar = true;
        return places;
    }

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
        const fs::path root = fs::path(tmp_.path().toStdString()) / QTest::currentTestFunction() / (row ? row : "");
        home_ = root / "share";
        config_ = root / "config";
        etc_ = root / "etc";
        system_ = root / "usr";
        for (const fs::path& p : {home_, config_, etc_, system_}) fs::create_directories(p);
    }
    void cleanup() { LoadCatalogue({}); }

    void filesAndTheirContents() {
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(IsContextMenuRegisteredIn(P()));

        const std::string entry = ReadText(home_ / kApplicationEntryPath);
        QCOMPARE(Line(entry, "Name="), std::string("Name=photoMinify"));
        QCOMPARE(Line(entry, "Exec="), std::string("Exec=\"/opt/photo Minify/photominify\" %F"));
        // No launcher action: started from a dock without files, "--copy" would have nothing to copy.
        QVERIFY(entry.find("[Desktop Action") == std::string::npos);
        QVERIFY(Line(entry, "Actions=").empty());
        // No MimeType=: it would make photoMinify a candidate default viewer.
        QVERIFY(Line(entry, "MimeType=").empty());
        QCOMPARE(Line(entry, "X-GNOME-SingleWindow="), std::string("X-GNOME-SingleWindow=true"));
        QCOMPARE(Line(entry, "X-GNOME-UsesNotifications="), std::string("X-GNOME-UsesNotifications=true"));
        const std::string types = Line(entry, std::string(kMenuTypesKey) + "=");
        for (const char* t : {"image/jpeg;", "image/png;", "image/heif;", "image/jxl;", "image/x-adobe-dng;",
                              "image/x-canon-cr2;", "image/x-canon-cr3;", "image/x-canon-crw;", "image/x-nikon-nef;",
                              "image/x-nikon-nrw;", "image/x-sony-arw;", "image/x-sony-sr2;", "image/x-sony-srf;",
                              "image/x-fuji-raf;", "image/x-olympus-orf;", "image/x-panasonic-rw2;",
                              "image/x-pentax-pef;", "image/x-panasonic-rw;", "image/x-samsung-srw;"})
            QVERIFY2(types.find(t) != std::string::npos, t);

        const std::string dolphin = ReadText(home_ / kDolphinMenuPath);
        QCOMPARE(Line(dolphin, "MimeType="), std::string("MimeType=image/*;"));
        QCOMPARE(Line(dolphin, "X-KDE-Priority="), std::string("X-KDE-Priority=TopLevel"));
        QCOMPARE(Line(dolphin, "Exec="), std::string("Exec=\"/opt/photo Minify/photominify\" --copy %F"));

        const std::string nemo = ReadText(home_ / kNemoActionPath);
        QCOMPARE(Line(nemo, "Exec="), std::string("Exec='/opt/photo Minify/photominify' --copy %F"));
        QCOMPARE(Line(nemo, "Mimetypes="), std::string("Mimetypes=image/*;"));
        // Once the program is gone, the file managers hide the entries (Nemo by its own key).
        QCOMPARE(Line(nemo, "Dependencies="), std::string("Dependencies=/opt/photo Minify/photominify;"));
        for (const char* file : {kApplicationEntryPath, kDolphinMenuPath, kFileManagerActionPath})
            QCOMPARE(Line(ReadText(home_ / file), "TryExec="), std::string("TryExec=/opt/photo Minify/photominify"));
        QCOMPARE(Line(ReadText(home_ / kFileManagerActionPath), "TryExec=", 1),
                 std::string("TryExec=/opt/photo Minify/photominify"));

        // The icon every entry names is the program's own file, byte for byte.
        for (const auto& [file, key] : {std::pair{kApplicationEntryPath, "Icon="}, {kDolphinMenuPath, "Icon="},
                                        {kNemoActionPath, "Icon-Name="}, {kFileManagerActionPath, "Icon="}})
            QCOMPARE(Line(ReadText(home_ / file), key), key + std::string("Tolvane.PhotoMinify9"));
        // Each verb in English, and in German for a German session.
        for (const char* file : {kDolphinMenuPath, kNemoActionPath, kFileManagerActionPath}) {
            const std::string text = ReadText(home_ / file);
            QCOMPARE(Line(text, "Name="), std::string("Name=Reduce and copy with photoMinify"));
            QCOMPARE(Line(text, "Name[de]="), std::string("Name[de]=Mit photoMinify verkleinern und kopieren"));
        }
        const std::string icon = ReadText(home_ / kIconPath);
        QVERIFY(icon.find("<svg") != std::string::npos);
        QVERIFY(icon == ReadText(fs::path(PM_TEST_DATA) / "../../gui/icons/Tolvane.PhotoMinify9.svg"));

        // Caja and PCManFM-Qt: one start with every file, for exactly the entry's types.
        const std::string action = ReadText(home_ / kFileManagerActionPath);
        QCOMPARE(Line(action, "Type="), std::string("Type=Action"));
        QCOMPARE(Line(action, "Profiles="), std::string("Profiles=copy;"));
        QVERIFY(action.find("\n[X-Action-Profile copy]\n") != std::string::npos);
        QCOMPARE(Line(action, "Exec="), std::string("Exec='/opt/photo Minify/photominify' --copy %F"));
        QCOMPARE(Line(action, "MimeTypes=").substr(10), types.substr(std::string(kMenuTypesKey).size() + 1));

        // GNOME Files: the extension is the same file for every installation.
        QVERIFY(ReadText(home_ / kNautilusExtensionPath) ==
                ReadText(fs::path(PM_TEST_DATA) / "../../data/filemanagers/tolvane_photominify9.py"));

        // Thunar: the action in a new uca.xml, for both cases of every extension and the image type.
        const std::string uca = ReadText(config_ / kThunarActionsPath);
        QVERIFY(HasThunarAction(uca));
        QVERIFY(uca.find("<command>&#39;/opt/photo Minify/photominify&#39; --copy %F</command>") != std::string::npos);
        for (const char* pattern : {"*.jpg;*.JPG;", "*.jfif;*.JFIF;", "*.jxl;*.JXL;", "*.cr3;*.CR3;", ";*.raw;*.RAW<"})
            QVERIFY2(uca.find(pattern) != std::string::npos, pattern);
        QVERIFY(uca.find("\t<image-files/>\n</action>\n</actions>\n") != std::string::npos);

        const std::string script = ReadText(home_ / kGermanScriptPath);
        QVERIFY(script.starts_with("#!/bin/sh\n"));
        QVERIFY(script.find("program='/opt/photo Minify/photominify'\n") != std::string::npos);

        // Dolphin ignores a service menu without the executable bit; GNOME Files a script without it.
        QVERIFY(IsExecutable(home_ / kDolphinMenuPath));
        QVERIFY(IsExecutable(home_ / kGermanScriptPath));
        QVERIFY(!IsExecutable(home_ / kApplicationEntryPath));
        QVERIFY(!IsExecutable(home_ / kNemoActionPath));
        QVERIFY(!IsExecutable(home_ / kIconPath));

        // The package must be one the MIME database accepts: the cache then knows *.srw.
        if (QStandardPaths::findExecutable("update-mime-database").isEmpty())
            PM_MISSING("update-mime-database");
        QVERIFY(ReadText(home_ / "mime/globs2").find("image/x-samsung-srw:*.srw") != std::string::npos);
        if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty())
            QVERIFY(ReadText(home_ / "applications/mimeinfo.cache").find(kApplicationId) == std::string::npos);
    }

    void entriesPassDesktopFileValidate_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/photominify";
        QTest::newRow("awkward") << Q("/tmp" / kAwkwardDir / "photominify");
    }
    void entriesPassDesktopFileValidate() {
        QFETCH(QString, program);
        const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
        if (validate.isEmpty()) PM_MISSING("desktop-file-validate");
        RegisterContextMenuIn(P(), program.toStdString(), true);
        QString output;
        QCOMPARE(Run(validate, {Q(home_ / kApplicationEntryPath)}, {}, &output), 0);
        QVERIFY2(output.isEmpty(), qPrintable(output));
    }

    void registeringTwiceGivesTheSameFiles() {
        RegisterContextMenuIn(P(), program_, true);
        const auto first = Snapshot(home_);
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(first == Snapshot(home_));
    }

    void movedProgramRewritesEveryPath() {
        RegisterContextMenuIn(P(), "/old/place/photominify", true);
        RegisterContextMenuIn(P(), "/new/place/photominify", true);
        for (const fs::path& file : {home_ / kApplicationEntryPath, home_ / kDolphinMenuPath, home_ / kNemoActionPath,
                                    home_ / kGermanScriptPath, home_ / kFileManagerActionPath,
                                    config_ / kThunarActionsPath}) {
            const std::string text = ReadText(file);
            QVERIFY2(text.find("/old/place") == std::string::npos, file.c_str());
            QVERIFY2(text.find("/new/place/photominify") != std::string::npos, file.c_str());
        }
    }

    void removalInAFreshFolderLeavesNothing() {
        const fs::path fresh = home_ / "not-yet";
        RegisterContextMenuIn(P(fresh), program_, true);
        RegisterContextMenuIn(P(fresh), program_, false);
        QVERIFY(!IsContextMenuRegisteredIn(P(fresh)));
        // The data folder itself is shared and stays; everything below it was ours.
        QVERIFY(fs::is_directory(fresh));
        QVERIFY(fs::is_empty(fresh));
        QVERIFY(fs::is_empty(config_)); // Thunar's folder and file were new as well
        RegisterContextMenuIn(P(fresh), program_, false); // removing twice is no error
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

        RegisterContextMenuIn(P(), program_, true);
        RegisterContextMenuIn(P(), program_, false);

        const auto after = Snapshot(home_);
        for (const auto& [path, content] : before) {
            if (path.starts_with("mime/") && path != "mime/packages" && path != "mime/packages/other.xml")
                continue; // the generated database, rebuilt by the cache command
            QVERIFY2(after.count(path) == 1 && after.at(path) == content, path.c_str());
        }
        for (const char* gone : {kApplicationEntryPath, kMimePackagePath, kDolphinMenuPath, kNemoActionPath,
                                 kGermanScriptPath, kNautilusExtensionPath, kFileManagerActionPath, kIconPath, "nemo",
                                 "icons/hicolor/scalable", "nautilus-python", "file-manager"})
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
        QTest::newRow("script") << QString("dir:") + kGermanScriptPath << true << kMenuCommandMissing;
        QTest::newRow("extension folder") << "file:nautilus-python" << true << kMenuNotWritable;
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
        ExpectError([&] { RegisterContextMenuIn(P(), program_, add); }, message.toUtf8().constData());
        if (kind == "readonly") fs::permissions(home_, fs::perms::owner_all);
        if (kind == "file") {
            // Nothing was written, and the folders this call made are gone again.
            QCOMPARE(Snapshot(home_).size(), size_t(1));
            RegisterContextMenuIn(P(), program_, false); // and nothing of ours to remove
        }
    }

    // GTK and Qt trust a cache that is newer than the theme folder, so one
    // made before registration would hide the icon, and one left after removal
    // would name an icon that is gone.
    void anExistingIconCacheFollowsTheIcon() {
        const QString update = QStandardPaths::findExecutable("gtk-update-icon-cache");
        if (update.isEmpty()) PM_MISSING("gtk-update-icon-cache");
        const fs::path hicolor = home_ / "icons/hicolor";
        WriteText(hicolor / "48x48/apps/other.png", "other");
        QCOMPARE(Run(update, {"-q", "-t", Q(hicolor)}), 0);
        const auto cacheNames = [&](const char* name) {
            return ReadText(hicolor / "icon-theme.cache").find(name) != std::string::npos;
        };
        QVERIFY(cacheNames("other") && !cacheNames(kIconName));

        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(cacheNames("other") && cacheNames(kIconName));
        RegisterContextMenuIn(P(), program_, false);
        QVERIFY(cacheNames("other") && !cacheNames(kIconName));
        QVERIFY(!fs::exists(hicolor / "scalable"));
    }

    // The launcher's own parser must get the awkward program path back as one argument.
    void desktopExecQuotingSurvivesTheLauncher() {
        const QString gio = QStandardPaths::findExecutable("gio");
        if (gio.isEmpty()) PM_MISSING("gio");
        const fs::path out = home_ / "starts";
        fs::create_directories(out);
        const fs::path program = home_ / kLaunchableDir / "photominify";
        WriteRecorder(program, out);
        RegisterContextMenuIn(P(), program, true);

        // Dolphin's Exec line, which follows the same rules, in an entry gio can launch.
        const fs::path actionEntry = home_ / "action.desktop";
        WriteText(actionEntry, "[Desktop Entry]\nType=Application\nName=Action\n" +
                                   Line(ReadText(home_ / kDolphinMenuPath), "Exec=") + "\n");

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
        RegisterContextMenuIn(P(), program, true);
        const fs::path folder = home_ / "Fotos";
        fs::create_directories(folder);
        const QStringList names = {"a b.jpg", "it's \"q\".jpg", "new\nline.jpg", "-dash.jpg", "/elsewhere/x.jpg"};
        QCOMPARE(Run("/bin/sh", QStringList{Q(home_ / kGermanScriptPath)} + names, folder), 0);

        std::vector<std::vector<std::string>> expected;
        for (const QString& n : names)
            expected.push_back({"--copy", n.startsWith('/') ? n.toStdString() : (folder / n.toStdString()).string()});
        std::sort(expected.begin(), expected.end());
        QCOMPARE(WaitForStarts(out, names.size(), 2), expected);
    }

    // The user's uca.xml is edited, never rebuilt: every other byte survives a
    // register/unregister round trip, registering again writes nothing, and
    // the result stays a well-formed actions file.
    void thunarActionsKeepTheUsersOwn_data() {
        QTest::addColumn<QString>("user");   // the user's uca.xml before; "-" for none
        QTest::addColumn<QString>("system"); // the system's uca.xml; "-" for none
        const QString doctype = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE actions [\n"
                                "  <!ELEMENT actions (action)+>\n]>\n<actions>\n\n  <action>\n"
                                "    <name>Open Terminal Here</name>\n    <command>exo-open %f</command>\n"
                                "    <patterns>*</patterns>\n    <directories/>\n  </action>\n\n</actions>\n";
        QTest::newRow("no file anywhere") << "-" << "-";
        QTest::newRow("system file only") << "-" << doctype;
        QTest::newRow("user's actions") << QString::fromUtf8(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>gimp</icon>\n"
            "\t<name>Grüße &amp; \xF0\x9F\x93\xB7 öffnen</name>\n\t<unique-id>1583424235561347-1</unique-id>\n"
            "\t<command>gimp %F</command>\n\t<patterns>*.png</patterns>\n\t<image-files/>\n</action>\n"
            "<!-- mine -->\n<action><name>Two</name><command>echo '%f'</command></action>\n</actions>\n") << doctype;
        QTest::newRow("no line breaks") << "<actions><action><name>A</name><command>a</command></action></actions>"
                                        << "-";
        // Thunar before 4.16 wrote its declaration with the attributes swapped.
        QTest::newRow("old Thunar's declaration")
            << "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions>\n<action>\n\t<name>Old</name>\n</action>\n</actions>\n"
            << "-";
    }
    void thunarActionsKeepTheUsersOwn() {
        QFETCH(QString, user);
        QFETCH(QString, system);
        const fs::path uca = config_ / kThunarActionsPath;
        if (user != "-") WriteText(uca, user.toStdString());
        if (system != "-") WriteText(etc_ / kThunarActionsPath, system.toStdString());

        RegisterContextMenuIn(P(), program_, true);
        const std::string merged = ReadText(uca);
        const std::string_view oldDeclaration = "<?xml encoding=\"UTF-8\" version=\"1.0\"?>";
        QXmlStreamReader xml(QString::fromStdString(
            merged.starts_with(oldDeclaration) ? merged.substr(oldDeclaration.size()) : merged));
        QStringList names;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"name") names << xml.readElementText();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(names.count(QString::fromUtf8(kVerbName)), 1);
        const QString before = user != "-" ? user : system != "-" ? system : QString();
        QVERIFY(merged.find(ThunarAction(program_)) != std::string::npos);
        // Everything that was there before is there, in order, around the one new action.
        std::string rest = merged;
        rest.erase(rest.find(ThunarAction(program_)), ThunarAction(program_).size());
        QCOMPARE(QString::fromStdString(rest), before.isEmpty() ? QString::fromStdString(EmptyThunarActions()) : before);

        // Again: not even rewritten with the same bytes.
        const auto stamp = fs::last_write_time(uca);
        const auto inode = fs::status(uca).permissions();
        fs::last_write_time(uca, stamp - std::chrono::hours(1));
        RegisterContextMenuIn(P(), program_, true);
        QCOMPARE(fs::last_write_time(uca), stamp - std::chrono::hours(1));
        QCOMPARE(fs::status(uca).permissions(), inode);

        RegisterContextMenuIn(P(), program_, false);
        if (user == "-") {
            // The file was ours: gone, so Thunar reads the system's actions again.
            QVERIFY(!fs::exists(uca));
            QVERIFY(!fs::exists(config_ / "Thunar"));
        } else {
            QCOMPARE(QString::fromStdString(ReadText(uca)), user);
        }
    }

    // Thunar saves the whole file in its own layout when the user edits any
    // action; ours is still found by its id, replaced where it stands when the
    // program moved, and removed alone.
    void thunarActionAfterThunarSavedTheFile() {
        const fs::path uca = config_ / kThunarActionsPath;
        std::string old = ThunarAction("/old/photominify");
        const std::string mine = "<action>\n\t<name>Mine</name>\n\t<command>mine %F</command>\n</action>\n";
        WriteText(uca, "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions>\n" + mine + old + old + mine +
                           "</actions>\n");
        RegisterContextMenuIn(P(), program_, true);
        QCOMPARE(ReadText(uca), "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions>\n" + mine +
                                    ThunarAction(program_) + mine + "</actions>\n");
        RegisterContextMenuIn(P(), program_, false);
        QCOMPARE(ReadText(uca), "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions>\n" + mine + mine + "</actions>\n");
    }

    // A uca.xml that is not well-formed cannot be merged: registration stops
    // before it wrote anything, and removal leaves the file alone.
    void brokenThunarFileStopsRegistration() {
        const fs::path uca = config_ / kThunarActionsPath;
        const std::string broken = "<actions>\n<action><name>Mine</name>\n</actions>\n";
        WriteText(uca, broken);
        ExpectError([&] { RegisterContextMenuIn(P(), program_, true); }, kMenuNotWritable);
        QVERIFY(fs::is_empty(home_));
        QCOMPARE(ReadText(uca), broken);
        RegisterContextMenuIn(P(), program_, false);
        QCOMPARE(ReadText(uca), broken);
    }

    // Without Thunar a new uca.xml would later hide the actions Thunar ships;
    // a program path that is not UTF-8 cannot be written into the entries.
    void whatRegistrationLeavesOut() {
        TMenuPlaces places = P();
        places.Thunar = false;
        RegisterContextMenuIn(places, program_, true);
        QVERIFY(IsContextMenuRegisteredIn(places));
        QVERIFY(!fs::exists(config_ / "Thunar"));
        RegisterContextMenuIn(places, program_, false);
        ExpectError([&] { RegisterContextMenuIn(P(), "/opt/bad\xff/photominify", true); }, kMenuNotWritable);
        QVERIFY(fs::is_empty(home_));
    }

    // The picture viewer that opened a double-clicked photo before still
    // opens it after registering and after removing, as GIO and xdg-mime see
    // it, the user's mimeapps.list stays as it was, and photoMinify is no
    // candidate for the types (the user can still pick it among all programs).
    void registrationLeavesTheDefaultViewer_data() {
        QTest::addColumn<QString>("mimeapps"); // the user's mimeapps.list before; "-" for none
        // Tags without blanks: xdg-mime splits its folder lists at blanks.
        QTest::newRow("none") << "-";
        QTest::newRow("own-png-default") << "[Default Applications]\nimage/png=other.desktop\n\n[Removed Associations]\n";
    }
    void registrationLeavesTheDefaultViewer() {
        QFETCH(QString, mimeapps);
        const QString gio = QStandardPaths::findExecutable("gio");
        const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
        if (gio.isEmpty() || xdgMime.isEmpty()) PM_MISSING("gio or xdg-mime");
        const char* types[] = {"image/jpeg", "image/png", "image/x-canon-cr2"};
        // Lower-case ids sort after ours: with the types in our entry, we would come first.
        for (const char* id : {"viewer", "other"})
            WriteText(system_ / "applications" / (std::string(id) + ".desktop"),
                      "[Desktop Entry]\nType=Application\nName=" + std::string(id) + "\nExec=true %F\n"
                      "MimeType=image/jpeg;image/png;image/x-canon-cr2;text/plain;\n");
        WriteText(system_ / "applications/mimeinfo.cache",
                  "[MIME Cache]\nimage/jpeg=viewer.desktop;other.desktop;\nimage/png=viewer.desktop;other.desktop;\n"
                  "image/x-canon-cr2=viewer.desktop;other.desktop;\ntext/plain=viewer.desktop;other.desktop;\n");
        const fs::path file = config_ / kMimeAppsPath;
        if (mimeapps != "-") WriteText(file, mimeapps.toStdString());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", Q(home_));
        env.insert("XDG_CONFIG_HOME", Q(config_));
        env.insert("XDG_DATA_DIRS", Q(system_));
        env.insert("XDG_CONFIG_DIRS", Q(etc_));
        env.insert("LC_ALL", "C");
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("KDE_SESSION_VERSION");
        const auto ask = [&](const QString& program, const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, args);
            p.waitForFinished(30000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const auto defaults = [&] {
            QStringList both;
            for (const char* type : types) {
                const QString viaGio = ask(gio, {"mime", type}).section('\n', 0, 0).section(": ", -1);
                const QString viaXdg = ask(xdgMime, {"query", "default", type}).trimmed();
                both << QString("%1 gio=%2 xdg=%3").arg(type, viaGio, viaXdg);
            }
            return both.join('\n');
        };
        // GIO offers only entries whose program exists.
        const fs::path program = home_ / "bin/photominify";
        WriteRecorder(program, home_);
        const QString before = defaults();
        QVERIFY2(before.contains("image/jpeg gio=viewer.desktop xdg=viewer.desktop"), qPrintable(before));

        RegisterContextMenuIn(P(), program, true);
        QCOMPARE(defaults(), before);
        for (const char* type : types) QVERIFY2(!ask(gio, {"mime", type}).contains(kApplicationId), type);
        if (mimeapps == "-") QVERIFY(!fs::exists(file));
        else QCOMPARE(QString::fromStdString(ReadText(file)), mimeapps);
        RegisterContextMenuIn(P(), program, false);
        QCOMPARE(defaults(), before);
        if (mimeapps == "-") QVERIFY(!fs::exists(file));
        else QCOMPARE(QString::fromStdString(ReadText(file)), mimeapps);
    }

    // A registration of 9.0 kept the defaults in mimeapps.list and noted them
    // in its entry: removal takes exactly those lines, not one the user
    // changed since, and the group and file it created.
    void removalTakesBackDefaultsOfAnOlderRegistration() {
        RegisterContextMenuIn(P(), program_, true);
        const fs::path entry = home_ / kApplicationEntryPath;
        WriteText(entry, ReadText(entry) + kKeptDefaultsKey + "=image/jpeg=viewer.desktop;image/png=viewer.desktop;\n" +
                             kCreatedConfigKey + "=Thunar;Thunar/uca.xml;mimeapps.list;" + kDefaultsGroupMark + ";\n");
        const std::string theirs = "[Default Applications]\nimage/jpeg=viewer.desktop\nimage/png=viewer.desktop\n";
        WriteText(config_ / kMimeAppsPath, theirs);
        RegisterContextMenuIn(P(), program_, false);
        QVERIFY(!fs::exists(config_ / kMimeAppsPath));

        const std::string changed = "[Default Applications]\nimage/jpeg=gimp.desktop;\nimage/png = viewer.desktop;\n";
        const std::vector<std::pair<std::string, std::string>> kept = {{"image/jpeg", "viewer.desktop"},
                                                                       {"image/png", "viewer.desktop"}};
        QCOMPARE(WithoutDefaults(changed, kept, true), std::string("[Default Applications]\nimage/jpeg=gimp.desktop;\n"));
    }

    // A package's entries below a data dir serve every file manager but
    // Thunar: registering beside them writes only the Thunar action and takes
    // away an earlier registration's files, which would show second entries;
    // removing takes the action away and says the rest stays.
    void besideASystemWideInstallation() {
        RegisterContextMenuIn(P(), "/old/photominify", true);
        WriteText(system_ / kApplicationEntryPath, "[Desktop Entry]\nType=Application\nName=photoMinify\nExec=true\n");
        QVERIFY(IsInstalledSystemWide(P()));
        QVERIFY(!IsInstalledSystemWide(P(system_))); // the user's own data folder is not "system-wide"
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(fs::is_empty(home_));
        QCOMPARE(ReadText(config_ / kThunarActionsPath), *WithThunarAction("", ThunarAction(program_)));
        QVERIFY(IsContextMenuRegisteredIn(P()));

        ExpectError([&] { RegisterContextMenuIn(P(), program_, false); }, kMenuInstalledForAll);
        QVERIFY(!HasThunarAction(ReadText(config_ / kThunarActionsPath)));
        QVERIFY(!IsContextMenuRegisteredIn(P()));
        TMenuPlaces withoutThunar = P();
        withoutThunar.Thunar = false;
        QVERIFY(IsContextMenuRegisteredIn(withoutThunar));
        // The messages speak the program's language.
        QVERIFY(LoadCatalogue(kEnglishCatalogue));
        ExpectError([&] { RegisterContextMenuIn(P(), program_, false); },
                    "The entry is installed for all users and can only be removed with the package.");
        ExpectError([&] { RegisterContextMenuIn(P(), "relative/photominify", true); }, "Context menu not writable.");
    }

    // After a package install, the first start puts the Thunar action in
    // place and changes nothing else; an action the user removed later stays
    // removed. Without the package, or without Thunar, nothing is written.
    void thunarActionOfferedOnceAtTheFirstStart() {
        TMenuPlaces places = P();
        places.ThunarOfferedMark = home_.parent_path() / "state/Tolvane/photoMinify/9/ThunarAction";
        QVERIFY(!OfferThunarActionOnceIn(places, program_));
        WriteText(system_ / kApplicationEntryPath, "[Desktop Entry]\nType=Application\nName=photoMinify\nExec=true\n");
        places.Thunar = false;
        QVERIFY(!OfferThunarActionOnceIn(places, program_));
        QVERIFY(fs::is_empty(config_) && fs::is_empty(home_) && !fs::exists(places.ThunarOfferedMark));

        places.Thunar = true;
        QVERIFY(OfferThunarActionOnceIn(places, program_));
        const fs::path uca = config_ / kThunarActionsPath;
        QCOMPARE(ReadText(uca), *WithThunarAction("", ThunarAction(program_)));
        QCOMPARE(Snapshot(config_).size(), size_t(2)); // Thunar/ and Thunar/uca.xml
        QVERIFY(fs::is_empty(home_));
        QVERIFY(IsContextMenuRegisteredIn(places));

        WriteText(uca, *WithoutThunarAction(ReadText(uca)));
        QVERIFY(!OfferThunarActionOnceIn(places, program_));
        QVERIFY(!HasThunarAction(ReadText(uca)));
    }

    // GNOME Files shows one entry: the extension where nautilus-python runs,
    // the Scripts entry otherwise; a Scripts entry left from before goes.
    void oneEntryInGnomeFiles() {
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(fs::exists(home_ / kGermanScriptPath));
        QVERIFY(IsContextMenuRegisteredIn(P()));
        RegisterContextMenuIn(P({}, true), program_, true);
        QVERIFY(!fs::exists(home_ / kGermanScriptPath));
        QVERIFY(fs::exists(home_ / kNautilusExtensionPath));
        QVERIFY(IsContextMenuRegisteredIn(P({}, true)));
        QVERIFY(!IsContextMenuRegisteredIn(P())); // without nautilus-python the Scripts entry is missing now
        RegisterContextMenuIn(P({}, true), program_, false);
        QVERIFY(!fs::exists(home_ / kNautilusExtensionPath));
    }

    // The Scripts entry is named in the program's language when it is written;
    // one written under the other language still counts, and goes when the
    // entries are written again or removed.
    void scriptsEntryFollowsTheLanguage_data() {
        QTest::addColumn<bool>("firstEnglish");
        QTest::addColumn<bool>("thenEnglish");
        QTest::addColumn<bool>("add");
        QTest::newRow("de, en adds") << false << true << true;
        QTest::newRow("en, de adds") << true << false << true;
        QTest::newRow("en, en adds") << true << true << true;
        QTest::newRow("de, en removes") << false << true << false;
        QTest::newRow("en, de removes") << true << false << false;
    }
    void scriptsEntryFollowsTheLanguage() {
        QFETCH(bool, firstEnglish);
        QFETCH(bool, thenEnglish);
        QFETCH(bool, add);
        const auto name = [](bool english) { return english ? kEnglishScriptPath : kGermanScriptPath; };
        QVERIFY(LoadCatalogue(firstEnglish ? fs::path(kEnglishCatalogue) : fs::path()));
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(fs::exists(home_ / name(firstEnglish)));
        QVERIFY(!fs::exists(home_ / name(!firstEnglish)));
        QVERIFY(LoadCatalogue(thenEnglish ? fs::path(kEnglishCatalogue) : fs::path()));
        QVERIFY(IsContextMenuRegisteredIn(P()));
        RegisterContextMenuIn(P(), program_, add);
        QCOMPARE(fs::exists(home_ / name(thenEnglish)), add);
        QVERIFY(!fs::exists(home_ / name(!thenEnglish)));
        QCOMPARE(IsContextMenuRegisteredIn(P()), add);
        if (add) QVERIFY(IsExecutable(home_ / name(thenEnglish)));
    }

    // The settings box shows the state of the whole set.
    void registeredMeansEveryEntry_data() {
        QTest::addColumn<QString>("missing");
        for (const char* path : {kApplicationEntryPath, kDolphinMenuPath, kNemoActionPath, kFileManagerActionPath,
                                 kNautilusExtensionPath, kGermanScriptPath, kIconPath})
            QTest::newRow(path) << path;
        QTest::newRow("Thunar action") << "uca";
    }
    void registeredMeansEveryEntry() {
        QFETCH(QString, missing);
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(IsContextMenuRegisteredIn(P()));
        if (missing == "uca")
            WriteText(config_ / kThunarActionsPath, *WithoutThunarAction(ReadText(config_ / kThunarActionsPath)));
        else
            fs::remove(home_ / missing.toStdString());
        QVERIFY(!IsContextMenuRegisteredIn(P()));
        RegisterContextMenuIn(P(), program_, true);
        QVERIFY(IsContextMenuRegisteredIn(P()));
    }

    // From the window, the cache commands run on their own: a stand-in that
    // waits for a gate holds neither registration nor removal, and the
    // folders registration made go only once the caches have been rewritten.
    void cacheCommandsRunInTheBackground() {
        const fs::path bin = home_.parent_path() / "bin";
        const fs::path gate = home_.parent_path() / "gate";
        const fs::path log = home_.parent_path() / "ended";
        for (const char* name : {"update-mime-database", "update-desktop-database"}) {
            WriteText(bin / name, "#!/bin/sh\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\necho " +
                                      name + " >> '" + log.string() + "'\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        TMenuPlaces places = P();
        places.Refresh = TCacheRefresh::crInBackground;

        RegisterContextMenuIn(places, program_, true);
        QVERIFY(IsContextMenuRegisteredIn(P()));
        WriteText(gate, "");
        QTRY_COMPARE(ReadText(log).size(), std::string("update-mime-database\nupdate-desktop-database\n").size());
        fs::remove(gate);

        RegisterContextMenuIn(places, program_, false);
        QVERIFY(!IsContextMenuRegisteredIn(P()));
        QVERIFY(fs::exists(home_ / "applications"));
        WriteText(gate, "");
        QTRY_VERIFY(!fs::exists(home_ / "applications"));
        QCOMPARE(ReadText(log).size(), std::string("update-mime-database\nupdate-desktop-database\n").size() * 2);
    }

    void publicFunctionsUseTheRunningProgramAndXdgDataHome() {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home_.string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.string()));
        qputenv("XDG_CONFIG_DIRS", QByteArray::fromStdString(etc_.string()));
        // An installed package would make registration leave its files out.
        qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(system_.string()));
        RegisterContextMenu(true);
        QVERIFY(IsContextMenuRegistered());
        const std::string self = fs::canonical(QCoreApplication::applicationFilePath().toStdString()).string();
        QCOMPARE(Line(ReadText(home_ / kApplicationEntryPath), "Exec="), "Exec=" + DesktopExecArgument(self) + " %F");
        RegisterContextMenu(false);
        QVERIFY(!IsContextMenuRegistered());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) qunsetenv(name);
    }
};

QTEST_GUILESS_MAIN(ContextMenuTest)
#include "ContextMenu.moc"
