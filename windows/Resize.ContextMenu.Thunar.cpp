// Thunar's custom actions live in one file that also holds every action the
// user made. It is edited as text: the parser only finds where the actions
// element ends and where the actions with our unique-id are, and the rest of
// the file (comments, a DOCTYPE, the user's formatting) stays byte for byte.
#include "windows/Resize.ContextMenu.h"

#include <QString>
#include <QXmlStreamReader>

namespace pm {
namespace {

struct TRange {
    qsizetype Begin = 0;
    qsizetype End = 0;
};

struct TActionsFile {
    QString Text;
    qsizetype ActionsEnd = -1; // where "</actions>" starts
    std::vector<TRange> Ours;  // our <action> elements, each with the line break after it
};

// A file that is not UTF-8 would not come back byte for byte from the
// splice, and Thunar itself reads UTF-8 only.
std::optional<TActionsFile> Parse(std::string_view file) {
    TActionsFile parsed;
    const QByteArray bytes(file.data(), static_cast<qsizetype>(file.size()));
    parsed.Text = QString::fromUtf8(bytes);
    if (parsed.Text.toUtf8() != bytes) return std::nullopt;

    // Thunar before 4.16 wrote the declaration as <?xml encoding="UTF-8"
    // version="1.0"?>, which GLib's lenient parser takes and an XML parser
    // refuses; the reader gets blanks in its place, so the offsets stay.
    QString readable = parsed.Text;
    if (readable.startsWith(u"<?xml")) {
        const qsizetype end = readable.indexOf(u"?>");
        if (end < 0) return std::nullopt;
        readable.replace(0, end + 2, QString(end + 2, u' '));
    }
    // The reader may have looked one character past a token, so a tag's start
    // is found back from where the reader stands: '<' cannot occur inside a tag.
    QXmlStreamReader xml(readable);
    const auto tagStart = [&] { return readable.lastIndexOf(u'<', xml.characterOffset() - 1); };
    int depth = 0;
    bool inAction = false, inId = false;
    TRange action;
    QString id;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1 && xml.name() != u"actions") return std::nullopt;
            if (depth == 2 && xml.name() == u"action") {
                inAction = true;
                action.Begin = tagStart();
                id.clear();
            }
            inId = inAction && depth == 3 && xml.name() == u"unique-id";
        } else if (token == QXmlStreamReader::Characters && inId) {
            id += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 1) parsed.ActionsEnd = tagStart();
            if (depth == 2 && inAction) {
                action.End = xml.characterOffset();
                if (action.End < parsed.Text.size() && parsed.Text[action.End] == u'\n') ++action.End;
                if (id.trimmed() == QString::fromLatin1(kThunarActionId)) parsed.Ours.push_back(action);
                inAction = false;
            }
            inId = false;
            --depth;
        }
    }
    if (xml.hasError() || parsed.ActionsEnd < 0) return std::nullopt;
    return parsed;
}

std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

std::string EmptyThunarActions() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n"; }

std::optional<std::string> WithThunarAction(std::string_view file, std::string_view action) {
    const std::string empty = EmptyThunarActions();
    std::optional<TActionsFile> parsed = Parse(file.empty() ? std::string_view(empty) : file);
    if (!parsed) return std::nullopt;
    const QString ours = QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size()));
    QString& text = parsed->Text;
    if (parsed->Ours.empty()) {
        text.insert(parsed->ActionsEnd, ours);
        return Utf8(text);
    }
    // The first one is replaced where it stands (the user may have moved it);
    // copies of it go.
    for (size_t i = parsed->Ours.size(); i-- > 1;)
        text.remove(parsed->Ours[i].Begin, parsed->Ours[i].End - parsed->Ours[i].Begin);
    const TRange first = parsed->Ours.front();
    if (text.mid(first.Begin, first.End - first.Begin) != ours) text.replace(first.Begin, first.End - first.Begin, ours);
    return Utf8(text);
}

std::optional<std::string> WithoutThunarAction(std::string_view file) {
    std::optional<TActionsFile> parsed = Parse(file);
    if (!parsed) return std::nullopt;
    for (size_t i = parsed->Ours.size(); i-- > 0;)
        parsed->Text.remove(parsed->Ours[i].Begin, parsed->Ours[i].End - parsed->Ours[i].Begin);
    return Utf8(parsed->Text);
}

bool HasThunarAction(std::string_view file) {
    const std::optional<TActionsFile> parsed = Parse(file);
    return parsed && !parsed->Ours.empty();
}

} // namespace pm
