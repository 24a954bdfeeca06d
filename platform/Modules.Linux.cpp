#include "platform/Modules.h"

#include <dlfcn.h>
#include <system_error>

#include "platform/Process.h"

namespace pm::platform {

std::filesystem::path ModuleFolder(const std::filesystem::path& installed, const std::filesystem::path& buildTree) {
    const std::filesystem::path program = ExecutablePath();
    if (program.empty()) return {};
    for (const std::filesystem::path& relative : {installed, buildTree}) {
        const std::filesystem::path folder = (program.parent_path() / relative).lexically_normal();
        std::error_code failed;
        if (std::filesystem::is_directory(folder, failed)) return folder;
    }
    return {};
}

void* ModuleSymbol(const std::filesystem::path& file, const char* symbol, std::string& error) noexcept {
    try {
        // An absolute path: dlopen searches nothing. RTLD_LOCAL keeps the
        // module's own symbols out of the way of later modules.
        if (!file.is_absolute()) {
            error = file.string() + ": not an absolute path";
            return nullptr;
        }
        void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = ::dlerror();
            error = why ? why : file.string() + ": cannot be loaded";
            return nullptr;
        }
        ::dlerror();
        void* address = ::dlsym(module, symbol);
        if (!address) {
            const char* why = ::dlerror();
            error = why ? why : file.string() + ": no " + symbol;
            // The handle stays open: what the module's loading did cannot be undone safely.
        }
        return address;
    } catch (...) {
        error = "out of memory";
        return nullptr;
    }
}

} // namespace pm::platform
