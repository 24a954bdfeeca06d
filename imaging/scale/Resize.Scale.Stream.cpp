// The streamed first scaling (TScaleStream): one TPlaneStream a plane runs
// both passes with the turn folded in, on a thread of its own where the
// processor has more than one.
#include "imaging/Resize.Scale.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/Translate.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/scale/Resize.Scale.Alpha.h"
#include "imaging/scale/Resize.Scale.Axis.h"
#include "imaging/scale/Resize.Scale.Columns.h"
#include "imaging/scale/Resize.Scale.Orientation.h"
#include "imaging/scale/Resize.Scale.Rows.h"
#include "options/Resize.Options.h"
#include "platform/WorkerThread.h"

namespace pm::scale {
namespace {

// One plane (colour or alpha) of a TScaleStream.
template <int C>
class TPlaneStream {
public:
    TPlaneStream(int32_t sw, int32_t sh, int32_t orientation, int32_t dw, int32_t dh, const TAxis* across,
                 const TAxis* down, uint8_t* out)
        : sw_(sw), sh_(sh), dw_(dw), dh_(dh), out_(out) {
        std::fill(std::begin(blockRow_), std::end(blockRow_), 0);
        const TTurn turn = TurnOf(orientation);
        swap_ = turn.Swap;
        flipAcross_ = turn.FlipAcross;
        flipDown_ = turn.FlipDown;
        if (!swap_) {
            if (across) {
                pairs_ = BuildPairs(*across, flipAcross_);
                block_ = std::make_unique<TRowBlock<C>>(pairs_);
                blockIn_.resize(size_t(kBlockRows) * size_t(sw) * C);
                blockOut_.resize(size_t(kBlockRows) * size_t(dw) * C);
            } else {
                line_.resize(size_t(sw) * C);
            }
            if (down) {
                columns_ = MakeLinePass(*down, size_t(dw) * C, flipDown_, [this](int32_t j, const uint8_t* line) {
                    uint8_t* to = out_ + size_t(j) * size_t(dw_) * C;
                    if (line != to) std::memcpy(to, line, size_t(dw_) * C);
                    if (final_) final_(j);
                });
                columns_->ComputeInto([this](int32_t j) { return out_ + size_t(j) * size_t(dw_) * C; });
            }
        } else {
            // Stored row sy is upright column fx(sy); the upright horizontal
            // pass is a column pass over stored rows, giving one upright
            // column (as a line of sw samples) at a time; the upright
            // vertical pass then runs along that line.
            if (across)
                columns_ = MakeLinePass(*across, size_t(sw) * C, flipAcross_,
                                        [this](int32_t i, const uint8_t* line) { Column(i, line); });
            if (down) {
                pairs_ = BuildPairs(*down, flipDown_);
                block_ = std::make_unique<TRowBlock<C>>(pairs_);
                blockIn_.resize(size_t(kBlockRows) * size_t(sw) * C);
                blockOut_.resize(size_t(kBlockRows) * size_t(dh) * C);
            } else {
                line_.resize(size_t(sw) * C);
            }
        }
    }

    // count rows, packed; stored rows seen so far: seen.
    void Add(const uint8_t* rows, int32_t count, int32_t seen) {
        const size_t stride = size_t(sw_) * C;
        for (int32_t r = 0; r < count; ++r) {
            const int32_t sy = seen + r;
            const uint8_t* row = rows + size_t(r) * stride;
            if (swap_) {
                const int32_t x = flipAcross_ ? sh_ - 1 - sy : sy;
                if (columns_)
                    columns_->Add(x, row);
                else
                    Column(x, row);
                continue;
            }
            if (!block_) {
                Reverse(row, line_.data(), sw_, flipAcross_);
                Across(sy, line_.data());
                continue;
            }
            if (pending_ == 0 && count - r >= kBlockRows) {
                // A whole block at hand is read where it lies.
                const uint8_t* in[kBlockRows];
                for (int32_t k = 0; k < kBlockRows; ++k) {
                    in[k] = row + size_t(k) * stride;
                    blockRow_[k] = sy + k;
                }
                RunRows(in, kBlockRows);
                r += kBlockRows - 1;
                continue;
            }
            std::memcpy(blockIn_.data() + size_t(pending_) * stride, row, stride);
            blockRow_[pending_++] = sy;
            if (pending_ == kBlockRows) RunRows();
        }
    }

    // Told each output row that is final (only without swap).
    void OnFinalRow(std::function<void(int32_t)> final) { final_ = std::move(final); }

    void Finish() {
        if (swap_) {
            if (columns_) columns_->Finish();
            RunColumns();
        } else {
            RunRows();
            if (columns_) columns_->Finish();
        }
    }

private:
    static void Reverse(const uint8_t* from, uint8_t* to, int32_t n, bool flip) {
        if (!flip) {
            std::memcpy(to, from, size_t(n) * C);
            return;
        }
        for (int32_t x = 0; x < n; ++x) std::memcpy(to + size_t(x) * C, from + size_t(n - 1 - x) * C, C);
    }

    // No swap: the horizontal pass of the pending stored rows.
    void RunRows() {
        if (pending_ == 0) return;
        const uint8_t* in[kBlockRows] = {};
        for (int32_t r = 0; r < pending_; ++r) in[r] = blockIn_.data() + size_t(r) * size_t(sw_) * C;
        RunRows(in, pending_);
        pending_ = 0;
    }

    // The rows of blockRow_[0 .. count-1], read from in; the results go
    // straight into the column pass's own lines where it has room for them.
    void RunRows(const uint8_t* const* in, int32_t count) {
        uint8_t* res[kBlockRows] = {};
        bool placed[kBlockRows] = {};
        for (int32_t r = 0; r < count; ++r) {
            const int32_t y = flipDown_ ? sh_ - 1 - blockRow_[r] : blockRow_[r];
            res[r] = columns_ ? columns_->LineAt(y) : nullptr;
            placed[r] = res[r] != nullptr;
            if (!placed[r]) res[r] = blockOut_.data() + size_t(r) * size_t(dw_) * C;
        }
        block_->Run(in, count, res);
        for (int32_t r = 0; r < count; ++r) {
            if (placed[r])
                columns_->Arrived(flipDown_ ? sh_ - 1 - blockRow_[r] : blockRow_[r]);
            else
                Across(blockRow_[r], res[r]);
        }
    }

    // No swap: one row of the intermediate, from stored row sy.
    void Across(int32_t sy, const uint8_t* line) {
        const int32_t y = flipDown_ ? sh_ - 1 - sy : sy;
        if (columns_) {
            columns_->Add(y, line);
        } else {
            std::memcpy(out_ + size_t(y) * size_t(dw_) * C, line, size_t(dw_) * C);
            if (final_) final_(y);
        }
    }

    // Swap: upright column i of the intermediate, as a line of sw samples.
    void Column(int32_t i, const uint8_t* line) {
        if (!block_) {
            Reverse(line, line_.data(), sw_, flipDown_);
            Store(i, line_.data());
            return;
        }
        std::memcpy(blockIn_.data() + size_t(pending_) * size_t(sw_) * C, line, size_t(sw_) * C);
        blockRow_[pending_++] = i;
        if (pending_ == kBlockRows) RunColumns();
    }

    void RunColumns() {
        if (pending_ == 0) return;
        const uint8_t* in[kBlockRows];
        uint8_t* res[kBlockRows];
        for (int32_t r = 0; r < pending_; ++r) {
            in[r] = blockIn_.data() + size_t(r) * size_t(sw_) * C;
            res[r] = blockOut_.data() + size_t(r) * size_t(dh_) * C;
        }
        block_->Run(in, pending_, res);
        for (int32_t r = 0; r < pending_; ++r) Store(blockRow_[r], res[r]);
        pending_ = 0;
    }

    // Swap: the finished upright column i (dh samples).
    void Store(int32_t i, const uint8_t* column) {
        uint8_t* to = out_ + size_t(i) * C;
        const size_t stride = size_t(dw_) * C;
        for (int32_t j = 0; j < dh_; ++j, to += stride) std::memcpy(to, column + size_t(j) * C, C);
    }

    int32_t sw_, sh_, dw_, dh_;
    bool swap_ = false, flipAcross_ = false, flipDown_ = false;
    uint8_t* out_;
    TPairAxis pairs_;
    std::unique_ptr<TRowBlock<C>> block_;
    std::unique_ptr<TLinePass> columns_;
    std::vector<uint8_t> blockIn_, blockOut_, line_;
    int32_t blockRow_[kBlockRows];
    int32_t pending_ = 0;
    std::function<void(int32_t)> final_;
};

} // namespace
} // namespace pm::scale

namespace pm {

using namespace scale;

// With more than one processor the scaling runs on a thread of its own while
// the decoder goes on: rows travel in bunches through a short queue (a few
// copies of a bunch at most), so decoding and scaling overlap.
struct TScaleStream::TState {
    struct TBunch {
        std::vector<uint8_t> Bgr, Alpha;
        int32_t Count = 0;
    };
    static constexpr size_t kBunches = 4;

    int32_t Width = 0, Height = 0, Orientation = 1;
    bool Alpha = false;
    int32_t Seen = 0;       // rows handed in
    int32_t Processed = 0;  // rows through the planes (on the worker, if any)
    TAxis Across, Down;
    TImage Out;
    std::unique_ptr<TPlaneStream<3>> Colour;
    std::unique_ptr<TPlaneStream<1>> Opacity;

    std::thread Worker;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TBunch> Queue;  // guarded by Lock
    std::vector<TBunch> Spare; // guarded by Lock
    size_t Bunches = 0;        // guarded by Lock
    bool Closing = false;      // guarded by Lock
    std::exception_ptr Failure; // guarded by Lock
    TBunch Lent;                // the room handed out by Room; decoder's thread only
    bool HasLent = false;
    // Follow: rows of Out final so far, and the next one to hand on.
    TScaledRows* Follower = nullptr;
    std::vector<bool> Final;
    int32_t NextFinal = 0;

    void RowFinal(int32_t y) {
        Final[size_t(y)] = true;
        while (NextFinal < Out.Height && Final[size_t(NextFinal)]) {
            Follower->Row(NextFinal, Out.Pixels.data() + size_t(NextFinal) * size_t(Out.Width) * 3, Out.Width,
                          Out.Height);
            ++NextFinal;
        }
    }

    // The colours weighted by alpha (Process's thread only).
    std::vector<uint8_t> Weighted;

    void Process(const uint8_t* bgr, const uint8_t* alpha, int32_t count) {
        if (Opacity) {
            const size_t pixels = size_t(Width) * size_t(count);
            if (Weighted.size() < pixels * 3) Weighted.resize(pixels * 3);
            if (WeightRow(bgr, alpha, pixels, Weighted.data())) bgr = Weighted.data();
        }
        Colour->Add(bgr, count, Processed);
        if (Opacity) Opacity->Add(alpha, count, Processed);
        Processed += count;
    }

    // The worker: takes bunches until the queue is closed and empty. An
    // exception stays here and is raised again on the decoder's thread.
    void Run() {
        for (;;) {
            TBunch bunch;
            {
                std::unique_lock<std::mutex> guard(Lock);
                Changed.wait(guard, [this] { return !Queue.empty() || Closing; });
                if (Queue.empty()) return;
                bunch = std::move(Queue.front());
                Queue.pop_front();
            }
            bool failed;
            {
                std::lock_guard<std::mutex> guard(Lock);
                failed = Failure != nullptr;
            }
            if (!failed) {
                try {
                    Process(bunch.Bgr.data(), bunch.Alpha.data(), bunch.Count);
                } catch (...) {
                    std::lock_guard<std::mutex> guard(Lock);
                    Failure = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> guard(Lock);
                Spare.push_back(std::move(bunch));
            }
            Changed.notify_all();
        }
    }

    void Stop() {
        if (!Worker.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Closing = true;
        }
        Changed.notify_all();
        Worker.join();
    }

    // A free bunch for the decoder's next rows, waiting while the queue is full.
    TBunch TakeBunch();

    void RaiseFailure() {
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> guard(Lock);
            failure = Failure;
        }
        if (failure) std::rethrow_exception(failure);
    }
};

bool TScaleStream::Worthwhile(int32_t storedWidth, int32_t storedHeight, int32_t orientation, int32_t edge) {
    if (!ValidImageSize(storedWidth, storedHeight)) return false;
    const auto [uw, uh] = UprightSize(storedWidth, storedHeight, orientation);
    const auto [dw, dh] = FitSize(uw, uh, edge);
    if (dw == uw && dh == uh) return false;
    if (dw != uw && !SurelyFitsPairs(uw, dw) && !FitsPairs(BuildAxis(uw, dw))) return false;
    if (dh != uh && !SurelyFitsPairs(uh, dh) && !FitsPairs(BuildAxis(uh, dh))) return false;
    return true;
}

TScaleStream::TScaleStream(int32_t storedWidth, int32_t storedHeight, int32_t orientation, bool alpha, int32_t edge)
    : state_(std::make_unique<TState>()) {
    if (orientation < 1 || orientation > 8) orientation = 1;
    TState& s = *state_;
    if (!ValidImageSize(storedWidth, storedHeight))
        throw Error(Tr("Ungültige Bildabmessungen."),
                    "stream " + std::to_string(storedWidth) + "x" + std::to_string(storedHeight));
    const auto [uw, uh] = UprightSize(storedWidth, storedHeight, orientation);
    const auto [dw, dh] = FitSize(uw, uh, edge);
    s.Width = storedWidth;
    s.Height = storedHeight;
    s.Orientation = orientation;
    s.Alpha = alpha;
    if (dw != uw) s.Across = BuildAxis(uw, dw);
    if (dh != uh) s.Down = BuildAxis(uh, dh);
    s.Out.Width = dw;
    s.Out.Height = dh;
    SizePlane(s.Out.Pixels, size_t(dw) * size_t(dh) * 3);
    if (alpha) SizePlane(s.Out.Alpha, size_t(dw) * size_t(dh));
    const TAxis* a = dw != uw ? &s.Across : nullptr;
    const TAxis* d = dh != uh ? &s.Down : nullptr;
    s.Colour = std::make_unique<TPlaneStream<3>>(storedWidth, storedHeight, orientation, dw, dh, a, d,
                                                 s.Out.Pixels.data());
    if (alpha)
        s.Opacity = std::make_unique<TPlaneStream<1>>(storedWidth, storedHeight, orientation, dw, dh, a, d,
                                                      s.Out.Alpha.data());
    // Without a worker (none wanted, or none could be started) the decoder's
    // thread does the scaling itself.
    if (MaxThreads() > 1) platform::StartThread(s.Worker, [&s] { s.Run(); });
}

TScaleStream::~TScaleStream() { state_->Stop(); }

int32_t TScaleStream::RowsSeen() const noexcept { return state_->Seen; }

bool TScaleStream::Follow(TScaledRows* rows) {
    TState& s = *state_;
    if (!rows || s.Seen > 0 || s.Alpha || !s.Worker.joinable() || TurnOf(s.Orientation).Swap ||
        TurnOf(s.Orientation).FlipDown)
        return false;
    s.Follower = rows;
    s.Final.assign(size_t(s.Out.Height), false);
    s.Colour->OnFinalRow([&s](int32_t y) { s.RowFinal(y); });
    return true;
}

TScaleStream::TState::TBunch TScaleStream::TState::TakeBunch() {
    TBunch bunch;
    {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return !Spare.empty() || Bunches < kBunches || Failure; });
        if (!Spare.empty()) {
            bunch = std::move(Spare.back());
            Spare.pop_back();
        } else if (!Failure) {
            ++Bunches;
        }
    }
    RaiseFailure();
    return bunch;
}

TScaleStream::TRoom TScaleStream::Room(int32_t count) {
    TState& s = *state_;
    if (!s.HasLent) {
        if (s.Worker.joinable()) s.Lent = s.TakeBunch();
        s.HasLent = true;
    }
    const size_t pixels = size_t(s.Width) * size_t(std::max(count, 0));
    if (s.Lent.Bgr.size() < pixels * 3) s.Lent.Bgr.resize(pixels * 3);
    if (s.Alpha && s.Lent.Alpha.size() < pixels) s.Lent.Alpha.resize(pixels);
    return {s.Lent.Bgr.data(), s.Alpha ? s.Lent.Alpha.data() : nullptr};
}

void TScaleStream::Done(int32_t count) {
    TState& s = *state_;
    count = std::min(count, s.Height - s.Seen);
    if (count <= 0 || !s.HasLent) return;
    if (!s.Worker.joinable()) {
        // The room stays lent, to be handed out again for the next rows.
        s.Process(s.Lent.Bgr.data(), s.Alpha ? s.Lent.Alpha.data() : nullptr, count);
        s.Seen += count;
        return;
    }
    TState::TBunch bunch = std::move(s.Lent);
    s.HasLent = false;
    bunch.Count = count;
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Queue.push_back(std::move(bunch));
    }
    s.Changed.notify_all();
    s.Seen += count;
}

void TScaleStream::AddRows(const uint8_t* bgr, const uint8_t* alpha, int32_t count) {
    TState& s = *state_;
    count = std::min(count, s.Height - s.Seen);
    if (count <= 0) return;
    if (!s.Worker.joinable()) {
        s.Process(bgr, alpha, count);
        s.Seen += count;
        return;
    }
    const TRoom room = Room(count);
    std::memcpy(room.Bgr, bgr, size_t(s.Width) * 3 * size_t(count));
    if (s.Alpha) std::memcpy(room.Alpha, alpha, size_t(s.Width) * size_t(count));
    Done(count);
}

TImage TScaleStream::Finish() {
    TState& s = *state_;
    s.Stop();
    s.RaiseFailure();
    if (s.Seen != s.Height || s.Processed != s.Height)
        throw Error(Tr("Ungültige Bildabmessungen."), "stream ended after " + std::to_string(s.Seen) + " of " +
                                                      std::to_string(s.Height) + " rows");
    s.Colour->Finish();
    if (s.Opacity) {
        s.Opacity->Finish();
        Unweight(s.Out.Pixels, s.Out.Alpha);
    }
    return std::move(s.Out);
}

} // namespace pm
