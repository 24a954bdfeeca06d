// Runs a fuzz target without libFuzzer: every file named on the command line,
// and every regular file below the directories named there, is fed to
// LLVMFuzzerTestOneInput once. Used under CTest to replay the seeds, and to
// re-run a crash reproducer in a normal build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::filesystem::path& file, int& count) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        std::exit(2);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
}

} // namespace

int main(int argc, char** argv) {
    const char* ciVariable = std::getenv("CI");
    const bool ci = ciVariable != nullptr && std::string_view(ciVariable) == "true";
    bool missing = false;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) Run(entry.path(), count);
        } else if (std::filesystem::is_regular_file(path, ec)) {
            Run(path, count);
        } else if (ci) {
            // CI's machine has the shared corpus.
            std::fprintf(stderr, "in CI, missing: %s\n", path.c_str());
            missing = true;
        } else {
            // A missing seed folder (the optional shared corpus) is not an error.
            std::fprintf(stderr, "skipping %s: not found\n", path.c_str());
        }
    }
    std::printf("%d inputs replayed\n", count);
    return missing ? 1 : 0;
}
