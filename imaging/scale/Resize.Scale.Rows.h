#pragma once
// The horizontal pass of the scaler: every row of a plane resampled on its
// own, in blocks of rows whose samples are laid out so that the inner loops
// (Resize.Scale.Kernels.h) run over whole registers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/scale/Resize.Scale.Axis.h"

namespace pm::scale {

// Rows are split over threads in ranges of at least this many output samples.
constexpr int64_t kSamplesPerRange = 1 << 15;

inline int64_t RowGrain(int64_t workPerRow) {
    return std::max<int64_t>(1, kSamplesPerRange / std::max<int64_t>(1, workPerRow));
}

// Horizontal pass. Rows are taken in blocks of kBlockRows and laid out
// position-major (all rows and channels of one source position side by side),
// so that one tap adds a contiguous vector of Channels * kBlockRows products:
// no reduction per sample, and a fixed-length inner loop. Each row's result
// depends on that row only, so neither the blocks nor the thread split change
// it.
constexpr int32_t kBlockRows = 8;

// The common case: samples and weights as 16-bit integers, two taps per
// multiply-add (pmaddwd: a0*w0 + a1*w1 into 32 bits), so the sums are the
// exact integer sums. The lanes pair two neighbouring positions: pair k holds,
// for every row and channel, the samples of positions 2k and 2k+1 side by
// side. A sample whose run starts at an odd position gets a leading zero
// weight. The quotient is taken in float, exactly as DivideRow does.
struct TPairAxis {
    int32_t From = 0;
    int32_t To = 0;
    int32_t Pairs = 0;           // weight pairs per sample
    int32_t Positions = 0;       // positions laid out per row (2 * pairs used)
    std::vector<int32_t> Start;  // first pair of each sample
    std::vector<int32_t> Weights; // To * Pairs, low half even tap, high half odd tap
    std::vector<float> Divisor;
    // 1 / Divisor rounded up, where multiplying by it gives the same bytes as
    // dividing (see ExactReciprocal); empty where some divisor does not allow it.
    std::vector<float> Reciprocal;
    std::vector<int32_t> Column; // source column of each laid-out position
    std::vector<int32_t> Used;   // pairs of each sample up to its last nonzero weight
};

// Whether the pairs serve the weights of a (16-bit weights, float sums).
bool FitsPairs(const TAxis& a);
// What FitsPairs(BuildAxis(n, m)) says where that is known without building
// the weights; false where it is not known.
bool SurelyFitsPairs(int32_t n, int32_t m);
// flip reads the source line back to front (the picture mirrored left-right).
TPairAxis BuildPairs(const TAxis& a, bool flip);

struct TRowKernel;

// The horizontal pass of one block of up to kBlockRows rows (rows[r] for
// r < count; the rest repeat the last row and are dropped).
template <int Channels>
class TRowBlock {
public:
    static constexpr int kLanes = 2 * Channels * kBlockRows; // 16-bit lanes per pair

    explicit TRowBlock(const TPairAxis& axis);
    void Run(const uint8_t* const* rows, int32_t count, uint8_t* const* out);

private:
    const TPairAxis& a_;
    const TRowKernel& kernel_;
    // Pairs start on 32-byte boundaries (a pair is 96 bytes for colour).
    static constexpr size_t kAlign = 32;
    std::vector<int16_t> laneStore_;
    int16_t* lanes_;
    std::vector<uint8_t> quotients_;
};

extern template class TRowBlock<1>;
extern template class TRowBlock<3>;

// The horizontal pass of a whole plane of Channels interleaved bytes a pixel
// (rows of a.From pixels from src, of a.To pixels into dst). alpha (only
// with Channels 3): the colours are weighted by it on the way in.
template <int Channels>
void ResampleRows(const TAxis& a, const uint8_t* src, uint8_t* dst, int32_t rows, const uint8_t* alpha = nullptr);

extern template void ResampleRows<1>(const TAxis&, const uint8_t*, uint8_t*, int32_t, const uint8_t*);
extern template void ResampleRows<3>(const TAxis&, const uint8_t*, uint8_t*, int32_t, const uint8_t*);

} // namespace pm::scale
