// Build step: writes the system-wide forms of the context-menu verb for the
// installed program into a folder laid out like share/, for the install rules.
//   pm-filemanager-forms OUTPUT_FOLDER INSTALLED_PROGRAM
#include "platform/AtomicFile.h"
#include "windows/Resize.ContextMenu.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER INSTALLED_PROGRAM\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path out = argv[1];
        for (const pm::TMenuFile& file : pm::SystemWideMenuFiles(argv[2])) {
            if (file.Content.empty()) throw std::runtime_error("no content for " + file.RelativePath);
            std::filesystem::create_directories((out / file.RelativePath).parent_path());
            pm::platform::WriteFileAtomic(out / file.RelativePath, file.Content);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
