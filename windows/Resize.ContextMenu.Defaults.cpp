// The default applications: the user-level application entry lists the
// picture types so that photoMinify is offered under "Open with", and the
// desktop would then take it as the default for every type without an explicit
// one. Registration therefore writes the default each type had before into the
// user's mimeapps.list, which GIO, KDE and xdg-mime read first, and removal
// takes exactly those lines away. mimeapps.list is edited line by line so that
// the user's comments and order stay.
#include "windows/Resize.ContextMenu.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <memory>

namespace pm {
namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
// Generous: gio answers in a few milliseconds.
constexpr int kQueryTimeoutMs = 10000;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct TLine {
    std::string_view Text; // without the line break
    size_t Begin = 0;      // of the line
    size_t End = 0;        // after its line break
};

std::vector<TLine> Lines(std::string_view text) {
    std::vector<TLine> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({text.substr(pos, end - pos), pos, next});
        pos = next;
    }
    return lines;
}

bool IsGroupHeader(std::string_view line) {
    line = Trim(line);
    return line.starts_with('[') && line.ends_with(']');
}

// "type=a.desktop;" says the same as "type = a.desktop".
bool SaysDefault(std::string_view line, const std::string& type, const std::string& id) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != type) return false;
    std::string_view value = Trim(line.substr(eq + 1));
    while (value.ends_with(';')) value.remove_suffix(1);
    return Trim(value) == id;
}

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

QString JoinDirs(const std::vector<std::filesystem::path>& dirs) {
    QStringList list;
    for (const auto& d : dirs) list << Q(d);
    return list.join(u':');
}

} // namespace

std::vector<std::string> DefaultTypesIn(std::string_view mimeapps) {
    std::vector<std::string> types;
    bool inGroup = false;
    for (const TLine& line : Lines(mimeapps)) {
        if (IsGroupHeader(line.Text)) {
            inGroup = Trim(line.Text) == kDefaultsGroup;
            continue;
        }
        const std::string_view text = Trim(line.Text);
        const size_t eq = text.find('=');
        if (inGroup && !text.starts_with('#') && eq != std::string_view::npos)
            types.emplace_back(Trim(text.substr(0, eq)));
    }
    return types;
}

std::string WithDefaults(std::string_view mimeapps, const std::vector<std::pair<std::string, std::string>>& kept,
                         bool* createdGroup) {
    std::string added;
    for (const auto& [type, id] : kept) added += type + "=" + id + "\n";
    if (createdGroup) *createdGroup = false;
    if (added.empty()) return std::string(mimeapps);
    for (const TLine& line : Lines(mimeapps)) {
        if (Trim(line.Text) != kDefaultsGroup) continue;
        std::string out(mimeapps.substr(0, line.End));
        if (line.End == mimeapps.size() && !mimeapps.ends_with('\n')) out += '\n';
        return out + added + std::string(mimeapps.substr(line.End));
    }
    if (createdGroup) *createdGroup = true;
    return std::string(kDefaultsGroup) + "\n" + added + std::string(mimeapps);
}

std::string WithoutDefaults(std::string_view mimeapps, const std::vector<std::pair<std::string, std::string>>& kept,
                            bool removeEmptyGroup) {
    const std::vector<TLine> lines = Lines(mimeapps);
    std::vector<bool> drop(lines.size(), false);
    bool inGroup = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsGroupHeader(lines[i].Text)) {
            inGroup = Trim(lines[i].Text) == kDefaultsGroup;
            continue;
        }
        if (!inGroup) continue;
        for (const auto& [type, id] : kept)
            if (SaysDefault(lines[i].Text, type, id)) drop[i] = true;
    }
    if (removeEmptyGroup) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (Trim(lines[i].Text) != kDefaultsGroup) continue;
            // A group put first keeps the user's comments after it: only keys count.
            bool keys = false;
            for (size_t j = i + 1; j < lines.size() && !IsGroupHeader(lines[j].Text); ++j) {
                const std::string_view text = Trim(lines[j].Text);
                keys = keys || (!drop[j] && !text.starts_with('#') && text.find('=') != std::string_view::npos);
            }
            if (!keys) drop[i] = true;
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!drop[i]) out.append(mimeapps.substr(lines[i].Begin, lines[i].End - lines[i].Begin));
    return out;
}

// gio mime prints "Default application for “TYPE”: ID" first; the C locale
// keeps the words English. The queries run side by side.
std::vector<std::pair<std::string, std::string>> QueryDefaultApplications(const TMenuPlaces& places,
                                                                          const std::vector<std::string>& types) {
    std::vector<std::pair<std::string, std::string>> defaults;
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) return defaults;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), Q(places.DataHome));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(places.ConfigHome));
    if (!places.DataDirs.empty()) env.insert(QStringLiteral("XDG_DATA_DIRS"), JoinDirs(places.DataDirs));
    if (!places.ConfigDirs.empty()) env.insert(QStringLiteral("XDG_CONFIG_DIRS"), JoinDirs(places.ConfigDirs));

    std::vector<std::unique_ptr<QProcess>> queries;
    for (const std::string& type : types) {
        auto query = std::make_unique<QProcess>();
        query->setProcessEnvironment(env);
        query->setStandardInputFile(QProcess::nullDevice());
        query->setStandardErrorFile(QProcess::nullDevice());
        query->start(gio, {QStringLiteral("mime"), QString::fromStdString(type)});
        queries.push_back(std::move(query));
    }
    for (size_t i = 0; i < queries.size(); ++i) {
        QProcess& query = *queries[i];
        if (!query.waitForFinished(kQueryTimeoutMs)) {
            query.kill();
            query.waitForFinished(kQueryTimeoutMs);
            continue;
        }
        if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) continue;
        const QString first = QString::fromUtf8(query.readAllStandardOutput()).section(u'\n', 0, 0);
        const qsizetype colon = first.lastIndexOf(QStringLiteral(": "));
        if (!first.startsWith(QStringLiteral("Default application for ")) || colon < 0) continue;
        const std::string id = first.mid(colon + 2).trimmed().toStdString();
        if (!id.empty()) defaults.emplace_back(types[i], id);
    }
    return defaults;
}

} // namespace pm
