// photominify-cli: one resize batch over the files of the command line with
// the user's settings, for scripts, tests and benchmarks.
#include "batch/Resize.Batch.h"
#include "base/Error.h"
#include "base/Translate.h"
#include "cli/Cli.Arguments.h"
#include "cli/Cli.Cleanup.h"
#include "cli/Cli.Inputs.h"
#include "cli/Cli.Report.h"
#include "imaging/Resize.Imaging.h"
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "platform/Terminal.h"
#include "platform/TerminationSignal.h"
#include "platform/Translations.h"
#include "update/Tolvane.Version.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

namespace {

int Usage(const std::string& message) {
    std::fprintf(stderr, "photominify-cli: %s\n%s", message.c_str(), pm::cli::UsageText().c_str());
    return 2;
}

// The user's settings, or the built-in ones when asked for or when the file
// cannot be read (the window carries on with the defaults in that case too).
pm::TOptions LoadOptions(bool defaults) {
    pm::TOptions options;
    if (defaults) {
        options.Defaults();
        return options;
    }
    try {
        options.Load();
    } catch (const pm::Error& e) {
        std::fprintf(stderr, "photominify-cli: %s\n", e.what());
        options.Defaults();
    }
    return options;
}

// --out names a folder that need not exist yet: it is made, with its
// parents, as command-line tools do (the new folder private to the user,
// like the copies). Returns the message when that fails or the name is not
// a folder, else empty.
std::string PrepareOutFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    if (std::filesystem::is_directory(status)) return {};
    if (std::filesystem::exists(status))
        return pm::Fill(pm::Tr("--out %1 ist kein Ordner"), {folder.string()});
    if (!std::filesystem::create_directories(folder, ec) && ec)
        return pm::Fill(pm::Tr("Der Zielordner %1 kann nicht angelegt werden: %2"),
                        {folder.string(), pm::platform::SystemErrorText(ec.value())});
    pm::platform::MakeFolderPrivate(folder, ec);
    return {};
}

// Prints each result as soon as it and every earlier one are final, so a
// script sees lines in input order while later images are still running.
// Progress goes to a terminal only and is cleared before every line.
class TResultPrinter {
public:
    TResultPrinter(const pm::TResizeBatch& batch, const std::vector<pm::TSourceImage>& sources, bool json)
        : batch_(batch), sources_(sources), json_(json), terminal_(pm::platform::ErrorOutputIsTerminal()) {}

    void Print(size_t index) {
        ClearProgress();
        const pm::TResultImage& r = batch_.Items[index];
        allCopied_ = allCopied_ && !pm::cli::Failed(r);
        const std::filesystem::path& source = sources_[index].Path;
        if (json_) {
            std::fprintf(stdout, "%s\n", pm::cli::JsonLine(r, source).c_str());
        } else {
            std::FILE* to = pm::cli::Failed(r) ? stderr : stdout;
            std::fprintf(to, "%s\n", pm::cli::PlainLine(r, source).c_str());
        }
        std::fflush(stdout);
    }

    void ShowProgress() {
        if (!terminal_ || batch_.Stopped()) return;
        const int32_t done = std::min<int32_t>(batch_.Completed(), int32_t(sources_.size()));
        if (done == shown_) return;
        const auto total = int32_t(sources_.size());
        std::fputc('\r', stderr);
        std::fprintf(stderr, pm::TrN("%d von %d fertig …", "%d von %d fertig …", total), done, total);
        shown_ = done;
    }

    void ClearProgress() {
        if (terminal_ && shown_ >= 0) std::fputs("\r\033[K", stderr);
        shown_ = -1;
    }

    bool AllCopied() const { return allCopied_; }

private:
    const pm::TResizeBatch& batch_;
    const std::vector<pm::TSourceImage>& sources_;
    bool json_, terminal_;
    int32_t shown_ = -1;
    bool allCopied_ = true;
};

// Streams the results while the batch runs; Ctrl+C (or another termination
// request) cancels it and still waits, so no copy is left half-written; a
// second request ends the program at once. Returns true when every source got
// its copy (or was skipped).
bool StreamResults(pm::TResizeBatch& batch, const std::vector<pm::TSourceImage>& sources, bool json) {
    TResultPrinter printer(batch, sources, json);
    size_t next = 0;
    while (next < sources.size()) {
        if (batch.WaitFinished(next, std::chrono::milliseconds(20))) {
            printer.Print(next++);
            continue;
        }
        if (batch.Done()) break;
        if (pm::platform::TerminationRequested() && !batch.Stopped()) batch.Cancel();
        printer.ShowProgress();
    }
    // After a cancel the sources never reached are reported too.
    for (; next < sources.size(); ++next) printer.Print(next);
    printer.ClearProgress();
    return printer.AllCopied();
}

int Run(int argc, char** argv) {
    pm::cli::TArguments args;
    std::vector<std::filesystem::path> files;
    try {
        args = pm::cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (args.Help) {
            std::fputs(pm::cli::UsageText().c_str(), stdout);
            return 0;
        }
        if (args.Version) {
            std::printf("photominify-cli %s\n", pm::ExeVersionText().c_str());
            return 0;
        }
        files = pm::cli::CollectInputs(args, std::cin);
    } catch (const pm::cli::UsageError& e) {
        return Usage(e.what());
    }

    pm::TOptions options = LoadOptions(args.Defaults);
    pm::cli::ApplyArguments(args, options);
    if (args.OutDir) {
        if (const std::string failure = PrepareOutFolder(options.Directory); !failure.empty()) {
            std::fprintf(stderr, "photominify-cli: %s\n", failure.c_str());
            return 2;
        }
    }
    std::vector<pm::TSourceImage> sources;
    for (const auto& file : files) sources.push_back({file, {}});

    // Before the new batch exists, so it cannot be among the folders looked at.
    pm::cli::CleanupAtStart(options, files);

    pm::ConfigureImaging({.Thumbnails = false});
    pm::platform::WatchTerminationRequests();
    std::unique_ptr<pm::TResizeBatch> batch;
    try {
        batch = std::make_unique<pm::TResizeBatch>(sources, options,
                                                   pm::TBatchSettings{.Jobs = args.Jobs.value_or(0),
                                                                      .Existing = args.Existing,
                                                                      .SerialFallback = true});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photominify-cli: %s\n", e.what());
        return 2;
    }
    const bool allCopied = StreamResults(*batch, sources, args.Json);
    if (pm::platform::TerminationRequested()) return 130;
    return allCopied ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    pm::platform::LoadProgramTranslations();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photominify-cli: %s\n", e.what());
        return 2;
    }
}
