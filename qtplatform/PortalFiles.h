#pragma once
// Files handed to a portal by descriptor (the attachments of a mail), so the
// portal reads them with this program's rights, also from inside a sandbox.
#include <QDBusUnixFileDescriptor>

#include <filesystem>

namespace pm::platform {

// The file opened for reading; not valid() when it cannot be opened.
QDBusUnixFileDescriptor PortalFileDescriptor(const std::filesystem::path& file);

} // namespace pm::platform
