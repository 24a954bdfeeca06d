#pragma once
// Stands in for the child-process starter while it lives: every start is
// recorded before it happens, so a test knows at once what was started (and
// what was not) without waiting; the starts themselves run for real (the
// programs are the test's stand-ins on PATH).
#include "qtplatform/ChildProcessWatch.h"
#include "windows/Resize.Windows.h"

#include <QObject>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class TChildStarterRecorder final : public pm::platform::TChildStarter {
public:
    TChildStarterRecorder() : real_(pm::platform::ChildStarter()) { pm::platform::SetChildStarter(this); }
    ~TChildStarterRecorder() override { pm::platform::SetChildStarter(nullptr); }
    TChildStarterRecorder(const TChildStarterRecorder&) = delete;
    TChildStarterRecorder& operator=(const TChildStarterRecorder&) = delete;

    void Start(const pm::platform::TChildStart& start, std::chrono::milliseconds settle, QObject* context,
               pm::platform::TChildReply reply) override {
        Starts.push_back(start.Arguments);
        // A counter of its own: a late end may come after this recorder is gone.
        real_.Start(start, settle, context,
                    [ended = ended_, reply = std::move(reply)](const pm::platform::TChildReport& report) {
                        if (report.Result.State != pm::platform::TChildResult::csRunning) ++*ended;
                        reply(report);
                    });
    }

    // Waits until every program started so far has ended; false when one did not.
    bool WaitForEnds(int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return *ended_ == Starts.size(); }, timeoutMs);
    }

    // The names of the programs started so far, without their folders.
    std::vector<std::string> Programs() const {
        std::vector<std::string> names;
        for (const auto& arguments : Starts) names.push_back(std::filesystem::path(arguments.front()).filename().string());
        return names;
    }

    std::vector<std::vector<std::string>> Starts;

private:
    pm::platform::TChildStarter& real_;
    std::shared_ptr<size_t> ended_ = std::make_shared<size_t>(0);
};

// The answers of one hand-off, in their order.
struct THandOffAnswers {
    QObject Context;
    std::vector<pm::THandOffReport> Reports;

    pm::THandOffReply Reply() {
        return [this](const pm::THandOffReport& report) { Reports.push_back(report); };
    }
    // Waits for the n-th answer; false when it did not come.
    bool WaitFor(size_t n, int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return Reports.size() >= n; }, timeoutMs);
    }
};
