#include "imaging/Resize.ExifWrite.h"

#include "JpegSegments.h"
#include "imaging/Resize.Encode.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <unistd.h>
#include "support/Missing.h"

using namespace pm;

namespace {

TCameraInfo CameraWithGps() {
    TCameraInfo c;
    c.Make = "Canon";
    c.Model = "Canon EOS 80D";
    c.DateTimeOriginal = "2023:07:14 18:02:33";
    c.HasGpsVersion = true;
    c.GpsLatitudeRef = "S";
    c.GpsLongitudeRef = "W";
    c.Latitude = -33.856784;
    c.Longitude = -151.215297;
    return c;
}

TImage Source(const TCameraInfo& camera) {
    TImage img(16, 16);
    img.Camera = camera;
    return img;
}

} // namespace

TEST(KeepCameraFields, CopiesFieldsAndGpsOnlyByTheRule) {
    struct Case {
        const char* name;
        bool withGps;
        void (*edit)(TCameraInfo&);
        bool gps;
    };
    const Case cases[] = {
        {"with GPS", true, [](TCameraInfo&) {}, true},
        {"GPS not wanted", false, [](TCameraInfo&) {}, false},
        // Phones write no GPS version; the position counts without it.
        {"no GPS version", true, [](TCameraInfo& c) { c.HasGpsVersion = false; }, true},
        {"latitude ref not N or S", true, [](TCameraInfo& c) { c.GpsLatitudeRef = "E"; }, false},
        {"longitude ref not E or W", true, [](TCameraInfo& c) { c.GpsLongitudeRef = "w"; }, false},
        {"latitude beyond the pole", true, [](TCameraInfo& c) { c.Latitude = -90.5; }, false},
        {"longitude beyond 180", true, [](TCameraInfo& c) { c.Longitude = 181.0; }, false},
        {"no latitude ref", true, [](TCameraInfo& c) { c.GpsLatitudeRef.clear(); }, false},
        {"no longitude ref", true, [](TCameraInfo& c) { c.GpsLongitudeRef.clear(); }, false},
        {"no longitude", true, [](TCameraInfo& c) { c.Longitude.reset(); }, false},
        {"latitude not a number", true, [](TCameraInfo& c) { c.Latitude = std::nan(""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCameraInfo camera = CameraWithGps();
        c.edit(camera);
        TImage working(4, 4);
        working.Camera.Model = "stale";
        working.Camera.GpsLatitudeRef = "N";
        KeepCameraFields(Source(camera), working, c.withGps);
        const TCameraInfo& k = working.Camera;
        EXPECT_EQ(k.Make, "Canon");
        EXPECT_EQ(k.Model, "Canon EOS 80D");
        EXPECT_EQ(k.DateTimeOriginal, "2023:07:14 18:02:33");
        EXPECT_EQ(k.HasGpsVersion, c.gps);
        EXPECT_EQ(k.Latitude.has_value(), c.gps);
        EXPECT_EQ(k.Longitude.has_value(), c.gps);
        EXPECT_EQ(k.GpsLatitudeRef, c.gps ? "S" : "");
        EXPECT_EQ(k.GpsLongitudeRef, c.gps ? "W" : "");
    }

    // Reference letters follow the sign, not the source's letters.
    TCameraInfo mixed = CameraWithGps();
    mixed.Latitude = 48.1;
    mixed.Longitude = 11.5;
    TImage working(4, 4);
    KeepCameraFields(Source(mixed), working, true);
    EXPECT_EQ(working.Camera.GpsLatitudeRef, "N");
    EXPECT_EQ(working.Camera.GpsLongitudeRef, "E");

    TImage empty(4, 4);
    KeepCameraFields(Source(TCameraInfo{}), empty, true);
    EXPECT_TRUE(empty.Camera.Empty());
    EXPECT_TRUE(BuildExifBlock(empty.Camera).empty());
}

namespace {

// Reads one GPS coordinate back through libexif's parser.
std::vector<ExifRational> Coordinate(const std::vector<uint8_t>& block, ExifTag tag) {
    std::vector<ExifRational> out;
    ExifData* data = exif_data_new_from_data(block.data(), unsigned(block.size()));
    if (!data) return out;
    if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_GPS], tag)) {
        const ExifByteOrder order = exif_data_get_byte_order(data);
        for (unsigned i = 0; i < e->components; ++i) out.push_back(exif_get_rational(e->data + 8 * i, order));
    }
    exif_data_unref(data);
    return out;
}

} // namespace

TEST(BuildExifBlock, DegreesMinutesSeconds) {
    struct Case { double value; ExifLong d, m, s100; };
    const Case cases[] = {
        {-33.856784, 33, 51, 2442},  // 33° 51' 24.42"
        {151.215297, 151, 12, 5507}, // 151° 12' 55.07"
        {10.9999999999, 11, 0, 0},   // rounding carries into minutes and degrees
        {0.0, 0, 0, 0},
        {-0.5, 0, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TCameraInfo camera;
        camera.HasGpsVersion = true;
        camera.Latitude = c.value;
        camera.Longitude = c.value;
        const auto block = BuildExifBlock(camera);
        ASSERT_GE(block.size(), 6u);
        EXPECT_EQ(std::string(block.begin(), block.begin() + 6), std::string("Exif\0\0", 6));
        for (ExifTag tag : {ExifTag(EXIF_TAG_GPS_LATITUDE), ExifTag(EXIF_TAG_GPS_LONGITUDE)}) {
            const auto r = Coordinate(block, tag);
            ASSERT_EQ(r.size(), 3u);
            EXPECT_EQ(r[0].numerator, c.d);
            EXPECT_EQ(r[0].denominator, 1u);
            EXPECT_EQ(r[1].numerator, c.m);
            EXPECT_EQ(r[1].denominator, 1u);
            EXPECT_EQ(r[2].numerator, c.s100);
            EXPECT_EQ(r[2].denominator, 100u);
        }
    }
}

namespace {

// Every EXIF tag of a JPEG file as exiftool reports it ("Group:Tag" -> value,
// numbers unformatted). Empty when exiftool is missing.
std::map<std::string, std::string> ExiftoolTags(const std::vector<uint8_t>& jpeg, bool& available) {
    std::map<std::string, std::string> tags;
    available = std::system("exiftool -ver > /dev/null 2>&1") == 0;
    if (!available) return tags;
    const auto path = std::filesystem::temp_directory_path() /
                      ("pm-exif-" + std::to_string(::getpid()) + ".jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
    // -args prints "-Group:Tag=value" per line.
    const std::string args = "exiftool -EXIF:All -a -G1 -n -args '" + path.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(args.c_str(), "r"), pclose);
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const size_t eq = s.find('=');
        if (s.size() < 2 || s[0] != '-' || eq == std::string::npos) continue;
        tags[s.substr(1, eq - 1)] = s.substr(eq + 1);
    }
    pipe.reset();
    std::filesystem::remove(path);
    return tags;
}

} // namespace

TEST(BuildExifBlock, JpegCopyCarriesExactlyTheKeptTags) {
    struct Case {
        const char* name;
        bool keepExif, keepGps;
        std::map<std::string, std::string> tags;
    };
    const std::map<std::string, std::string> camera = {
        {"IFD0:Make", "Canon"},
        {"IFD0:Model", "Canon EOS 80D"},
        {"ExifIFD:DateTimeOriginal", "2023:07:14 18:02:33"},
        {"ExifIFD:ExifVersion", "0220"},
    };
    std::map<std::string, std::string> withGps = camera;
    withGps.insert({{"GPS:GPSVersionID", "2 2 0 0"},
                    {"GPS:GPSLatitudeRef", "S"},
                    {"GPS:GPSLatitude", "33.8567833333333"},
                    {"GPS:GPSLongitudeRef", "W"},
                    {"GPS:GPSLongitude", "151.215297222222"}});
    const Case cases[] = {
        {"KeepExif and KeepGPS", true, true, withGps},
        {"KeepExif alone", true, false, camera},
        {"neither", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TImage decoded = [] {
            TImage img(64, 48);
            img.Camera = CameraWithGps();
            return img;
        }();
        TImage working(64, 48); // a fresh working copy carries no metadata
        if (c.keepExif) KeepCameraFields(decoded, working, c.keepGps);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(EncodeJpeg(working, 85, jpeg));

        int app1 = 0;
        for (const auto& s : pmtest::JpegSegments(jpeg)) app1 += s.Marker == 0xE1;
        EXPECT_EQ(app1, c.keepExif ? 1 : 0);

        bool available = false;
        const auto tags = ExiftoolTags(jpeg, available);
        if (!available) PM_MISSING("exiftool");
        EXPECT_EQ(tags, c.tags);
    }
}
