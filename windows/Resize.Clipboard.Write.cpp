// Placing finished copies on the clipboard. The files are checked before the
// clipboard is touched, so a failure leaves it as it was.
#include "windows/Resize.Clipboard.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "windows/Resize.Clipboard.Formats.h"
#include "windows/Resize.Clipboard.Owner.h"
#include "windows/Resize.Clipboard.Wayland.h"

#include <memory>
#include <system_error>

namespace pm {

using namespace clipboard;

void WriteFilesToClipboard(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    std::vector<std::filesystem::path> absolute;
    absolute.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) throw Error(Tr("Die Kopie fehlt: ") + file.string(), ec.message());
        absolute.push_back(std::filesystem::absolute(file, ec));
    }

    if (Clipboard() == nullptr) throw Error(Tr("Zwischenablage belegt. Bitte erneut kopieren."), "no clipboard");
    // On Wayland each transfer makes its form on a thread of its own; the
    // toolkit's X11 clipboard wants it at once on this thread.
    auto content = std::make_unique<TCopiesContent>(std::make_shared<const TCopyForms>(absolute), !wayland::Active());
    content->setData(QLatin1String(kUriList), UriListText(absolute));
    content->setData(QLatin1String(kGnomeCopiedFiles), GnomeCopiedFilesText(absolute));
    content->setData(QLatin1String(kKdeCutSelection), QByteArrayLiteral("0"));
    content->setText(PlainPathsText(absolute));
    // Never "copied" while the clipboard holds someone else's content.
    if (!SetOurContent(content.release()))
        throw Error(Tr("Zwischenablage belegt. Bitte erneut kopieren."), "ownership refused or not confirmed");
}

} // namespace pm
