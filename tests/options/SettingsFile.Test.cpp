/*
 * Tests how TOptions reads and writes its settings file, inside a temporary home folder. Text goes
 * in through WriteText or LoadedFrom, Load lays it over the defaults, and Save writes the record
 * back for ReadText to compare. The first tests cover odd input that is corrected or forgiven, the
 * next ones the exact text written, its language and the round trip. The rest make saves and loads
 * fail or kill processes that are saving, and check that a complete file or default settings
 * remain.
 */
#include <gtest/gtest.h>

#include "TempHome.h"
#include "base/Error.h"
#include "options/Resize.Folders.h"
#include "options/Resize.Options.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace pm;
namespace fs = std::filesystem;

namespace {

// Replaces the file's whole content and makes its folders first. Binary mode keeps \r\n as
// written, and the unnamed stream closes at the end of the statement, so the text is in the file
// before the next step reads it.
void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TOptions Defaulted() {
    TOptions o;
    o.Defaults();
    return o;
}

// Uses a new TOptions each time, so a value in the result comes from this text or the defaults and
// not from an earlier load.
TOptions LoadedFrom(const pm::test::TTempHome& home, const std::string& text) {
    WriteText(home.SettingsFile(), text);
    TOptions o;
    o.Load();
    return o;
}

// Switches and enum values convert to int64_t as well, so true reads as 1 and false as 0 in the
// tables and expected texts.
std::string S(int64_t v) { return std::to_string(v); }

} // namespace

// Each case writes one section, loads it and looks at a single result. Numbers out of range move
// to the nearest limit, so Profil=9 gives 3, while text that is no whole number, such as 2.0 or
// 0x2, leaves the default of 1. For switches a number other than 0 counts as on, so Kompakt=-3
// gives 1. Farbe keeps its low 24 bits instead: -1 gives 16777215 and -16777216 gives 0.
TEST(SettingsFile, EveryReadCorrection) {
    using Get = std::function<std::string(const TOptions&)>;
    const Get selected = [](const TOptions& o) { return S(o.Selected); };
    const Get days = [](const TOptions& o) { return S(o.Days); };
    const Get action = [](const TOptions& o) { return S(o.Action); };
    const Get after = [](const TOptions& o) { return S(o.After); };
    const Get fixed = [](const TOptions& o) { return S(o.FixedFolder); };
    const Get autoUpdate = [](const TOptions& o) { return S(o.AutoUpdate); };
    const Get directory = [](const TOptions& o) { return o.Directory; };
    const Get prefix = [](const TOptions& o) { return o.Prefix; };
    const Get suffix = [](const TOptions& o) { return o.Suffix; };
    // Joins a profile index with one of the field readers below. Both are captured by value
    // because the returned function outlives this call.
    const auto profile = [](size_t i, auto field) -> Get {
        return [i, field](const TOptions& o) { return field(o.Profiles[i]); };
    };
    const auto name = [](const TResizeProfile& p) { return p.Name; };
    const auto edge = [](const TResizeProfile& p) { return S(p.Edge); };
    const auto quality = [](const TResizeProfile& p) { return S(p.Quality); };
    const auto limit = [](const TResizeProfile& p) { return S(p.LimitKB); };
    // Two digits, KeepExif then KeepGPS, so 10 means the first without the second. GPS=1 reads as
    // 00 when Kamera is off.
    const auto exifGps = [](const TResizeProfile& p) { return S(p.KeepExif) + S(p.KeepGPS); };
    const auto stampOn = [](const TResizeProfile& p) { return S(p.Stamp.Enabled); };
    const auto caption = [](const TResizeProfile& p) { return p.Stamp.Caption; };
    const auto typeface = [](const TResizeProfile& p) { return p.Stamp.Typeface; };
    const auto color = [](const TResizeProfile& p) { return S(p.Stamp.Color); };
    const auto position = [](const TResizeProfile& p) { return S(p.Stamp.Position); };
    const auto opacity = [](const TResizeProfile& p) { return S(p.Stamp.Opacity); };
    const auto percent = [](const TResizeProfile& p) { return S(p.Stamp.Percent); };
    const auto margin = [](const TResizeProfile& p) { return S(p.Stamp.Margin); };
    const auto shadow = [](const TResizeProfile& p) { return S(p.Stamp.Shadow); };
    const auto sharpen = [](const TResizeProfile& p) { return S(p.Sharpen); };
    const auto compact = [](const TResizeProfile& p) { return S(p.Compact); };

    // Texts just past the length limits, which count characters and not bytes: 27 a plus ä and ö
    // make 29 and are cut to 28. For a/b, 38 ß and cd, cleaning leaves 42 characters and the cut
    // to 40 removes cd; cutting first would have counted the slash and lost one ß.
    const std::string a27(27, 'a'), x139(139, 'x'), ss38 = [] {
        std::string s;
        for (int i = 0; i < 38; ++i) s += "ß";
        return s;
    }();
    struct Case { const char* section; std::string lines; Get get; std::string expected; };
    const Case cases[] = {
        {"Programm", "Tage=2", days, "1"},
        {"Programm", "Tage=7", days, "7"},
        {"Programm", "Tage=3", days, "3"},
        {"Programm", "Tage=-7", days, "1"},
        {"Programm", "Profil=9", selected, "3"},
        {"Programm", "Profil=-1", selected, "0"},
        {"Programm", "Profil=+2", selected, "2"},
        {"Programm", "Profil=2.0", selected, "1"},
        {"Programm", "Profil=0x2", selected, "1"},
        {"Programm", "Profil=", selected, "1"},
        {"Programm", "Profil=99999999999999999999", selected, "3"}, // beyond 32 bits: forced into range
        {"Programm", "Profil=-99999999999999999999", selected, "0"},
        {"Programm", "Aktion=5", action, "2"},
        {"Programm", "Aktion=-1", action, "0"},
        {"Programm", "Danach=3", after, "2"},
        {"Programm", "Danach=x", after, "0"},
        {"Programm", "FesterOrdner=-5", fixed, "1"},
        {"Programm", "FesterOrdner=ja", fixed, "0"},
        {"Programm", "AutoUpdate=0", autoUpdate, "0"},
        {"Programm", "AutoUpdate=nein", autoUpdate, "1"},
        {"Programm", "Ordner=  /tmp/mein Ordner  ", directory, "/tmp/mein Ordner"},
        {"Programm", "Praefix=a/b", prefix, "ab"},
        {"Programm", "Suffix=x:y?z|\"<>*\\", suffix, "xyz"},
        {"Programm", "Praefix=a/b" + ss38 + "cd", prefix, "ab" + ss38}, // cleaned first, then cut to 40
        {"Profil0", "Name=", profile(0, name), ""},
        {"Profil0", "Name=" + a27 + "äö", profile(0, name), a27 + "ä"}, // 28 characters, ä kept whole
        {"Profil1", "Pixel=20", profile(1, edge), "64"},
        {"Profil1", "Pixel=16001", profile(1, edge), "16000"},
        {"Profil1", "Pixel=abc", profile(1, edge), "2048"},
        {"Profil2", "JPEG=101", profile(2, quality), "100"},
        {"Profil2", "JPEG=39", profile(2, quality), "40"},
        {"Profil2", "JPEG=", profile(2, quality), "92"},
        {"Profil0", "LimitKB=abc", profile(0, limit), "0"},
        {"Profil0", "LimitKB=100000", profile(0, limit), "99999"},
        {"Profil0", "LimitKB=-1", profile(0, limit), "0"},
        {"Profil0", "Schaerfen=1", profile(0, sharpen), "1"},
        {"Profil1", "Kompakt=1", profile(1, compact), "1"},
        {"Profil1", "Kompakt=-3", profile(1, compact), "1"},
        {"Profil1", "Kompakt=ja", profile(1, compact), "0"},
        {"Profil0", "Kamera=0\r\nGPS=1", profile(0, exifGps), "00"},
        {"Profil0", "GPS=1", profile(0, exifGps), "00"},
        {"Profil0", "Kamera=2\r\nGPS=7", profile(0, exifGps), "11"},
        {"Profil0", "Kamera=1\r\nGPS=x", profile(0, exifGps), "10"},
        {"Profil0", "Wasserzeichen=1", profile(0, stampOn), "1"},
        {"Profil3", "Wasserzeichen=x", profile(3, stampOn), "1"},
        {"Profil0", "Text=" + x139 + "€€", profile(0, caption), x139 + "€"},
        {"Profil0", "Text=", profile(0, caption), ""},
        {"Profil0", "Schrift=  DejaVu Sans ", profile(0, typeface), "DejaVu Sans"},
        {"Profil0", "Farbe=-1", profile(0, color), "16777215"},
        {"Profil0", "Farbe=255", profile(0, color), "255"},
        {"Profil0", "Farbe=16711680", profile(0, color), "16711680"},
        {"Profil0", "Farbe=-16777216", profile(0, color), "0"},
        {"Profil0", "Farbe=rot", profile(0, color), "16777215"},
        {"Profil0", "Position=9", profile(0, position), "8"},
        {"Profil0", "Position=-1", profile(0, position), "0"},
        {"Profil3", "Position=x", profile(3, position), "4"},
        {"Profil0", "Deckkraft=0", profile(0, opacity), "1"},
        {"Profil0", "Deckkraft=101", profile(0, opacity), "100"},
        {"Profil0", "Schrifthoehe=0", profile(0, percent), "1"},
        {"Profil0", "Schrifthoehe=26", profile(0, percent), "25"},
        {"Profil0", "Rand=-1", profile(0, margin), "0"},
        {"Profil0", "Rand=21", profile(0, margin), "20"},
        {"Profil0", "Schatten=0", profile(0, shadow), "0"},
        {"Profil0", "Schatten=", profile(0, shadow), "1"},
    };
    pm::test::TTempHome home;
    for (const Case& c : cases) {
        const TOptions o = LoadedFrom(home, std::string("[") + c.section + "]\r\n" + c.lines + "\r\n");
        EXPECT_EQ(c.get(o), c.expected) << "[" << c.section << "] " << c.lines;
    }
}

TEST(SettingsFile, ForgivingSyntax) {
    pm::test::TTempHome home;
    const TOptions o = LoadedFrom(home,
                                  "\xEF\xBB\xBF"
                                  "Tage=7\r\n"                   // before any section: ignored
                                  "[programm]\r\n"
                                  "TAGE=3\r\n"
                                  "  profil = 2  \r\n"
                                  "; Danach=1\r\n"
                                  "Aktion=zwei\r\n"
                                  "[PROGRAMM]\r\n"               // second occurrence: ignored whole
                                  "Danach=2\r\n"
                                  "[ profil0 ]\r\n"
                                  "name = Winzig \r\n"
                                  "PIXEL=640\r\n"
                                  "Rand=5\r\n"
                                  "Rand=9\r\n"                   // repeated key: the first counts
                                  "ohne Gleichheitszeichen\r\n"
                                  "[Profil0]\r\n"
                                  "Pixel=800\r\n"
                                  "[Profil1]\n"
                                  "Pixel=1000=x\n"               // value is everything after the first "="
                                  "Text=a=b\n"
                                  "JPEG=77\rLimitKB=12");        // bare CR ends a line too, no final break
    // Comparing the whole record also covers the ignored lines: After keeps its default because
    // Danach stands only in a comment and in the repeated section. Edge of profile 1 stays at
    // 2048, since the value of Pixel=1000=x is 1000=x and no number.
    TOptions expected = Defaulted();
    expected.Days = 3;
    expected.Selected = 2;
    expected.Profiles[0].Name = "Winzig";
    expected.Profiles[0].Edge = 640;
    expected.Profiles[0].Stamp.Margin = 5;
    expected.Profiles[1].Stamp.Caption = "a=b";
    expected.Profiles[1].Quality = 77;
    expected.Profiles[1].LimitKB = 12;
    EXPECT_EQ(o, expected);
}

TEST(SettingsFile, MissingFileGivesDefaultsAndFirstSaveCreatesIt) {
    pm::test::TTempHome home;
    TOptions o;
    // A leftover value, to show that Load resets the record to the defaults even when there is no
    // file.
    o.Prefix = "alt";
    o.Load();
    EXPECT_EQ(o, Defaulted());
    // Loading must not create anything; the folder appears with the first save.
    EXPECT_FALSE(fs::exists(home.Root() / "config"));

    o.Save();
    EXPECT_TRUE(fs::is_regular_file(home.SettingsFile()));
    EXPECT_FALSE(fs::exists(home.SettingsFile().string() + ".new"));
}

TEST(SettingsFile, DefaultsAreWrittenByteExactly) {
    pm::test::TTempHome home;
    Defaulted().Save();
    // Takes as parameters the values in which the four default profiles differ; the rest of a
    // section is the same in each. Lines end in \r\n and an empty line closes each section, also
    // the last one.
    const auto profile = [](int i, const char* name, int edge, int quality, int stamp, int position) {
        return "[Profil" + S(i) + "]\r\nName=" + name + "\r\nPixel=" + S(edge) + "\r\nJPEG=" + S(quality) +
               "\r\nLimitKB=0\r\nSchaerfen=0\r\nKamera=0\r\nGPS=0\r\nWasserzeichen=" + S(stamp) +
               "\r\nText=Privatverkauf\r\nSchrift=sans-serif\r\nFarbe=16777215\r\nPosition=" + S(position) +
               "\r\nDeckkraft=50\r\nSchrifthoehe=5\r\nRand=3\r\nSchatten=1\r\nKompakt=0\r\n\r\n";
    };
    // A byte order mark opens the file. Key order is part of the comparison, so adding, moving or
    // renaming a key, or changing a default, means changing this text as well.
    const std::string expected = "\xEF\xBB\xBF[Programm]\r\nProfil=1\r\nTage=1\r\nAktion=0\r\nDanach=0\r\n"
                                 "FesterOrdner=0\r\nOrdner=\r\nPraefix=\r\nSuffix=\r\nAutoUpdate=1\r\n\r\n" +
                                 profile(0, "Klein", 1280, 85, 0, 8) + profile(1, "Normal", 2048, 90, 0, 8) +
                                 profile(2, "Groß", 3840, 92, 0, 8) + profile(3, "Kleinanzeigen", 1920, 90, 1, 4);
    EXPECT_EQ(ReadText(home.SettingsFile()), expected);
}

// Defaults the user never changed follow the language: the file keeps the
// German source, which reads as the translation and is written back as the
// source; the user's own texts stay as they are. The old Windows default
// face reads as fontconfig's sans.
TEST(SettingsFile, UntouchedDefaultsFollowTheLanguage) {
    pm::test::TTempHome home;
    WriteText(home.SettingsFile(), "[Profil0]\r\nName=Klein\r\nText=Privatverkauf\r\nSchrift=Segoe UI\r\n"
                                   "[Profil1]\r\nName=Meins\r\nText=Eigener Text\r\nSchrift=DejaVu Serif\r\n");
    ASSERT_TRUE(pm::LoadCatalogue(PM_BUILD_DIR "/locale/en/LC_MESSAGES/photominify.mo"));
    // A loaded catalogue would stay in force after this test, so the destructor switches back to
    // the German source texts even when the test ends early; other tests here compare German
    // names.
    struct TGerman {
        ~TGerman() { pm::LoadCatalogue({}); }
    } german;
    TOptions o;
    o.Load();
    EXPECT_EQ(o.Profiles[0].Name, "Small");
    EXPECT_EQ(o.Profiles[0].Stamp.Caption, "Private sale");
    EXPECT_EQ(o.Profiles[0].Stamp.Typeface, "sans-serif");
    EXPECT_EQ(o.Profiles[1].Name, "Meins");
    EXPECT_EQ(o.Profiles[1].Stamp.Caption, "Eigener Text");
    EXPECT_EQ(o.Profiles[1].Stamp.Typeface, "DejaVu Serif");
    EXPECT_EQ(o.Profiles[3].Name, "Classifieds"); // missing key: the default
    o.Save();
    const std::string text = ReadText(home.SettingsFile());
    // The record held Small at this point, so the save has to turn it back into the source text.
    EXPECT_NE(text.find("Name=Klein\r\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Kleinanzeigen\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Private sale"), std::string::npos);
    EXPECT_NE(text.find("Text=Eigener Text\r\n"), std::string::npos);
    pm::LoadCatalogue({});
    // The same file read without a catalogue gives the German texts, so it does not depend on the
    // language it was saved under.
    o.Load();
    EXPECT_EQ(o.Profiles[0].Name, "Klein");
    EXPECT_EQ(o.Profiles[0].Stamp.Caption, "Privatverkauf");
}

TEST(SettingsFile, DialogRecordRoundTripsAndOnlyKnownKeysAreWritten) {
    pm::test::TTempHome home;
    // Save writes the file from the record alone and merges nothing from the old content, so the
    // foreign section and key are gone afterwards.
    WriteText(home.SettingsFile(), "[Fremd]\r\nSchluessel=1\r\n[Programm]\r\nAlt=1\r\n");
    TOptions o = Defaulted();
    o.Selected = 3;
    o.Days = 7;
    o.Action = saFolder;
    o.After = aaClose;
    o.FixedFolder = true;
    o.AutoUpdate = false;
    o.Directory = "/home/jörg/Bilder für Anzeigen";
    o.Prefix = "klein-";
    o.Suffix = "_ÄÖÜ";
    // Several of these numbers lie at the ends of the ranges that Load accepts, such as 16000, 40
    // and 99999, so a limit moved inwards would break the round trip.
    TResizeProfile& p = o.Profiles[2];
    p.Name = "Größe für 😀 Anzeige";
    p.Edge = 16000;
    p.Quality = 40;
    p.LimitKB = 99999;
    p.Sharpen = true;
    p.KeepExif = true;
    p.KeepGPS = true;
    p.Compact = true;
    p.Stamp = {true, false, "© Jörg Müller", "DejaVu Sans", 0x123456, 0, 1, 25, 20};
    o.Profiles[0].Stamp.Margin = 0;
    // An empty name is a value of its own and has to come back empty; a missing key, in contrast,
    // gives the default.
    o.Profiles[1].Name = "";
    o.Save();

    TOptions back;
    back.Load();
    EXPECT_EQ(back, o);
    const std::string text = ReadText(home.SettingsFile());
    EXPECT_EQ(text.find("Fremd"), std::string::npos);
    EXPECT_EQ(text.find("Alt="), std::string::npos);

    // KeepGPS without KeepExif is not stored as set.
    o.Profiles[2].KeepExif = false;
    o.Save();
    // Searching for the section header and the lines after it as one piece ties Kamera=0 and GPS=0
    // to profile 2, since other profiles have the same lines.
    EXPECT_NE(ReadText(home.SettingsFile()).find("[Profil2]\r\nName=Größe für 😀 Anzeige\r\nPixel=16000\r\nJPEG=40\r\n"
                                                 "LimitKB=99999\r\nSchaerfen=1\r\nKamera=0\r\nGPS=0\r\n"),
              std::string::npos);
}

// Each case starts with a good file in a home of its own, then puts an obstacle in the way: a
// folder under the file's name cannot be replaced by a file and gives EISDIR, a folder without
// write permission takes no new file and gives EACCES. The error must carry the system's text for
// that errno and a detail.
TEST(SettingsFile, FailedSaveKeepsOldFileAndThrows) {
    struct Case {
        const char* what;
        std::function<void(const pm::test::TTempHome&)> setup;
        int errnoValue;
    };
    const Case cases[] = {
        {"settings name is a folder",
         [](const pm::test::TTempHome& h) {
             fs::remove(h.SettingsFile());
             fs::create_directories(h.SettingsFile());
         },
         EISDIR},
        {"folder is read-only",
         [](const pm::test::TTempHome& h) {
             fs::permissions(h.AppFolder(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         EACCES},
    };
    const std::string old = "[Programm]\r\nProfil=3\r\n";
    for (const Case& c : cases) {
        if (c.errnoValue == EACCES && ::geteuid() == 0) continue; // permissions do not bind root
        pm::test::TTempHome home;
        WriteText(home.SettingsFile(), old);
        c.setup(home);
        try {
            Defaulted().Save();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), platform::SystemErrorText(c.errnoValue)) << c.what;
            EXPECT_FALSE(e.Detail().empty()) << c.what;
        }
        // In the read-only case the old settings must still be there unchanged; in the other the
        // setup has removed them, and the folder in their place must have survived.
        if (fs::is_regular_file(home.SettingsFile())) EXPECT_EQ(ReadText(home.SettingsFile()), old) << c.what;
        else EXPECT_TRUE(fs::is_directory(home.SettingsFile())) << c.what;
    }

    // The folder cannot be made because the base is a file: the write reports it.
    pm::test::TTempHome home;
    WriteText(home.Root() / "config", "");
    EXPECT_THROW(Defaulted().Save(), Error);
}

// The temporary file has a name of its own per save: a folder in the way of
// the fixed name of earlier versions does not stop a save, a stale file of
// that name is removed by one.
TEST(SettingsFile, SaveIgnoresAndTidiesTheOldTemporaryName) {
    pm::test::TTempHome home;
    WriteText(home.SettingsFile(), "[Programm]\r\nProfil=3\r\n");
    const fs::path legacy = home.SettingsFile().string() + ".new";
    fs::create_directories(legacy);
    EXPECT_NO_THROW(Defaulted().Save());
    // Selected goes from the 3 of the old file to the default 1, which shows that the save took
    // effect despite the folder.
    EXPECT_EQ(LoadedFrom(home, ReadText(home.SettingsFile())).Selected, Defaulted().Selected);
    // The folder has to go first, because WriteText cannot open a file under the name of a folder.
    fs::remove(legacy);
    WriteText(legacy, "half");
    Defaulted().Save();
    EXPECT_FALSE(fs::exists(legacy));
}

// Two processes save different settings over and over and are killed at
// random moments, many times: the file is always one of the two complete
// versions, never empty or mixed, and what killed writers left behind is
// tidied by a later save.
TEST(SettingsFile, ConcurrentSaversKilledLeaveOneCompleteFile) {
    pm::test::TTempHome home;
    TOptions a = Defaulted(), b = Defaulted();
    a.Prefix = "erster";
    b.Prefix = "zweiter";
    // Makes the second version longer than the first, so a file cut off or overwritten in part
    // matches neither text.
    b.Profiles[0].Stamp.Caption = std::string(140, 'x');
    b.Save();
    const std::string textB = ReadText(home.SettingsFile());
    a.Save();
    const std::string textA = ReadText(home.SettingsFile());
    ASSERT_NE(textA, textB);

    uint32_t seed = 2024;
    for (int round = 0; round < 25; ++round) {
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            // The child saves until it is killed and must not go back into the test code it shares
            // with the parent. _exit leaves at once without running exit handlers, and its status
            // 3 tells the parent that a save threw.
            if (writers[w] == 0) {
                const TOptions& mine = w == 0 ? a : b;
                for (;;) {
                    try {
                        mine.Save();
                    } catch (...) {
                        ::_exit(3);
                    }
                }
            }
        }
        // Unsigned arithmetic wraps at 32 bits, as this generator needs; its lowest bits repeat
        // quickly, so they are shifted out. The pause lies between 2000 and 21999 microseconds. In
        // the first round the seed becomes 131874305, shifted 515134, modulo 20000 15134, so the
        // pause is 17134.
        seed = seed * 1103515245u + 12345u;
        ::usleep(2000 + (seed >> 8) % 20000);
        // SIGKILL cannot be caught, so a writer stops wherever it is, with no chance to tidy up.
        for (pid_t pid : writers) ::kill(pid, SIGKILL);
        // Waiting makes sure that both writers are gone before the file is read, and leaves no
        // zombie processes. A writer that ended by _exit has no signal in its status and fails the
        // check.
        for (pid_t pid : writers) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "a writer failed instead of being killed";
        }
        const std::string text = ReadText(home.SettingsFile());
        ASSERT_TRUE(text == textA || text == textB) << "round " << round << ": " << text.size() << " bytes";
    }

    // Only the settings file and temporary files of killed writers remain;
    // once those are old, the next save removes them.
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(home.AppFolder())) {
        if (entry.path() == home.SettingsFile()) continue;
        EXPECT_TRUE(entry.path().filename().string().starts_with(".photoMinify.ini.")) << entry.path();
        leftovers.push_back(entry.path());
    }
    // Moves the files' times five minutes back instead of waiting, so that the save below sees
    // them as old. The list may be empty if no kill hit a writer with a temporary file in place.
    for (const fs::path& p : leftovers) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    a.Save();
    EXPECT_EQ(std::distance(fs::directory_iterator(home.AppFolder()), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadText(home.SettingsFile()), textA);
}

TEST(SettingsFile, LoadFailuresLeaveDefaults) {
    pm::test::TTempHome home;
    fs::create_directories(home.SettingsFile()); // exists but cannot be read as a file
    TOptions o;
    // A value other than the default of 1, so the comparison after the error shows that Load
    // leaves defaults behind even when it throws.
    o.Selected = 3;
    try {
        o.Load();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), platform::SystemErrorText(EISDIR));
    }
    EXPECT_EQ(o, Defaulted());

    // Without either variable no settings folder can be worked out, so the error is a message of
    // the program's own and not a system text.
    home.Env().Set("XDG_CONFIG_HOME", nullptr);
    home.Env().Set("HOME", nullptr);
    o.Selected = 3;
    try {
        o.Load();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Der lokale Anwendungsordner ist nicht verfügbar.");
    }
    EXPECT_EQ(o, Defaulted());
    EXPECT_THROW(o.Save(), Error);
}
