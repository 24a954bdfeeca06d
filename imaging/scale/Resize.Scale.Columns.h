#pragma once
// The vertical pass of the scaler: every output line a weighted sum of whole
// source lines, over a whole plane or for lines that arrive one at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/scale/Resize.Scale.Axis.h"

namespace pm::scale {

// The vertical pass of a whole plane (a.From lines of rowBytes from src, a.To
// lines into dst); F: float, or double where a.WideSums.
template <typename F>
void ResampleColumns(const TAxis& a, const uint8_t* src, uint8_t* dst, size_t rowBytes);

extern template void ResampleColumns<float>(const TAxis&, const uint8_t*, uint8_t*, size_t);
extern template void ResampleColumns<double>(const TAxis&, const uint8_t*, uint8_t*, size_t);

// The column pass for lines that arrive one at a time, each position exactly
// once, in increasing (or, descending, decreasing) order; every output line is
// handed on as soon as the last line it needs has come. Both forms give the
// sums of ResampleColumns, so the same quotients.
class TLinePass {
public:
    using TEmit = std::function<void(int32_t output, const uint8_t* line)>;
    virtual ~TLinePass() = default;
    virtual void Add(int32_t position, const uint8_t* line) = 0;
    // Where the line of position may be written in place, to be announced
    // with Arrived instead of Add; nullptr where the pass has no such room.
    // Up to kBlockRows lines may be written before the first is announced.
    virtual uint8_t* LineAt(int32_t /*position*/) { return nullptr; }
    virtual void Arrived(int32_t /*position*/) {}
    // Where output line i may be computed in place (then handed to the
    // emitter there); a pass that computes in its own room ignores it.
    using TTarget = std::function<uint8_t*(int32_t output)>;
    virtual void ComputeInto(TTarget /*target*/) {}
    // Hands on the outputs that have no tap at all.
    virtual void Finish() = 0;
};

// The column pass for a plane streamed line by line.
std::unique_ptr<TLinePass> MakeLinePass(const TAxis& a, size_t lineBytes, bool descending, TLinePass::TEmit emit);

} // namespace pm::scale
