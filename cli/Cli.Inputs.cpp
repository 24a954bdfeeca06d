#include "cli/Cli.Inputs.h"
#include "base/Translate.h"

#include "options/Resize.Folders.h"
#include "platform/Files.h"

#include <fstream>
#include <string>

namespace pm::cli {
namespace fs = std::filesystem;
namespace {

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void WalkFolder(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code ec;
    const std::vector<fs::path> found = ImagesInFolder(folder, ec);
    if (ec) throw UsageError(Fill(Tr("Ordner %1 kann nicht durchsucht werden: %2"), {folder.string(), ec.message()}));
    out.insert(out.end(), found.begin(), found.end());
}

// A name with a NUL byte or longer than any path is taken as it is: its
// result line says what is wrong with it, and nothing is looked up under the
// part before the NUL.
bool IsImpossibleName(const std::string& text) {
    return text.find('\0') != std::string::npos || text.size() > platform::MaxPathBytes();
}

void AddPath(const std::string& text, bool recursive, std::vector<fs::path>& out) {
    if (IsImpossibleName(text)) {
        out.push_back(text.starts_with('/') ? fs::path(text) : fs::current_path() / text);
        return;
    }
    const fs::path path = fs::absolute(text);
    if (!IsFolder(path)) {
        out.push_back(path);
    } else if (recursive) {
        WalkFolder(path, out);
    } else {
        throw UsageError(Fill(Tr("%1 ist ein Ordner; --recursive durchsucht Ordner"), {text}));
    }
}

// One line into line, at most limit bytes of it kept (the rest is read and
// dropped, so a line of any length costs no more memory). False at the end.
bool ReadBoundedLine(std::istream& in, std::string& line, size_t limit) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        if (c == '\n') return true;
        if (line.size() < limit) line.push_back(char(c));
    }
}

void ReadList(std::istream& in, const std::string& name, bool recursive, std::vector<fs::path>& out) {
    // One byte beyond the longest path shows a line that is too long.
    const size_t limit = platform::MaxPathBytes() + 2;
    std::string line;
    while (ReadBoundedLine(in, line, limit)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) AddPath(line, recursive, out);
    }
    if (in.bad()) throw UsageError(Fill(Tr("Liste %1 kann nicht gelesen werden"), {name}));
}

} // namespace

std::vector<fs::path> CollectInputs(const TArguments& args, std::istream& standardInput) {
    std::vector<fs::path> files;
    for (const TArguments::TInput& input : args.Inputs) {
        if (!input.List) {
            AddPath(input.Text, args.Recursive, files);
        } else if (input.Text == "-") {
            ReadList(standardInput, "-", args.Recursive, files);
        } else {
            std::ifstream list(input.Text, std::ios::binary);
            if (!list || IsFolder(input.Text)) throw UsageError(Fill(Tr("Liste %1 kann nicht gelesen werden"), {input.Text}));
            ReadList(list, input.Text, args.Recursive, files);
        }
    }
    return files;
}

} // namespace pm::cli
