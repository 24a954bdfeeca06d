#include "windows/Resize.Mail.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "windows/Resize.Mail.Ways.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <memory>
#include <system_error>

namespace pm {
namespace {

// One hand-off on its way through the three ways. Once the window has been
// told that a way is still waiting, everything that follows is late.
struct TMailRun {
    std::vector<std::filesystem::path> Files;
    QObject* Context = nullptr;
    THandOffReply Reply;
    bool Waited = false;

    void Tell(THandOffReport report) {
        report.Late = report.Late || Waited;
        if (report.Outcome == THandOffReport::hoWaiting) {
            if (Waited) return;
            Waited = true;
        }
        try {
            Reply(report);
        } catch (...) {
            // The reply's own business; nothing may leave a Qt slot.
        }
    }
};

void TryXdgEmail(const std::shared_ptr<TMailRun>& run) {
    mail::ComposeWithXdgEmail(run->Files, run->Context, [run](const THandOffReport& report) { run->Tell(report); });
}

void TryThunderbird(const std::shared_ptr<TMailRun>& run) {
    mail::ComposeWithThunderbird(run->Files, run->Context, [run](bool started) {
        if (started)
            run->Tell(THandOffReport{});
        else
            TryXdgEmail(run);
    });
}

} // namespace

void SendMailWithAttachments(QWidget* owner, const std::vector<std::filesystem::path>& files, QObject* context,
                             THandOffReply reply) {
    if (context == nullptr) context = QCoreApplication::instance();
    auto run = std::make_shared<TMailRun>();
    run->Context = context;
    run->Reply = std::move(reply);
    if (files.empty()) {
        QTimer::singleShot(0, context, [run] { run->Tell({THandOffReport::hoCancelled, {}, false}); });
        return;
    }
    run->Files.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) throw Error(Tr("Der Anhang fehlt: ") + file.string(), ec.message());
        run->Files.push_back(std::filesystem::absolute(file, ec));
    }

    mail::ComposeWithPortal(owner, run->Files, context, [run](mail::TPortalResult result, bool late) {
        THandOffReport report;
        report.Late = late;
        switch (result) {
        case mail::prSent: run->Tell(report); return;
        case mail::prCancelled: report.Outcome = THandOffReport::hoCancelled; run->Tell(report); return;
        case mail::prWaiting: report.Outcome = THandOffReport::hoWaiting; run->Tell(report); return;
        case mail::prUnavailable: TryThunderbird(run); return;
        }
    });
}

} // namespace pm
