#pragma once
// Lanczos-3 downscaling of the pixel model in two separable fixed-point
// passes (rows into a byte intermediate, then columns). Alpha, when present,
// is resampled on its own with the same weights, and the colours are weighted
// by it before resampling and divided by the result after, so that hidden
// colours under transparent pixels do not bleed into the edges. Wherever a
// sample's taps meet only opaque pixels, it comes out exactly as without an
// alpha plane.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

// Brings the longest side down to `edge` (FitSize decides the size; never
// enlarges). An image that already has that size is left untouched.
void ScaleToEdge(TImage& image, int32_t edge);

// Resamples src to dw x dh (either direction). Keeps the Camera fields.
// Throws pm::Error("Ungültige Bildabmessungen.") for an empty source or a
// target size the pipeline cannot allocate.
TImage ResampleImage(const TImage& src, int32_t dw, int32_t dh);

// Tests: the nonzero weights of the pass from n to m samples, per sample as
// (source position before mirroring, weight).
std::vector<std::vector<std::pair<int32_t, int32_t>>> AxisWeightsForTests(int32_t n, int32_t m);

// Receives the rows of a streamed first scaling as soon as each is final,
// top to bottom, while the decoder still runs (see TScaleStream::Follow).
class TScaledRows {
public:
    virtual ~TScaledRows() = default;
    // The source's camera fields as read with its header, before any row.
    virtual void Header(const TCameraInfo& camera) = 0;
    // Row y of the width x height result, 3 * width bytes (BGR). Runs on the
    // stream's own thread (rows without any tap, if a reduction has such,
    // come from Finish on the caller's); must not throw.
    virtual void Row(int32_t y, const uint8_t* bgr, int32_t width, int32_t height) noexcept = 0;
};

// The first scaling of a picture while its decoder delivers it, so that the
// full-size picture never exists: rows of the stored picture arrive top to
// bottom and the result is exactly ApplyOrientation followed by ScaleToEdge.
// Both passes keep only the few lines their taps still need; the turn is
// folded into the passes (for the orientations that swap the axes, the
// upright horizontal pass runs down the stored columns).
class TScaleStream {
public:
    // orientation 1..8 as in EXIF (other values: 1). Throws like ResampleImage.
    TScaleStream(int32_t storedWidth, int32_t storedHeight, int32_t orientation, bool alpha, int32_t edge);
    ~TScaleStream();
    TScaleStream(const TScaleStream&) = delete;
    TScaleStream& operator=(const TScaleStream&) = delete;

    // False when streaming gains nothing or cannot match ScaleToEdge exactly
    // (no change of size, or a reduction so extreme that its sums need more
    // than 32 bits): decode whole, turn, then ScaleToEdge.
    static bool Worthwhile(int32_t storedWidth, int32_t storedHeight, int32_t orientation, int32_t edge);

    // Room for the next count stored rows: BGR packed (3 * storedWidth bytes
    // a row) and, exactly when constructed with alpha, alpha (storedWidth
    // bytes a row; nullptr otherwise). Scratch of the stream's own that Done
    // takes over without copying; valid until Done.
    struct TRoom {
        uint8_t* Bgr = nullptr;
        uint8_t* Alpha = nullptr;
    };
    TRoom Room(int32_t count);
    // The next count rows, written into the room Room(count) gave, are final.
    void Done(int32_t count);
    // count stored rows from the next one on that lie elsewhere, laid out as
    // in Room; copied only where the stream has a thread of its own.
    void AddRows(const uint8_t* bgr, const uint8_t* alpha, int32_t count);
    int32_t RowsSeen() const noexcept;

    // Before the first rows: hands every row of the result to rows as
    // soon as it is final, on the stream's own thread. Only where that thread
    // exists (more than one processor), the picture has no alpha plane and
    // the rows come out in order (no turn that reverses or swaps them);
    // false, and nothing is handed on, otherwise.
    bool Follow(TScaledRows* rows);

    // The upright, scaled picture (no camera fields); every row must have come.
    TImage Finish();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace pm
