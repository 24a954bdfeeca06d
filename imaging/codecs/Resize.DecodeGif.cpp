// GIF through giflib, read record by record up to the first image only (an
// animation's later frames are never decoded). The first frame is composed on
// the logical screen, which starts fully transparent; the frame's transparent
// colour becomes alpha 0.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

struct TGifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int OnRead(GifFileType* gif, GifByteType* out, int length) {
    auto* s = static_cast<TGifSource*>(gif->UserData);
    if (length <= 0) return 0;
    const size_t n = std::min(size_t(length), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return int(n);
}

struct TGifCloser {
    void operator()(GifFileType* g) const {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};

[[noreturn]] void Fail(int code) {
    const char* text = GifErrorString(code);
    ThrowDecodeError(std::string("GIF: ") + (text ? text : "error"));
}

// Bytes of LZW data of all images in the file, walked over the blocks
// without decoding: comments and application extensions cannot raise the
// bound of the declared size. A file cut short ends the walk.
size_t ImageDataBytes(TBytes d) {
    if (d.size() < 13) return 0;
    size_t p = 13;
    if (d[10] & 0x80) p += size_t(3) << ((d[10] & 7) + 1);
    size_t total = 0;
    const auto skipBlocks = [&](bool count) {
        while (p < d.size()) {
            const size_t n = d[p++];
            if (n == 0) return;
            if (count) total += std::min(n, d.size() - std::min(p, d.size()));
            p += n;
        }
    };
    while (p < d.size()) {
        const uint8_t kind = d[p++];
        if (kind == 0x21) {
            ++p; // label
            skipBlocks(false);
        } else if (kind == 0x2C) {
            if (p + 9 > d.size()) break;
            const uint8_t flags = d[p + 8];
            p += 9;
            if (flags & 0x80) p += size_t(3) << ((flags & 7) + 1);
            ++p; // LZW minimum code size
            skipBlocks(true);
        } else {
            break; // trailer or damage
        }
    }
    return total;
}

// Skips one extension, taking the transparent colour from a graphics control block.
void ReadExtension(GifFileType* g, int& transparent) {
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(g, &code, &ext) != GIF_OK) Fail(g->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    while (ext) {
        if (DGifGetExtensionNext(g, &ext) != GIF_OK) Fail(g->Error);
    }
}

// Reads records up to the first image's descriptor; returns the transparent
// colour in force for it.
int FindFirstImage(GifFileType* g) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(g, &type) != GIF_OK) Fail(g->Error);
        if (type == TERMINATE_RECORD_TYPE) ThrowDecodeError("GIF: no image");
        if (type == EXTENSION_RECORD_TYPE) {
            ReadExtension(g, transparent);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) != GIF_OK) Fail(g->Error);
        return transparent;
    }
}

// Line row of the frame, composed onto the canvas.
void PutRow(const GifImageDesc& desc, const ColorMapObject* map, int transparent, const GifPixelType* line, int row,
            TDecodedImage& out) {
    const int y = desc.Top + row;
    if (y < 0 || y >= out.Height) return;
    uint8_t* dst = out.Row(y);
    uint8_t* a = out.AlphaRow(y);
    for (int i = 0; i < desc.Width; ++i) {
        const int x = desc.Left + i;
        if (x < 0 || x >= out.Width) continue;
        const int index = line[size_t(i)];
        if (index == transparent) continue;
        if (index < map->ColorCount) {
            const GifColorType& c = map->Colors[index];
            dst[3 * x] = c.Blue;
            dst[3 * x + 1] = c.Green;
            dst[3 * x + 2] = c.Red;
        }
        a[x] = 255;
    }
}

} // namespace

void DecodeGif(TBytes data, TDecodedImage& out) {
    TGifSource src{data.data(), data.size(), 0};
    int error = 0;
    std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&src, OnRead, &error));
    if (!gif) Fail(error);
    GifFileType* g = gif.get();
    CheckDeclaredSize(g->SWidth, g->SHeight);
    // The canvas counts like the picture it is: a few bytes cannot stand for
    // a screen of hundreds of megapixels with one dot on it.
    const size_t coded = ImageDataBytes(data);
    CheckPlausibleSize("GIF", uint64_t(g->SWidth) * uint64_t(g->SHeight), coded, 4096);

    const int transparent = FindFirstImage(g);

    const GifImageDesc& desc = g->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) ThrowDecodeError("GIF: no colour map");
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > 65535 || desc.Height > 65535)
        ThrowDecodeError("GIF: frame size");
    // LZW with 12-bit codes gives at most about 4000 pixels per code.
    CheckPlausibleSize("GIF", uint64_t(desc.Width) * uint64_t(desc.Height), coded, 4096);

    // The canvas starts transparent; pixels the first frame does not cover stay so.
    out.Allocate(g->SWidth, g->SHeight, TSampleLayout::Bgr, true);
    std::fill(out.Alpha.begin(), out.Alpha.end(), uint8_t(0));
    std::vector<GifPixelType> line(size_t(desc.Width));
    const auto readRow = [&](int row) {
        if (DGifGetLine(g, line.data(), desc.Width) != GIF_OK) Fail(g->Error);
        PutRow(desc, map, transparent, line.data(), row, out);
    };
    if (desc.Interlace) {
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < desc.Height; row += kStep[pass]) readRow(row);
    } else {
        for (int row = 0; row < desc.Height; ++row) readRow(row);
    }
}
} // namespace pm
