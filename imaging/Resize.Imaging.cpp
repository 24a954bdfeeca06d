#include "imaging/Resize.Imaging.h"
#include "base/Translate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <utility>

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

void DecodeImageBytes(TImage& image, const uint8_t* data, size_t size, int32_t edge, TScaledRows* follow) {
    DecodeImage(TBytes(data, size), image, edge, follow);
    if (image.Empty()) ThrowDecodeError("empty image");
}

void LoadSource(TImage& image, const TSourceImage& source, int64_t& sourceSize, int32_t edge,
                TScaledRows* follow) {
    if (!source.Path.empty()) {
        CheckSourceName(source.Path);
        if (!IsSupportedImage(source.Path.string())) throw Error(Tr("Nicht unterstütztes Bildformat."), {}, TErrorKind::UnsupportedFormat);
        TSourceBytes bytes;
        try {
            bytes = ReadSourceFile(source.Path);
        } catch (const std::bad_alloc&) {
            ThrowOutOfMemory("no memory for the file " + source.Path.string());
        }
        sourceSize = int64_t(bytes.size());
        DecodeImageBytes(image, bytes.data(), bytes.size(), edge, follow);
    } else {
        sourceSize = int64_t(source.ClipboardData.size());
        DecodeImageBytes(image, source.ClipboardData.data(), source.ClipboardData.size(), edge, follow);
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

namespace {

// The first trial's JPEG of a copy that needs nothing between scaling and
// encoding (no size limit, no sharpening, no stamp, standard encoding: the
// compact encoder needs the whole picture), encoded from the scaled rows
// while the decoder is still at work. It is used only when it is
// certainly the copy the trial would make: complete, from the camera fields
// the decoded image ended up with, and without transparency; anything else
// leaves it unused and the trial runs as always.
class TFollowingJpeg final : public TScaledRows {
public:
    explicit TFollowingJpeg(const TResizeProfile& profile) : profile_(profile) {}

    void Header(const TCameraInfo& camera) override { camera_ = camera; }

    void Row(int32_t y, const uint8_t* bgr, int32_t width, int32_t height) noexcept override {
        if (failed_) return;
        try {
            if (y == 0) {
                width_ = width;
                height_ = height;
                // The fields KeepCameraFields gives the working image.
                TImage from, kept;
                from.Camera = camera_;
                if (profile_.KeepExif) KeepCameraFields(from, kept, profile_.KeepGPS);
                encoder_ = std::make_unique<TJpegRowEncoder>(width, height, profile_.Quality, kept.Camera, bytes_);
            }
            if (!encoder_ || y != rows_ || !encoder_->Row(bgr)) {
                failed_ = true;
                return;
            }
            if (++rows_ == height) {
                done_ = encoder_->Finish();
                failed_ = !done_;
                encoder_.reset();
            }
        } catch (...) {
            failed_ = true;
        }
    }

    // The copy, when it is the one the trial would encode from decoded.
    std::vector<uint8_t>* Copy(const TImage& decoded, bool alpha) {
        if (!done_ || alpha || decoded.HasAlpha() || decoded.Width != width_ || decoded.Height != height_ ||
            !(decoded.Camera == camera_) || bytes_.empty())
            return nullptr;
        return &bytes_;
    }

private:
    const TResizeProfile& profile_;
    TCameraInfo camera_;
    std::unique_ptr<TJpegRowEncoder> encoder_;
    std::vector<uint8_t> bytes_;
    int32_t width_ = 0, height_ = 0, rows_ = 0;
    bool done_ = false, failed_ = false;
};

} // namespace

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
        const int64_t limit = int64_t(profile.LimitKB) * 1024;
        std::optional<TFollowingJpeg> following;
        if (limit == 0 && !profile.Sharpen && !profile.Stamp.Enabled && !profile.Compact) following.emplace(profile);
        LoadSource(decoded, source, encoded.OriginalSize, profile.Edge, following ? &*following : nullptr);
        CancelTest(cancel);

        const bool alpha = HasRealAlpha(decoded);
        encoded.Ext = alpha ? ".png" : ".jpg";
        int32_t edge = std::max(decoded.Width, decoded.Height);
        std::vector<uint8_t> attempt;

        TImage working, fitted;
        int32_t chosen = -1;
        std::optional<TEdgeSearch> edgeSearch;
        std::vector<uint8_t>* early = following ? following->Copy(decoded, alpha) : nullptr;
        if (early) {
            // The one trial, already encoded: what TryEncode does with a copy that fits.
            CancelTest(cancel);
            working.Width = decoded.Width;
            working.Height = decoded.Height;
            working.Pixels = std::move(decoded.Pixels);
            decoded.Pixels.clear();
            if (profile.KeepExif) KeepCameraFields(decoded, working, profile.KeepGPS);
            output.swap(*early);
            chosen = profile.Quality;
        }
        while (!early) {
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
            job.Settings.Compact = profile.Compact;
            job.Limit = limit;
            job.Cancel = cancel;
            if (edgeSearch) {
                // Smaller edges at the floor quality: the search goes on
                // past a fit, so the fitting trial's image is kept aside.
                const int32_t quality = std::min(profile.Quality, kCompactFloorQuality);
                const bool fits = job.TryEncode(quality);
                if (fits) {
                    chosen = quality;
                    std::swap(fitted, working);
                }
                edge = edgeSearch->Next(edge, fits, int64_t(attempt.size()), limit);
                if (edge == 0) {
                    std::swap(working, fitted);
                    break;
                }
                continue;
            }
            if (job.EncodeWithinLimit(profile.Quality)) {
                chosen = job.ChosenQuality;
                break;
            }
            if (profile.Compact && !alpha) {
                // The compact mode keeps the full size as long as a quality
                // down to the floor fits, and then looks for the largest
                // edge that fits at the floor, without going back up to the
                // profile's quality.
                edgeSearch.emplace(edge);
                edge = edgeSearch->Next(edge, false, int64_t(attempt.size()), limit);
                continue;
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
        ThrowOutOfMemory("out of memory");
    } catch (...) {
        output.clear();
        throw;
    }
}

} // namespace pm
