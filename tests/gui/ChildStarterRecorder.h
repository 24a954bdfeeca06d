#pragma once
// Stands in for the child-process starter while it lives: every start is
// recorded before it happens, so a test knows at once what was started (and
// what was not) without waiting; the starts themselves run for real (the
// programs are the test's stand-ins on PATH).
#include "platform/ChildProcessWatch.h"
#include "windows/Resize.Windows.h"

#include <QObject>
#include <QTest>

#include <filesystem>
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
        real_.Start(start, settle, context, std::move(reply));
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
