#pragma once
// The desktop's own file chooser through the XDG desktop portal: the user's
// bookmarks, recent files and network places, and the only chooser that works
// inside a sandbox.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace pm::platform {

struct TChooserFilter {
    QString Name;
    QStringList Globs; // "*.jpg", matched as written: list each case wanted
};

// The chosen files; an empty list when the user cancelled; nothing when no
// portal offers a file chooser (the caller then shows Qt's dialog). Waits for
// the portal and the user in a nested event loop, as a modal dialog does, so
// the window is never held; a call while another one waits gets an empty
// list at once.
std::optional<QStringList> PortalOpenFiles(QWidget* owner, const QString& title,
                                           const QList<TChooserFilter>& filters);

// One chosen folder as for PortalOpenFiles; start is the folder shown first
// (may be empty). Needs version 3 of the file chooser.
std::optional<QStringList> PortalChooseFolder(QWidget* owner, const QString& title, const QString& start);

} // namespace pm::platform
