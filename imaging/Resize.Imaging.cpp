#include "imaging/Resize.Imaging.h"
#include "base/Translate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "imaging/Resize.Encode.h"
#include "imaging/Resize.ExifWrite.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Scale.h"
#include "imaging/Resize.Sharpen.h"
#include "imaging/Resize.SourceFile.h"
#include "imaging/Resize.Stamp.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "base/Error.h"
#include "options/Resize.Folders.h"
#include "platform/HugePages.h"

namespace pm {
namespace {

constexpr int32_t kThumbEdge = 200;

void CancelTest(const TCancelTest& cancel) {
    if (cancel && cancel()) throw Cancelled();
}

} // namespace

std::string TSourceImage::LabelText() const {
    if (Path.empty()) return "Screenshot.bmp";
    return Path.filename().string();
}

namespace {

// Written once by ConfigureImaging before any worker starts, read afterwards.
std::atomic<bool> gThumbnails{true};

} // namespace

void ConfigureImaging(const TImagingSettings& settings) {
    static std::once_flag once;
    std::call_once(once, [&] {
        gThumbnails.store(settings.Thumbnails);
        platform::KeepLargeBuffersForReuse();
        ConfigureDecoders();
    });
}

void DecodeImageBytes(TImage& image, const uint8_t* data, size_t size, int32_t edge) {
    DecodeImage(TBytes(data, size), image, edge);
    if (image.Empty()) ThrowDecodeError("empty image");
}

void LoadSource(TImage& image, const TSourceImage& source, int64_t& sourceSize, int32_t edge) {
    if (!source.Path.empty()) {
        if (!IsSupportedImage(source.Path.string())) throw Error(Tr("Nicht unterstütztes Bildformat."), {}, TErrorKind::UnsupportedFormat);
        TSourceBytes bytes;
        try {
            bytes = ReadSourceFile(source.Path);
        } catch (const std::bad_alloc&) {
            ThrowDecodeError("no memory for the file " + source.Path.string());
        }
        sourceSize = int64_t(bytes.size());
        DecodeImageBytes(image, bytes.data(), bytes.size(), edge);
    } else {
        sourceSize = int64_t(source.ClipboardData.size());
        DecodeImageBytes(image, source.ClipboardData.data(), source.ClipboardData.size(), edge);
    }
}

TImage CloneImage(const TImage& image, bool withAlpha) {
    TImage copy;
    copy.Width = image.Width;
    copy.Height = image.Height;
    CopyPlane(copy.Pixels, image.Pixels);
    if (withAlpha) {
        if (image.HasAlpha()) CopyPlane(copy.Alpha, image.Alpha);
        else SizePlane(copy.Alpha, size_t(image.Width) * size_t(image.Height), 255);
    }
    return copy;
}

bool HasRealAlpha(TImage& image) {
    if (!image.HasAlpha()) return false;
    if (std::any_of(image.Alpha.begin(), image.Alpha.end(), [](uint8_t a) { return a < 255; }))
        return true;
    image.Alpha = {};
    return false;
}

void ProcessImage(const TSourceImage& source, const TResizeProfile& profile,
                  std::vector<uint8_t>& output, TEncodedImage& encoded, const TCancelTest& cancel) {
    encoded = TEncodedImage{};
    output.clear();
    try {
        TImage decoded;
        CancelTest(cancel);
        // Decoded straight to the profile's edge: the first ScaleToEdge.
        LoadSource(decoded, source, encoded.OriginalSize, profile.Edge);
        CancelTest(cancel);

        const bool alpha = HasRealAlpha(decoded);
        encoded.Ext = alpha ? ".png" : ".jpg";
        int32_t edge = std::max(decoded.Width, decoded.Height);
        const int64_t limit = int64_t(profile.LimitKB) * 1024;
        std::vector<uint8_t> attempt;

        TImage working;
        int32_t chosen = -1;
        for (;;) {
            CancelTest(cancel);
            working = TImage{};
            if (limit == 0) {
                // Without a limit the first trial is the only one and the
                // decoded image is not needed again, apart from its camera
                // fields: its pixels move over instead of being copied.
                working.Width = decoded.Width;
                working.Height = decoded.Height;
                working.Pixels = std::move(decoded.Pixels);
                if (alpha) working.Alpha = std::move(decoded.Alpha);
                decoded.Pixels.clear();
                decoded.Alpha.clear();
            } else {
                working = CloneImage(decoded, alpha);
            }
            ScaleToEdge(working, edge);
            if (profile.Sharpen && !alpha) SharpenImage(working);
            ApplyStamp(working, profile.Stamp);
            if (profile.KeepExif && !alpha) KeepCameraFields(decoded, working, profile.KeepGPS);

            TEncodeJob job(working, attempt, output);
            job.Png = alpha;
            job.Limit = limit;
            job.Cancel = cancel;
            if (job.EncodeWithinLimit(profile.Quality)) {
                chosen = job.ChosenQuality;
                break;
            }
            edge = NextEdge(edge, int64_t(attempt.size()), limit);
        }
        encoded.W = working.Width;
        encoded.H = working.Height;
        if (!alpha) encoded.Quality = chosen;

        // The thumbnail shows the finished copy; without one the copy still counts.
        if (gThumbnails.load(std::memory_order_relaxed)) {
            try {
                ScaleToEdge(working, kThumbEdge);
                attempt.clear();
                if (EncodePng(working, attempt)) encoded.Thumb = attempt;
            } catch (const std::exception&) {
                encoded.Thumb.clear();
            }
        }
        working = TImage{};
        CancelTest(cancel);
    } catch (const std::bad_alloc&) {
        output.clear();
        ThrowDecodeError("out of memory");
    } catch (...) {
        output.clear();
        throw;
    }
}

} // namespace pm
