// The loader takes only modules of its own build, and errors thrown inside a
// module reach the core with their type.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeFixtures.h"
#include "base/Error.h"
#include "imaging/Resize.Image.h"
#include "imaging/codecs/Resize.CodecModule.h"
#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

class ModuleBuild : public ::testing::Test {
protected:
    void TearDown() override { SetModuleFolderForTests({}); }
    // Both test modules stand in for the GIF decoder.
    std::vector<uint8_t> gif_ = test::MakeGif(4, 4, 0, 0, 4, 4, std::vector<uint8_t>(16, 0), {{255, 0, 0}, {0, 0, 255}}, -1);
};

// The GIF decoder of this very source, built against a header of another
// interface: its fingerprint differs, so it is refused with the decode
// message before any of its code runs, as a missing module would be.
TEST_F(ModuleBuild, ModuleOfAnotherInterfaceIsRefused) {
    SetModuleFolderForTests(PM_BUILD_DIR "/test-modules/stale");
    TImage img;
    try {
        DecodeImage(gif_, img);
        ADD_FAILURE() << "decoded through a module of another build";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kDecodeFailedMessage);
        EXPECT_NE(e.Detail().find("photominify-gif.so"), std::string::npos) << e.Detail();
        EXPECT_NE(e.Detail().find("of another build"), std::string::npos) << e.Detail();
    }
    // The module of this build still decodes.
    SetModuleFolderForTests({});
    DecodeImage(gif_, img);
    EXPECT_EQ(img.Width, 4);
}

TEST_F(ModuleBuild, ErrorThrownInAModuleIsCaughtByType) {
    SetModuleFolderForTests(PM_BUILD_DIR "/test-modules/throwing");
    TImage img;
    try {
        DecodeImage(gif_, img);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Vom Modul abgelehnt.");
        EXPECT_EQ(e.Detail(), "thrown in the module");
        EXPECT_EQ(e.Kind(), TErrorKind::DecodeFailed);
    }
}

} // namespace
} // namespace pm
