// Writes the desktop entry, the file managers' entries (the per-user forms and
// the system-wide ones), the MIME package and the icon for an installation, from the same functions that the per-user
// registration uses, so the two can't drift apart.
//   photominify-desktop-files PROGRAM OUTPUT-FOLDER
// PROGRAM is the installed program's absolute path; the files land below
// OUTPUT-FOLDER as they would below a data folder (applications/..., ...).
#include "windows/Resize.ContextMenu.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s /ABSOLUTE/PROGRAM OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path output = argv[2];
        std::vector<pm::TMenuFile> files = pm::ContextMenuFiles(argv[1], {});
        for (pm::TMenuFile& file : pm::SystemWideMenuFiles(argv[1])) files.push_back(std::move(file));
        for (const pm::TMenuFile& file : files) {
            const std::filesystem::path target = output / file.RelativePath;
            std::filesystem::create_directories(target.parent_path());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << file.Content;
            out.close();
            if (!out || file.Content.empty()) {
                std::fprintf(stderr, "%s: can't write %s\n", argv[0], target.c_str());
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
}
