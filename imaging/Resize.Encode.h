#pragma once
// JPEG and PNG encoding into memory, and the search for a copy that fits a
// file-size limit: first the JPEG quality (never below 70), then, through
// NextEdge, the pixel size of the next trial; in compact mode the quality
// down to kCompactFloorQuality, then TEdgeSearch at that quality.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Resize.Image.h"

namespace pm {

// How a copy is encoded, beyond its quality. The defaults give the standard
// copies, byte for byte.
struct TEncodeSettings {
    // Smaller files of the same look, at the price of a slower encoder.
    bool Compact = false;
};

// Baseline JPEG, YCbCr 4:2:0, standard tables scaled to quality 1..100 and kept
// to baseline values, optimised Huffman tables, no smoothing, accurate integer
// DCT, JFIF at 300 x 300 dpi; an EXIF block when image.Camera holds any field,
// no other markers. The alpha plane is ignored. out is overwritten (its
// capacity is reused). Returns false on failure, with the encoder's message in
// *detail when given; never throws. With settings.Compact the copy is the
// compact JPEG instead (still 4:2:0, same markers).
bool EncodeJpeg(const TImage& image, int32_t quality, std::vector<uint8_t>& out, std::string* detail = nullptr,
                const TEncodeSettings& settings = {}) noexcept;

// The JPEG of EncodeJpeg, byte for byte, from rows handed in one at a time
// (top to bottom, 3 * width bytes each), so that a copy can be encoded while
// its rows are still being made. Writes into out as EncodeJpeg does; out is
// complete once Finish returned true.
class TJpegRowEncoder {
public:
    // Throws std::bad_alloc; a failure of the encoder itself shows in Row and Finish.
    TJpegRowEncoder(int32_t width, int32_t height, int32_t quality, const TCameraInfo& camera,
                    std::vector<uint8_t>& out);
    ~TJpegRowEncoder();
    TJpegRowEncoder(const TJpegRowEncoder&) = delete;
    TJpegRowEncoder& operator=(const TJpegRowEncoder&) = delete;

    // False once anything failed (also for a row too many).
    bool Row(const uint8_t* bgr) noexcept;
    // After the last row; false when anything failed or rows are missing.
    bool Finish(std::string* detail = nullptr) noexcept;

    struct TState;

private:
    std::unique_ptr<TState> state_;
};

// PNG, 8 bits per channel, RGB or (with an alpha plane) RGBA, zlib level 5,
// filter type 0 on every row, not interlaced, no ancillary chunks. Camera
// fields are never written. Same contract as EncodeJpeg. With
// settings.Compact each row gets the adaptive filter of the smallest output
// and fully transparent pixels are written black (same pixels as seen).
bool EncodePng(const TImage& image, std::vector<uint8_t>& out, std::string* detail = nullptr,
               const TEncodeSettings& settings = {}) noexcept;

// The PNG file of an image, e.g. a thumbnail; throws pm::Error
// "PNG-Export fehlgeschlagen." on failure.
std::vector<uint8_t> EncodePng(const TImage& image);

// One encoding attempt: writes the encoded image into out, returns false on
// failure. Lets tests replace the real encoders.
using TEncoder = std::function<bool(const TImage& image, bool png, int32_t quality, std::vector<uint8_t>& out)>;

// The encoding state of one trial of the pipeline. The streams belong to the
// caller: the attempt stream is reused for every attempt, the output stream is
// rewritten only when an attempt fits.
class TEncodeJob {
public:
    TEncodeJob(const TImage& image, std::vector<uint8_t>& attempt, std::vector<uint8_t>& output)
        : Image(&image), Attempt(&attempt), Output(&output) {}

    const TImage* Image;            // the working image
    std::vector<uint8_t>* Attempt;  // receives every attempt
    std::vector<uint8_t>* Output;   // holds the last attempt that fitted
    bool Png = false;               // PNG copy (quality plays no part)
    TEncodeSettings Settings;       // handed to both encoders
    int64_t Limit = 0;              // bytes; 0 = no limit
    int32_t ChosenQuality = -1;     // quality of the attempt in Output, -1 = none
    TCancelTest Cancel;             // optional; a cancelled batch ends an attempt with pm::Cancelled
    TEncoder Encoder;               // optional; empty = EncodeJpeg / EncodePng

    // One attempt at quality q; true when it fits the limit, and then Output
    // holds it and ChosenQuality is q. Throws pm::Cancelled, or pm::Error with
    // "PNG-Export fehlgeschlagen.", "JPEG-Export fehlgeschlagen." or
    // "Die Ausgabedatei ist leer.".
    bool TryEncode(int32_t q);

    // One trial: the profile's quality, then for a JPEG a bisection over
    // min(quality, floor) .. quality - 1, floor being 70, or
    // kCompactFloorQuality with Settings.Compact. Resets ChosenQuality
    // first; true when Output holds a fitting copy (the highest fitting
    // quality met).
    bool EncodeWithinLimit(int32_t profileQuality);
};

// The lowest quality the size-limit search of a compact JPEG goes to before
// the picture is made smaller; the smaller edges are then all tried at it.
// Measured at a 200 KB limit over the photos of bench/quality.sh, scored
// with SSIMULACRA2 at full size: a copy kept at full size at a low quality
// scores better than a smaller one at a higher quality, down to about 25
// (mean 58.4 with a floor of 80, 63.6 with 70, 67.0 with 60, 68.3 with 40,
// 68.7 with 25 and no change below, where every photo fitted at full size).
inline constexpr int32_t kCompactFloorQuality = 25;

// The compact mode's search for the largest edge whose copy fits the limit
// at the floor quality, after the full-size trial missed it at every
// quality. Bisection between the largest edge known to fit and the smallest
// known to miss, each next edge guessed from the last attempt's size (bytes
// grow about with the pixel count) and kept well inside that interval. The
// last fitting trial is the largest that fits, so the output stream holds
// the result when the search ends.
class TEdgeSearch {
public:
    explicit TEdgeSearch(int32_t fullEdge) : miss_(fullEdge) {}

    // After a trial at edge, whether it fitted and the size of its last
    // attempt: the next edge to try, or 0 when the search is over and the
    // last fitting trial is the copy. Throws pm::Error("Das Größenlimit ist
    // nicht erreichbar.") when nothing fitted down to an edge of 64.
    int32_t Next(int32_t edge, bool fits, int64_t lastAttemptSize, int64_t limit);

private:
    int32_t fit_ = 0; // largest edge known to fit, 0 = none yet
    int32_t miss_;    // smallest edge known to miss
    int32_t trials_ = 0;
};

// Longest side for the next trial after one whose last attempt of
// lastAttemptSize bytes missed the limit: at least 15 % smaller, never below 64.
// Throws pm::Error("Das Größenlimit ist nicht erreichbar.") when edge <= 64.
int32_t NextEdge(int32_t edge, int64_t lastAttemptSize, int64_t limit);

} // namespace pm
