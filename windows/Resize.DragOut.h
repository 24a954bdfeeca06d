#pragma once
// The data a drag of finished copies offers.
#include <filesystem>
#include <vector>

class QMimeData;

namespace pm {

// The files as file:// URLs (text/uri-list); the caller owns the result.
QMimeData* FileDragData(const std::vector<std::filesystem::path>& files);

} // namespace pm
