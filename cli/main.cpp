// photominify-cli: one resize batch over the files of the command line with
// the user's settings, for scripts, tests and benchmarks.
#include "batch/Resize.Batch.h"
#include "cli/Cli.Arguments.h"
#include "cli/Cli.Report.h"
#include "imaging/Resize.Imaging.h"
#include "base/Error.h"
#include "update/Tolvane.Version.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

void InstallInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "photominify-cli: %s\n%s", message.c_str(), pm::cli::kUsage);
    return 2;
}

// Waits for the batch, showing progress on a terminal; Ctrl+C cancels it and
// still waits, so no copy is left half-written.
void Wait(pm::TResizeBatch& batch) {
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const int32_t total = int32_t(batch.Items.size());
    int32_t shown = -1;
    while (!batch.Done()) {
        if (gInterrupted && !batch.Stopped()) batch.Cancel();
        if (terminal && !batch.Stopped()) {
            const int32_t done = std::min(batch.Completed(), total);
            if (done != shown) {
                std::fprintf(stderr, "\r%d von %d fertig …", done, total);
                shown = done;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (terminal && shown >= 0) std::fputs("\r\033[K", stderr);
}

int Run(int argc, char** argv) {
    pm::TOptions options;
    try {
        options.Load();
    } catch (const pm::Error& e) {
        // The program itself carries on with the defaults in this case.
        std::fprintf(stderr, "photominify-cli: %s\n", e.what());
        options.Defaults();
    }

    pm::cli::TArguments args;
    try {
        args = pm::cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options);
    } catch (const pm::cli::UsageError& e) {
        return Usage(e.what());
    }
    if (args.Help) {
        std::fputs(pm::cli::kUsage, stdout);
        return 0;
    }
    if (args.Version) {
        std::printf("photominify-cli %s\n", pm::ExeVersionText().c_str());
        return 0;
    }

    std::vector<pm::TSourceImage> sources;
    for (const auto& file : args.Files) sources.push_back({std::filesystem::absolute(file), {}});

    pm::ConfigureImaging({.Thumbnails = false});
    InstallInterruptHandler();
    std::unique_ptr<pm::TResizeBatch> batch;
    try {
        batch = std::make_unique<pm::TResizeBatch>(sources, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photominify-cli: %s\n", e.what());
        return 2;
    }
    Wait(*batch);

    bool allCopied = true;
    for (const pm::TResultImage& r : batch->Items) {
        allCopied = allCopied && !r.Path.empty();
        const std::string line = args.Json ? pm::cli::JsonLine(r) : pm::cli::PlainLine(r);
        std::fprintf(stdout, "%s\n", line.c_str());
    }
    std::fflush(stdout);
    if (gInterrupted) return 130;
    return allCopied ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photominify-cli: %s\n", e.what());
        return 2;
    }
}
