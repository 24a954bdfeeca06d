#include "cli/Cli.Inputs.h"
#include "base/Translate.h"

#include "options/Resize.Folders.h"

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

void AddPath(const std::string& text, bool recursive, std::vector<fs::path>& out) {
    const fs::path path = fs::absolute(text);
    if (!IsFolder(path)) {
        out.push_back(path);
    } else if (recursive) {
        WalkFolder(path, out);
    } else {
        throw UsageError(Fill(Tr("%1 ist ein Ordner; --recursive durchsucht Ordner"), {text}));
    }
}

void ReadList(std::istream& in, const std::string& name, bool recursive, std::vector<fs::path>& out) {
    std::string line;
    while (std::getline(in, line)) {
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
