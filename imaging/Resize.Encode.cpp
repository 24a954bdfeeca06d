#include "imaging/Resize.Encode.h"
#include "base/Translate.h"

#include "imaging/Resize.ExifWrite.h"
#include "imaging/Resize.JpegCompact.h"
#include "imaging/Resize.JpegScans.h"
#include "imaging/Resize.PngStream.h"
#include "base/Error.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace pm {
namespace {

bool WellFormed(const TImage& image) {
    if (!ValidImageSize(image.Width, image.Height)) return false;
    const size_t count = size_t(image.Width) * size_t(image.Height);
    return image.Pixels.size() == count * 3 && (image.Alpha.empty() || image.Alpha.size() == count);
}

// ---- JPEG ---------------------------------------------------------------------

struct TJpegError {
    jpeg_error_mgr Manager; // first member: libjpeg hands back a pointer to it
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    std::longjmp(err->Jump, 1);
}

void JpegSilent(j_common_ptr, int) {}

// Destination that writes straight into the caller's vector, so the attempt
// stream's capacity is reused from one attempt to the next.
struct TJpegDest {
    jpeg_destination_mgr Manager; // first member, see above
    std::vector<uint8_t>* Out;
};

void JpegInitDest(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    d->Manager.next_output_byte = d->Out->data();
    d->Manager.free_in_buffer = d->Out->size();
}

boolean JpegEmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    const size_t used = d->Out->size();
    bool grown = false;
    try {
        d->Out->resize(used * 2);
        grown = true;
    } catch (...) {
    }
    // Leaves by longjmp; nothing with a destructor is alive in this frame.
    if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d->Manager.next_output_byte = d->Out->data() + used;
    d->Manager.free_in_buffer = d->Out->size() - used;
    return TRUE;
}

void JpegTermDest(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    d->Out->resize(d->Out->size() - d->Manager.free_in_buffer);
}

// The file fields of a standard copy. The compact copy's writer
// (Resize.JpegScans.cpp) writes the same JFIF header.
void SetFileFields(jpeg_compress_struct* cinfo) {
    cinfo->optimize_coding = TRUE;
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1;
    cinfo->X_density = 300;
    cinfo->Y_density = 300;
    cinfo->write_Adobe_marker = FALSE;
}

// The settings of every standard JPEG copy, up to the first row.
void StartJpeg(jpeg_compress_struct* cinfo, int32_t width, int32_t height, int quality, const uint8_t* exif,
               size_t exifSize) {
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, JCS_YCbCr);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
    cinfo->smoothing_factor = 0;
    cinfo->dct_method = JDCT_ISLOW;
    SetFileFields(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    if (exifSize > 0) jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif, unsigned(exifSize));
}

void SetUpDest(TJpegDest& dest, std::vector<uint8_t>& out) {
    std::memset(&dest.Manager, 0, sizeof dest.Manager);
    dest.Manager.init_destination = JpegInitDest;
    dest.Manager.empty_output_buffer = JpegEmptyBuffer;
    dest.Manager.term_destination = JpegTermDest;
    dest.Out = &out;
}

void SetUpError(jpeg_compress_struct& cinfo, TJpegError& err) {
    cinfo.err = jpeg_std_error(&err.Manager);
    err.Manager.error_exit = JpegErrorExit;
    err.Manager.emit_message = JpegSilent;
    err.Message[0] = '\0';
}

// The only function that calls setjmp: it holds no object with a destructor,
// so a longjmp out of libjpeg skips nothing.
bool RunJpeg(jpeg_compress_struct* cinfo, TJpegError* err, TJpegDest* dest, const TImage& image,
             int quality, const uint8_t* exif, size_t exifSize) {
    if (setjmp(err->Jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->Manager;
    StartJpeg(cinfo, image.Width, image.Height, quality, exif, exifSize);
    JSAMPROW rows[16];
    while (cinfo->next_scanline < cinfo->image_height) {
        JDIMENSION n = 0;
        for (; n < 16 && cinfo->next_scanline + n < cinfo->image_height; ++n)
            rows[n] = const_cast<JSAMPROW>(image.Row(int32_t(cinfo->next_scanline + n)));
        jpeg_write_scanlines(cinfo, rows, n);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// ---- PNG ----------------------------------------------------------------------

struct TPngState {
    std::vector<uint8_t>* Out;
    char Message[256];
};

void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(state->Message, sizeof state->Message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngWrite(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<TPngState*>(png_get_io_ptr(png));
    bool ok = false;
    try {
        state->Out->insert(state->Out->end(), data, data + length);
        ok = true;
    } catch (...) {
    }
    if (!ok) png_error(png, "out of memory");
}

void PngFlush(png_structp) {}

// As RunJpeg: the one function with setjmp, holding nothing with a destructor.
// rowBuffer has room for one RGBA row when the image has an alpha plane.
bool RunPng(png_structp png, png_infop info, TPngState* state, const TImage& image, uint8_t* rowBuffer) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, state, PngWrite, PngFlush);
    const bool alpha = image.HasAlpha();
    png_set_IHDR(png, info, png_uint_32(image.Width), png_uint_32(image.Height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 5);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_set_bgr(png); // the pixel model stores blue first
    for (int32_t y = 0; y < image.Height; ++y) {
        const uint8_t* src = image.Row(y);
        if (!alpha) {
            png_write_row(png, src);
            continue;
        }
        const uint8_t* a = image.AlphaRow(y);
        for (int32_t x = 0; x < image.Width; ++x) {
            std::memcpy(rowBuffer + size_t(x) * 4, src + size_t(x) * 3, 3);
            rowBuffer[size_t(x) * 4 + 3] = a[x];
        }
        png_write_row(png, rowBuffer);
    }
    png_write_end(png, info);
    return true;
}

void SetDetail(std::string* detail, const char* text) noexcept {
    if (!detail) return;
    try {
        *detail = text;
    } catch (...) {
    }
}

} // namespace

bool EncodeJpeg(const TImage& image, int32_t quality, std::vector<uint8_t>& out, std::string* detail,
                const TEncodeSettings& settings) noexcept {
    if (!WellFormed(image)) {
        SetDetail(detail, "image size or buffers inconsistent");
        return false;
    }
    try {
        const std::vector<uint8_t> exif = BuildExifBlock(image.Camera);
        // A first guess that rarely needs growing: about 1/4 of the raw size.
        out.resize(std::max<size_t>(out.capacity(), std::max<size_t>(image.Pixels.size() / 4, 65536)));
        if (settings.Compact) {
            TCompactJpeg compact;
            MakeCompactJpeg(image, std::clamp(quality, 1, 100), compact);
            WriteProgressiveJpeg(compact, image.Width, image.Height, exif.data(), exif.size(), out);
            return true;
        }
        jpeg_compress_struct cinfo;
        TJpegError err;
        SetUpError(cinfo, err);
        TJpegDest dest;
        SetUpDest(dest, out);
        if (!RunJpeg(&cinfo, &err, &dest, image, std::clamp(quality, 1, 100), exif.data(), exif.size())) {
            SetDetail(detail, err.Message);
            out.clear();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        SetDetail(detail, e.what());
    } catch (...) {
        SetDetail(detail, "unknown failure");
    }
    out.clear();
    return false;
}

struct TJpegRowEncoder::TState {
    jpeg_compress_struct Info;
    TJpegError Error;
    TJpegDest Dest;
    bool Created = false;
    bool Failed = false;
    bool Finished = false;
};

namespace {

// As RunJpeg, each step under its own setjmp, holding nothing with a destructor.
bool StepStart(TJpegRowEncoder::TState* s, int32_t width, int32_t height, int quality, const uint8_t* exif,
               size_t exifSize) {
    if (setjmp(s->Error.Jump)) return false;
    jpeg_create_compress(&s->Info);
    s->Created = true;
    s->Info.dest = &s->Dest.Manager;
    StartJpeg(&s->Info, width, height, quality, exif, exifSize);
    return true;
}

bool StepRow(TJpegRowEncoder::TState* s, const uint8_t* bgr) {
    if (setjmp(s->Error.Jump)) return false;
    JSAMPROW row = const_cast<JSAMPROW>(bgr);
    jpeg_write_scanlines(&s->Info, &row, 1);
    return true;
}

bool StepFinish(TJpegRowEncoder::TState* s) {
    if (setjmp(s->Error.Jump)) return false;
    jpeg_finish_compress(&s->Info);
    return true;
}

} // namespace

TJpegRowEncoder::TJpegRowEncoder(int32_t width, int32_t height, int32_t quality, const TCameraInfo& camera,
                                 std::vector<uint8_t>& out)
    : state_(std::make_unique<TState>()) {
    TState& s = *state_;
    const std::vector<uint8_t> exif = BuildExifBlock(camera);
    out.resize(std::max<size_t>(out.capacity(), std::max<size_t>(size_t(width) * size_t(height) * 3 / 4, 65536)));
    SetUpError(s.Info, s.Error);
    SetUpDest(s.Dest, out);
    s.Failed = !ValidImageSize(width, height) ||
               !StepStart(&s, width, height, std::clamp(quality, 1, 100), exif.data(), exif.size());
}

TJpegRowEncoder::~TJpegRowEncoder() {
    if (state_->Created) jpeg_destroy_compress(&state_->Info);
}

bool TJpegRowEncoder::Row(const uint8_t* bgr) noexcept {
    TState& s = *state_;
    if (s.Failed || s.Finished || s.Info.next_scanline >= s.Info.image_height) return s.Failed = true, false;
    if (!StepRow(&s, bgr)) s.Failed = true;
    return !s.Failed;
}

bool TJpegRowEncoder::Finish(std::string* detail) noexcept {
    TState& s = *state_;
    if (!s.Failed && !s.Finished && s.Info.next_scanline == s.Info.image_height) {
        s.Finished = StepFinish(&s);
        s.Failed = !s.Finished;
    } else {
        s.Failed = true;
    }
    if (s.Failed) SetDetail(detail, s.Error.Message[0] ? s.Error.Message : "rows missing");
    return !s.Failed;
}

bool EncodePng(const TImage& image, std::vector<uint8_t>& out, std::string* detail,
               const TEncodeSettings& settings) noexcept {
    if (!WellFormed(image)) {
        SetDetail(detail, "image size or buffers inconsistent");
        return false;
    }
    // Compact copies of every size take the one writer that filters.
    if (settings.Compact) return WritePngInPieces(image, out, detail, true);
    const size_t rawSize = size_t(image.Height) * (1 + size_t(image.Width) * (image.HasAlpha() ? 4 : 3));
    if (rawSize >= kPngPiecesFrom) return WritePngInPieces(image, out, detail);
    try {
        out.clear();
        std::vector<uint8_t> rowBuffer(image.HasAlpha() ? size_t(image.Width) * 4 : 0);
        TPngState state{&out, {}};
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        const bool ok = info && RunPng(png, info, &state, image, rowBuffer.data());
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (ok) return true;
        SetDetail(detail, state.Message[0] ? state.Message : "libpng could not be set up");
    } catch (const std::exception& e) {
        SetDetail(detail, e.what());
    } catch (...) {
        SetDetail(detail, "unknown failure");
    }
    out.clear();
    return false;
}

std::vector<uint8_t> EncodePng(const TImage& image) {
    std::vector<uint8_t> out;
    std::string detail;
    if (!EncodePng(image, out, &detail)) throw Error(Tr("PNG-Export fehlgeschlagen."), detail);
    return out;
}

bool TEncodeJob::TryEncode(int32_t q) {
    if (Cancel && Cancel()) throw Cancelled();
    Attempt->clear();
    std::string detail;
    bool ok;
    if (Encoder)
        ok = Encoder(*Image, Png, q, *Attempt);
    else ok = Png ? EncodePng(*Image, *Attempt, &detail, Settings) : EncodeJpeg(*Image, q, *Attempt, &detail, Settings);
    if (!ok) throw Error(Png ? Tr("PNG-Export fehlgeschlagen.") : Tr("JPEG-Export fehlgeschlagen."), detail);
    if (Attempt->empty()) throw Error(Tr("Die Ausgabedatei ist leer."));
    const bool fits = Limit == 0 || int64_t(Attempt->size()) <= Limit;
    if (fits) {
        Output->assign(Attempt->begin(), Attempt->end());
        ChosenQuality = q;
    }
    return fits;
}

bool TEncodeJob::EncodeWithinLimit(int32_t profileQuality) {
    ChosenQuality = -1;
    bool fits = TryEncode(profileQuality);
    if (!fits && !Png) {
        const int32_t floor = Settings.Compact ? kCompactFloorQuality : 70;
        int32_t low = std::min(profileQuality, floor), high = profileQuality - 1;
        while (low <= high) {
            const int32_t mid = (low + high) / 2;
            if (TryEncode(mid))
                low = mid + 1;
            else
                high = mid - 1;
        }
        fits = ChosenQuality != -1;
    }
    return fits;
}

int32_t TEdgeSearch::Next(int32_t edge, bool fits, int64_t lastAttemptSize, int64_t limit) {
    // Trials cost a scale and an encode each; 2 % of the edge is about 4 % of
    // the bytes, below what the search could still gain.
    constexpr int32_t kMaxTrials = 8;
    ++trials_;
    if (fits) fit_ = std::max(fit_, edge);
    else miss_ = std::min(miss_, edge);
    if (fit_ == 0 && miss_ <= 64)
        throw Error(Tr("Das Größenlimit ist nicht erreichbar."), {}, TErrorKind::SizeLimitUnreachable);
    if (fit_ > 0 && (miss_ - fit_ <= std::max(2, miss_ / 50) || trials_ >= kMaxTrials)) return 0;
    // The edge at which the last attempt would have met the limit, a little
    // below so that the guess tends to fit.
    const double guess = edge * std::sqrt(double(limit) / double(std::max<int64_t>(lastAttemptSize, 1))) * 0.98;
    if (fit_ == 0) return std::clamp(int32_t(guess), 64, std::max(64, std::min(miss_ - 1, int32_t(miss_ * 0.97))));
    const int32_t quarter = std::max(1, (miss_ - fit_) / 4);
    return std::clamp(int32_t(guess), fit_ + quarter, miss_ - quarter);
}

int32_t NextEdge(int32_t edge, int64_t lastAttemptSize, int64_t limit) {
    if (edge <= 64) throw Error(Tr("Das Größenlimit ist nicht erreichbar."), {}, TErrorKind::SizeLimitUnreachable);
    const double factor = std::min(0.85, 0.94 * std::sqrt(double(limit) / double(lastAttemptSize)));
    return std::max<int32_t>(64, int32_t(std::trunc(edge * factor)));
}

} // namespace pm
