// Choosing the language from the environment, and reading catalogues made by
// the gettext tools, plural forms and damaged files included.
#include "base/Translate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include "support/Missing.h"

namespace fs = std::filesystem;
using namespace pm;

namespace {

struct TLanguageCase {
    std::map<std::string, std::string> Env;
    const char* Requested;
    const char* Program;
};

TEST(Translate, LanguageFollowsGettextsOrder) {
    const TLanguageCase cases[] = {
        {{}, "C", "en"},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE", "de"},
        {{{"LANG", "de_AT.UTF-8@euro"}}, "de_AT", "de"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, "en_GB", "en"},
        {{{"LC_MESSAGES", "en_US"}, {"LC_ALL", "de_CH.UTF-8"}}, "de_CH", "de"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANGUAGE", "de:en"}}, "de", "de"},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, "fr", "en"},
        {{{"LANGUAGE", ""}, {"LANG", "C.UTF-8"}}, "C", "en"},
        {{{"LANG", "POSIX"}}, "POSIX", "en"},
        {{{"LANG", "dexx_XX"}}, "dexx_XX", "en"},
        {{{"LANG", "DE"}}, "DE", "de"},
    };
    for (const TLanguageCase& c : cases) {
        const std::string requested = RequestedLanguage([&](const char* name) -> const char* {
            const auto found = c.Env.find(name);
            return found == c.Env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(requested, c.Requested);
        EXPECT_EQ(ProgramLanguage(requested), c.Program) << requested;
    }
}

class Catalogue : public ::testing::Test {
protected:
    fs::path dir_ = fs::temp_directory_path() / ("pm-translate-" + std::to_string(::getpid()));

    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override {
        LoadCatalogue({});
        fs::remove_all(dir_);
    }

    // Builds a catalogue with the real msgfmt, as the build does.
    fs::path Compile(const std::string& po) {
        const fs::path source = dir_ / "t.po";
        const fs::path mo = dir_ / "t.mo";
        std::ofstream(source, std::ios::binary) << po;
        const std::string command = "msgfmt -o '" + mo.string() + "' '" + source.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return {};
        return mo;
    }
};

const char kPo[] = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "Nicht unterstütztes Bildformat."
msgstr "Unsupported image format."

msgid "%d temporäre Datei entfernt."
msgid_plural "%d temporäre Dateien entfernt."
msgstr[0] "%d temporary file removed."
msgstr[1] "%d temporary files removed."

msgid "Unübersetzt"
msgstr ""
)";

TEST_F(Catalogue, TranslatesTextsAndPluralForms) {
    const fs::path mo = Compile(kPo);
    if (mo.empty()) PM_MISSING("msgfmt");
    EXPECT_STREQ(Tr("Nicht unterstütztes Bildformat."), "Nicht unterstütztes Bildformat.");
    ASSERT_TRUE(LoadCatalogue(mo));
    EXPECT_STREQ(Tr("Nicht unterstütztes Bildformat."), "Unsupported image format.");
    EXPECT_STREQ(Tr("Unübersetzt"), "Unübersetzt");
    EXPECT_STREQ(Tr("Nicht im Katalog"), "Nicht im Katalog");
    EXPECT_STREQ(Tr(""), "");
    const char* one = "%d temporäre Datei entfernt.";
    const char* many = "%d temporäre Dateien entfernt.";
    EXPECT_STREQ(TrN(one, many, 1), "%d temporary file removed.");
    EXPECT_STREQ(TrN(one, many, 0), "%d temporary files removed.");
    EXPECT_STREQ(TrN(one, many, 7), "%d temporary files removed.");
    EXPECT_STREQ(TrN("%d Bild", "%d Bilder", 2), "%d Bilder");
    LoadCatalogue({});
    EXPECT_STREQ(TrN(one, many, 1), one);
    EXPECT_STREQ(TrN(one, many, 3), many);
}

TEST_F(Catalogue, DamagedFilesAreRefused) {
    const fs::path mo = Compile(kPo);
    if (mo.empty()) PM_MISSING("msgfmt");
    std::ifstream in(mo, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path bad = dir_ / "bad.mo";
    auto write = [&](const std::string& bytes) { std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes; };

    write(good.substr(0, good.size() / 2)); // strings cut off
    EXPECT_FALSE(LoadCatalogue(bad));
    write(good.substr(0, 20)); // header cut off
    EXPECT_FALSE(LoadCatalogue(bad));
    std::string wrongMagic = good;
    wrongMagic[0] = 'X';
    write(wrongMagic);
    EXPECT_FALSE(LoadCatalogue(bad));
    std::string hugeCount = good;
    hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = '\xff';
    write(hugeCount);
    EXPECT_FALSE(LoadCatalogue(bad));
    EXPECT_FALSE(LoadCatalogue(dir_ / "missing.mo"));
    // A refused file leaves the German texts.
    EXPECT_STREQ(Tr("Nicht unterstütztes Bildformat."), "Nicht unterstütztes Bildformat.");
}

TEST_F(Catalogue, ProgramCatalogueIsFoundByLanguage) {
    const fs::path mo = Compile(kPo);
    if (mo.empty()) PM_MISSING("msgfmt");
    const fs::path folder = dir_ / "locale";
    fs::create_directories(folder / "en" / "LC_MESSAGES");
    fs::copy_file(mo, folder / "en" / "LC_MESSAGES" / "photominify.mo");
    EXPECT_EQ(LoadTranslations("fr_FR", {dir_ / "nowhere", folder}), "en");
    EXPECT_STREQ(Tr("Nicht unterstütztes Bildformat."), "Unsupported image format.");
    EXPECT_EQ(LoadTranslations("de_DE", {folder}), "de");
    EXPECT_STREQ(Tr("Nicht unterstütztes Bildformat."), "Nicht unterstütztes Bildformat.");
    EXPECT_EQ(LoadTranslations("en", {dir_ / "nowhere"}), "de"); // no catalogue: the sources
}

} // namespace
