// Every file of the shared corpus either decodes to the upright size that its
// MANIFEST.md gives or fails with the decode message. Files that a reference
// decoder read ("ok" in the manifest) outside bad/ must decode, except the
// few listed below with the reason. Camera RAW files decode to the same pixels
// a second time. Skipped when the corpus is absent.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/Unreadable.h"
#include "MallocFill.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"
#include "support/Missing.h"

// LibRaw 0.20 leaks one byte per CR3 file in its tile set-up (crxSetupSubbandData),
// depending on what was decoded before; leak checkers in sanitizer builds
// would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:crxSetupSubbandData\n"; }

namespace pm {
namespace {

namespace fs = std::filesystem;

struct TExpected {
    int32_t width = 0, height = 0; // 0 = the manifest gives no size
    bool referenceDecoded = false;
};

// Readable by a reference tool, but not by the Debian 12 codecs behind this
// pipeline (or by our own decoder by design).
const std::map<std::string, std::string> kKnownFailures = {
    {"psd/4x4_8bit_lab.psd", "Lab colour mode is not supported"},
    {"avif/fixture-sequence.avif", "an AVIF sequence without a still image: libheif 1.15 reads none"},
    {"png/pngsuite/xcsn0g01.png", "bad IDAT checksum: libpng refuses it, the reference ignores checksums"},
    {"bmp/bmpsuite/x/ba-bm.bmp", "OS/2 bitmap array: not read by our BMP decoder"},
    {"tiff/12bit.cropped.tif", "12-bit samples: libtiff's RGBA interface refuses them"},
};

// Decoded, but to another size than the reference tool gives, by choice.
const std::map<std::string, std::string> kOtherSize = {
    {"gif/gif-test-suite/animated_transparent_loop_frames_out_of_bounds.gif",
     "the canvas is the logical screen; the reference grows it to hold frames outside it"},
};

// Invalid by construction: reading or refusing them are both fine.
bool Invalid(const std::string& name) {
    return name.rfind("bad/", 0) == 0 || name.rfind("bmp/bmpsuite/b/", 0) == 0;
}

std::vector<std::string> SplitRow(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '|')) cells.push_back(cell);
    return cells;
}

std::map<std::string, TExpected> ReadManifest(const fs::path& file) {
    std::map<std::string, TExpected> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        const std::vector<std::string> cells = SplitRow(line);
        if (cells.size() < 11) continue;
        const size_t open = cells[1].find('`'), close = cells[1].rfind('`');
        if (open == std::string::npos || close <= open) continue;
        TExpected e;
        int w = 0, h = 0;
        if (std::sscanf(cells[5].c_str(), " %dx%d", &w, &h) == 2) {
            e.width = w;
            e.height = h;
        }
        e.referenceDecoded = cells[10].find("ok") != std::string::npos &&
                             cells[10].find("NO REFERENCE TOOL") == std::string::npos;
        rows[cells[1].substr(open + 1, close - open - 1)] = e;
    }
    return rows;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Corpus, EveryFileDecodesUprightOrFailsWithTheDecodeMessage) {
    const fs::path corpus(PM_TEST_CORPUS);
    if (!fs::exists(corpus / "MANIFEST.md")) PM_MISSING("the shared corpus at " << corpus);
    const std::map<std::string, TExpected> manifest = ReadManifest(corpus / "MANIFEST.md");
    ASSERT_GT(manifest.size(), 400u);

    struct TTiming { double seconds; std::string file; };
    std::vector<TTiming> timings;
    std::vector<std::string> failed, unexpectedlyDecoded;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.md") continue;
        const std::string name = fs::relative(entry.path(), corpus).generic_string();
        const auto row = manifest.find(name);
        if (row == manifest.end()) {
            ADD_FAILURE() << name << " is not in the manifest";
            continue;
        }
        ++files;
        const std::vector<uint8_t> bytes = ReadAll(entry.path());
        const auto start = std::chrono::steady_clock::now();
        TImage img;
        std::string error;
        try {
            DecodeImage(bytes, img);
            if (row->second.width > 0 && !kOtherSize.count(name)) {
                EXPECT_EQ(img.Width, row->second.width) << name;
                EXPECT_EQ(img.Height, row->second.height) << name;
            } else if (row->second.width == 0) {
                unexpectedlyDecoded.push_back(name + " " + std::to_string(img.Width) + "x" +
                                              std::to_string(img.Height));
            }
            EXPECT_EQ(img.Pixels.size(), size_t(img.Width) * size_t(img.Height) * 3) << name;
        } catch (const Error& e) {
            error = e.Detail();
            EXPECT_TRUE(test::IsUnreadable(e)) << e.what() << name;
            failed.push_back(name + ": " + e.Detail());
            const bool expectedToWork = row->second.referenceDecoded && !Invalid(name);
            if (expectedToWork && !kKnownFailures.count(name))
                ADD_FAILURE() << name << " was read by a reference decoder but failed: " << e.Detail();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        timings.push_back({seconds, name});
        // A guard against hangs, far above any real decode time; speed is for benchmarks.
        EXPECT_LT(seconds, 60.0) << name;

        // Camera RAW files whose sensor data ends early are where a decoder
        // reads memory it never wrote; a second decode with all new heap
        // blocks filled must give the same pixels, or the same error.
        if (name.rfind("raw/", 0) == 0) {
            TImage again;
            std::string againError;
            test::WithMallocFill(0xa5, [&] {
                try {
                    DecodeImage(bytes, again);
                } catch (const Error& e) {
                    againError = e.Detail();
                }
            });
            EXPECT_EQ(againError, error) << name;
            EXPECT_EQ(again.Width, img.Width) << name;
            EXPECT_EQ(again.Height, img.Height) << name;
            EXPECT_TRUE(again.Pixels == img.Pixels) << name << " decodes to other pixels the second time";
        }
    }
    EXPECT_EQ(size_t(files), manifest.size());

    std::sort(timings.begin(), timings.end(), [](auto& a, auto& b) { return a.seconds > b.seconds; });
    std::printf("%d files; %zu failed with the decode message:\n", files, failed.size());
    for (const auto& f : failed) std::printf("  %s\n", f.c_str());
    std::printf("decoded without a size in the manifest:\n");
    for (const auto& f : unexpectedlyDecoded) std::printf("  %s\n", f.c_str());
    std::printf("slowest:\n");
    for (size_t i = 0; i < std::min<size_t>(5, timings.size()); ++i)
        std::printf("  %.2f s  %s\n", timings[i].seconds, timings[i].file.c_str());
}

} // namespace
} // namespace pm
