#include "imaging/scale/Resize.Scale.Columns.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.VectorClones.h"
#include "imaging/scale/Resize.Scale.Kernels.h"
#include "imaging/scale/Resize.Scale.Rows.h"

namespace pm::scale {
namespace {

// Vertical pass: each destination row is a weighted sum of whole source rows,
// one weight per tap, accumulated in 32-bit integers (16-bit operands, so the
// multiply vectorises as a widening one).
PM_VECTOR_CLONES void AddWeightedRow(int32_t* acc, const uint8_t* row, int16_t w, size_t count) {
    for (size_t x = 0; x < count; ++x) acc[x] += int32_t(w) * int32_t(int16_t(row[x]));
}

// Merged taps of extreme reductions (many folded positions on one border row)
// can outgrow 16 bits.
void AddWeightedRowWide(int32_t* acc, const uint8_t* row, int32_t w, size_t count) {
    for (size_t x = 0; x < count; ++x) acc[x] += w * int32_t(row[x]);
}

// Every output line sums its taps in its own accumulator, which exists only
// from its first tap to its last. Serves any weights, also those beyond 16 bits.
class TStreamedTaps final : public TLinePass {
public:

    TStreamedTaps(const TAxis& a, size_t lineBytes, bool descending, TEmit emit)
        : a_(a), lineBytes_(lineBytes), emit_(std::move(emit)), slotOf_(size_t(a.To), -1),
          done_(size_t(a.To), false), line_(lineBytes) {
        const size_t n = size_t(a.From);
        std::vector<int32_t> count(n + 1, 0), closing(n + 1, 0);
        std::vector<int32_t> last(size_t(a.To), -1);
        for (int32_t i = 0; i < a.To; ++i)
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const int32_t src = a.Taps[size_t(k)].Source;
                ++count[size_t(src)];
                int32_t& l = last[size_t(i)];
                if (l < 0 || (descending ? src < l : src > l)) l = src;
            }
        for (int32_t i = 0; i < a.To; ++i)
            if (last[size_t(i)] >= 0) ++closing[size_t(last[size_t(i)])];
        Offsets(count, byPosBegin_);
        Offsets(closing, closeBegin_);
        byPos_.resize(size_t(byPosBegin_.back()));
        close_.resize(size_t(closeBegin_.back()));
        std::vector<int32_t> fill(byPosBegin_.begin(), byPosBegin_.end() - 1);
        std::vector<int32_t> fillClose(closeBegin_.begin(), closeBegin_.end() - 1);
        for (int32_t i = 0; i < a.To; ++i) {
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const TTap& t = a.Taps[size_t(k)];
                byPos_[size_t(fill[size_t(t.Source)]++)] = {i, t.Weight};
            }
            if (last[size_t(i)] >= 0) close_[size_t(fillClose[size_t(last[size_t(i)])]++)] = i;
        }
    }

    void Add(int32_t position, const uint8_t* line) override {
        for (int32_t k = byPosBegin_[size_t(position)]; k < byPosBegin_[size_t(position) + 1]; ++k) {
            const TTap& t = byPos_[size_t(k)];
            int32_t* acc = Slot(t.Source);
            if (t.Weight >= -32768 && t.Weight <= 32767)
                AddWeightedRow(acc, line, int16_t(t.Weight), lineBytes_);
            else
                AddWeightedRowWide(acc, line, t.Weight, lineBytes_);
        }
        for (int32_t k = closeBegin_[size_t(position)]; k < closeBegin_[size_t(position) + 1]; ++k) {
            const int32_t i = close_[size_t(k)];
            const int32_t slot = slotOf_[size_t(i)];
            Emit(i, slots_[size_t(slot)].data());
            slotOf_[size_t(i)] = -1;
            free_.push_back(slot);
        }
    }

    // Outputs without any tap (their weights cancelled out) are sums of 0.
    void Finish() override {
        std::vector<int32_t> zero(lineBytes_, 0);
        for (int32_t i = 0; i < a_.To; ++i)
            if (!done_[size_t(i)]) Emit(i, zero.data());
    }

private:
    static void Offsets(const std::vector<int32_t>& count, std::vector<int32_t>& begin) {
        begin.assign(count.size() + 1, 0);
        for (size_t p = 0; p < count.size(); ++p) begin[p + 1] = begin[p] + count[p];
    }

    int32_t* Slot(int32_t output) {
        int32_t& slot = slotOf_[size_t(output)];
        if (slot < 0) {
            if (free_.empty()) {
                slots_.emplace_back(lineBytes_);
                slot = int32_t(slots_.size()) - 1;
            } else {
                slot = free_.back();
                free_.pop_back();
            }
            std::fill(slots_[size_t(slot)].begin(), slots_[size_t(slot)].end(), 0);
        }
        return slots_[size_t(slot)].data();
    }

    void Emit(int32_t i, const int32_t* sums) {
        DivideRow<float>(sums, float(a_.Divisor[size_t(i)]), line_.data(), lineBytes_);
        done_[size_t(i)] = true;
        emit_(i, line_.data());
    }

    const TAxis& a_;
    size_t lineBytes_;
    TEmit emit_;
    std::vector<int32_t> byPosBegin_, closeBegin_, close_;
    std::vector<TTap> byPos_; // per position: (output, weight)
    std::vector<int32_t> slotOf_;
    std::vector<bool> done_;
    std::vector<std::vector<int32_t>> slots_;
    std::vector<int32_t> free_;
    std::vector<uint8_t> line_;
};

// The merged taps of every output line of a column pass as pairs of lines
// with packed 16-bit weights, for the register kernels (TSumLines).
class TLinePairs {
public:
    static bool Fits(const TAxis& a) {
        if (a.WideSums) return false;
        for (const TTap& t : a.Taps)
            if (t.Weight < -32768 || t.Weight > 32767) return false;
        return true;
    }

    explicit TLinePairs(const TAxis& a) {
        begin_.assign(size_t(a.To) + 1, 0);
        for (int32_t i = 0; i < a.To; ++i)
            begin_[size_t(i) + 1] = begin_[size_t(i)] + (a.TapBegin[size_t(i) + 1] - a.TapBegin[size_t(i)] + 1) / 2;
        weights_.resize(size_t(begin_.back()));
        sources_.resize(2 * size_t(begin_.back()));
        divisor_.resize(size_t(a.To));
        multiply_.resize(size_t(a.To));
        for (int32_t i = 0; i < a.To; ++i) {
            const int32_t first = a.TapBegin[size_t(i)], taps = a.TapBegin[size_t(i) + 1] - first;
            for (int32_t k = 0; k < begin_[size_t(i) + 1] - begin_[size_t(i)]; ++k) {
                const TTap& t0 = a.Taps[size_t(first) + 2 * size_t(k)];
                // An odd tap count pads with the first line and weight 0.
                const TTap t1 = 2 * k + 1 < taps ? a.Taps[size_t(first) + 2 * size_t(k) + 1] : TTap{t0.Source, 0};
                const size_t at = size_t(begin_[size_t(i)]) + size_t(k);
                weights_[at] = int32_t(uint32_t(uint16_t(int16_t(t0.Weight))) |
                                       (uint32_t(uint16_t(int16_t(t1.Weight))) << 16));
                sources_[2 * at] = t0.Source;
                sources_[2 * at + 1] = t1.Source;
            }
            const float r = ExactReciprocal(a.Divisor[size_t(i)]);
            multiply_[size_t(i)] = r != 0.0f;
            divisor_[size_t(i)] = r != 0.0f ? r : float(a.Divisor[size_t(i)]);
        }
    }

    // Output line i (count bytes) into out, reading source line s at line(s);
    // lines is scratch room for the line pointers.
    template <typename TLine>
    void Sum(int32_t i, TLine&& line, std::vector<const uint8_t*>& lines, uint8_t* out, size_t count) const {
        const int32_t pairs = begin_[size_t(i) + 1] - begin_[size_t(i)];
        lines.resize(2 * size_t(pairs));
        const int32_t* sources = sources_.data() + 2 * size_t(begin_[size_t(i)]);
        for (size_t t = 0; t < lines.size(); ++t) lines[t] = line(sources[t]);
        const int32_t* w = weights_.data() + begin_[size_t(i)];
        const float divisor = divisor_[size_t(i)];
        const bool multiply = multiply_[size_t(i)];
        sum_[multiply](lines.data(), w, pairs, divisor, out, count);
    }

private:
    std::vector<int32_t> begin_;   // To + 1 offsets into weights_ (pairs)
    std::vector<int32_t> weights_; // packed pairs
    std::vector<int32_t> sources_; // two per pair
    std::vector<float> divisor_;
    std::vector<bool> multiply_;
    const TSumLines* sum_ = Kernels().SumLines;
};

} // namespace

template <typename F>
void ResampleColumns(const TAxis& a, const uint8_t* src, uint8_t* dst, size_t rowBytes) {
    const int64_t tapsPerRow = std::max<int64_t>(1, int64_t(a.Taps.size()) / std::max(1, a.To));
    if (TLinePairs::Fits(a)) {
        const TLinePairs pairs(a);
        ParallelFor(a.To, [&](int64_t i0, int64_t i1) {
            std::vector<const uint8_t*> lines;
            for (int64_t i = i0; i < i1; ++i)
                pairs.Sum(int32_t(i), [&](int32_t source) { return src + size_t(source) * rowBytes; }, lines,
                          dst + size_t(i) * rowBytes, rowBytes);
        }, RowGrain(int64_t(rowBytes) * tapsPerRow));
        return;
    }
    ParallelFor(a.To, [&](int64_t i0, int64_t i1) {
        std::vector<int32_t> sums(rowBytes);
        for (int64_t i = i0; i < i1; ++i) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const TTap& tap = a.Taps[size_t(k)];
                const uint8_t* row = src + size_t(tap.Source) * rowBytes;
                if (tap.Weight >= -32768 && tap.Weight <= 32767)
                    AddWeightedRow(sums.data(), row, int16_t(tap.Weight), rowBytes);
                else
                    AddWeightedRowWide(sums.data(), row, tap.Weight, rowBytes);
            }
            DivideRow<F>(sums.data(), F(a.Divisor[size_t(i)]), dst + size_t(i) * rowBytes, rowBytes);
        }
    }, RowGrain(int64_t(rowBytes) * tapsPerRow));
}

// Resamples one plane of Channels interleaved bytes per pixel. A pass whose
// size does not change is skipped: at scale 1 every tap but the centre one
// rounds to weight 0, so that pass would reproduce its input exactly.

template void ResampleColumns<float>(const TAxis&, const uint8_t*, uint8_t*, size_t);
template void ResampleColumns<double>(const TAxis&, const uint8_t*, uint8_t*, size_t);

namespace {

// The column pass that keeps the last lines themselves, in a ring, instead of
// running sums: an output line is computed in one go when its last line has
// come, all its taps added in registers, so no accumulator goes through
// memory once per tap. Needs every merged weight within 16 bits and a window
// of lines that stays small.
class TRowRing final : public TLinePass {
public:
    // Lines kept beyond the widest window, so that a whole block of lines can
    // be written into the ring before the first of them is announced.
    static constexpr int32_t kSlack = kBlockRows;

    static bool Fits(const TAxis& a, size_t lineBytes) {
        if (!TLinePairs::Fits(a)) return false;
        const int64_t window = Window(a);
        return window <= 4096 && uint64_t(window + kSlack) * lineBytes <= (uint64_t(64) << 20);
    }

    TRowRing(const TAxis& a, size_t lineBytes, bool descending, TEmit emit)
        : lineBytes_(lineBytes), emit_(std::move(emit)), pairs_(a), done_(size_t(a.To), false), line_(lineBytes + 32) {
        capacity_ = Window(a) + kSlack;
        ring_.reset(new uint8_t[size_t(capacity_) * lineBytes]);
        std::vector<int32_t> closing(size_t(a.From) + 1, 0), closer(size_t(a.To), -1);
        for (int32_t i = 0; i < a.To; ++i) {
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                const int32_t src = a.Taps[size_t(k)].Source;
                int32_t& c = closer[size_t(i)];
                if (c < 0 || (descending ? src < c : src > c)) c = src;
            }
            if (closer[size_t(i)] >= 0) ++closing[size_t(closer[size_t(i)])];
        }
        closeBegin_.assign(closing.size() + 1, 0);
        for (size_t p = 0; p < closing.size(); ++p) closeBegin_[p + 1] = closeBegin_[p] + closing[p];
        close_.resize(size_t(closeBegin_.back()));
        std::vector<int32_t> fill(closeBegin_.begin(), closeBegin_.end() - 1);
        for (int32_t i = 0; i < a.To; ++i)
            if (closer[size_t(i)] >= 0) close_[size_t(fill[size_t(closer[size_t(i)])]++)] = i;
    }

    uint8_t* LineAt(int32_t position) override { return ring_.get() + size_t(position % capacity_) * lineBytes_; }

    void Arrived(int32_t position) override {
        for (int32_t k = closeBegin_[size_t(position)]; k < closeBegin_[size_t(position) + 1]; ++k) {
            const int32_t i = close_[size_t(k)];
            uint8_t* to = target_ ? target_(i) : line_.data();
            pairs_.Sum(i, [this](int32_t source) { return LineAt(source); }, lines_, to, lineBytes_);
            done_[size_t(i)] = true;
            emit_(i, to);
        }
    }

    void ComputeInto(TTarget target) override { target_ = std::move(target); }

    void Add(int32_t position, const uint8_t* line) override {
        std::memcpy(LineAt(position), line, lineBytes_);
        Arrived(position);
    }

    void Finish() override {
        std::fill(line_.begin(), line_.end(), 0);
        for (size_t i = 0; i < done_.size(); ++i)
            if (!done_[i]) emit_(int32_t(i), line_.data());
    }

private:
    // The most consecutive positions one output reads, mirrored taps included.
    static int64_t Window(const TAxis& a) {
        int64_t window = 1;
        for (int32_t i = 0; i < a.To; ++i) {
            int32_t lo = a.From, hi = -1;
            for (int32_t k = a.TapBegin[size_t(i)]; k < a.TapBegin[size_t(i) + 1]; ++k) {
                lo = std::min(lo, a.Taps[size_t(k)].Source);
                hi = std::max(hi, a.Taps[size_t(k)].Source);
            }
            if (hi >= lo) window = std::max<int64_t>(window, int64_t(hi) - lo + 1);
        }
        return window;
    }

    size_t lineBytes_;
    TEmit emit_;
    TTarget target_;
    int32_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    TLinePairs pairs_;
    std::vector<int32_t> closeBegin_, close_;
    std::vector<bool> done_;
    std::vector<const uint8_t*> lines_;
    std::vector<uint8_t> line_;
};

} // namespace

std::unique_ptr<TLinePass> MakeLinePass(const TAxis& a, size_t lineBytes, bool descending, TLinePass::TEmit emit) {
    if (TRowRing::Fits(a, lineBytes)) return std::make_unique<TRowRing>(a, lineBytes, descending, std::move(emit));
    return std::make_unique<TStreamedTaps>(a, lineBytes, descending, std::move(emit));
}

} // namespace pm::scale
