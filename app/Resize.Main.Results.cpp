#include "app/Resize.Main.Results.h"
#include "base/Translate.h"

#include "options/Resize.Folders.h"

#include <QRegularExpression>

namespace pm {

namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

TBatchResults CollectResults(const std::vector<TResultImage>& items, bool stopped) {
    TBatchResults results;
    for (const TResultImage& item : items) {
        if (!item.Path.empty()) {
            results.Files.push_back(item.Path);
            results.OriginalBytes += item.Image.OriginalSize;
            results.CopyBytes += item.Bytes;
            results.Details += DetailLine(item) + QStringLiteral("\r\n");
            if (results.Thumbs.size() < kMaxThumbs && !item.Image.Thumb.empty()) {
                QImage picture;
                if (picture.loadFromData(item.Image.Thumb.data(), static_cast<int>(item.Image.Thumb.size()), "PNG"))
                    results.Thumbs.push_back(std::move(picture));
            }
        } else if (!stopped) {
            results.Errors.push_back(ErrorLine(item));
        }
    }
    return results;
}

QString DetailLine(const TResultImage& item) {
    return Utf8(item.Path.filename().string()) + QString::fromUtf8("   ·   ") + QString::number(item.Image.W) +
           QString::fromUtf8(" × ") + QString::number(item.Image.H) + QString::fromUtf8("   ·   ") +
           Utf8(SizeText(item.Bytes));
}

QString ErrorLine(const TResultImage& item) {
    return Utf8(item.Name) + QString::fromUtf8("  –  ") +
           (item.Error.empty() ? QString::fromUtf8(Tr("Kein Ergebnis")) : Utf8(item.Error));
}

std::optional<int32_t> SavingPercent(int64_t originalBytes, int64_t copyBytes) {
    if (originalBytes <= 0 || copyBytes >= originalBytes) return std::nullopt;
    // p = 100 x (originals - copies) / originals as an exact fraction; a
    // floating-point quotient can land just beside a half and round the
    // wrong way. 128 bits hold 100 x any 63-bit count.
    const auto numerator = static_cast<__int128>(originalBytes - copyBytes) * 100;
    const auto denominator = static_cast<__int128>(originalBytes);
    auto p = static_cast<int64_t>(numerator / denominator);
    const __int128 twiceRest = (numerator % denominator) * 2;
    if (twiceRest > denominator || (twiceRest == denominator && p % 2 != 0)) ++p;
    if (p <= 0 || p >= 100) return std::nullopt;
    return static_cast<int32_t>(p);
}

QString SummaryText(size_t copies, int64_t originalBytes, int64_t copyBytes) {
    QString text = QString::fromUtf8(TrN("%1 Bild", "%1 Bilder", int64_t(copies))).arg(copies) +
                   QString::fromUtf8("   ·   ") +
                   Utf8(SizeText(originalBytes)) + QString::fromUtf8("  →  ") + Utf8(SizeText(copyBytes));
    if (const std::optional<int32_t> p = SavingPercent(originalBytes, copyBytes))
        text += QString::fromUtf8("   ·   ") + QString::number(*p) + QString::fromUtf8(Tr(" % kleiner"));
    return text;
}

QString ProfileEntry(const TResizeProfile& profile) {
    return Utf8(profile.Name) + QString::fromUtf8("  ·  ") + QString::number(profile.Edge) + QString::fromUtf8(" px");
}

QList<platform::TChooserFilter> ChooserFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QList<platform::TChooserFilter> filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        platform::TChooserFilter entry{QString::fromUtf8(Tr(parts[i].toUtf8().constData())), {}};
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            entry.Globs.push_back(pattern.toLower());
            if (pattern.toUpper() != pattern.toLower()) entry.Globs.push_back(pattern.toUpper());
        }
        filters.push_back(entry);
    }
    return filters;
}

QString QtFileFilter(const QList<platform::TChooserFilter>& filters) {
    QStringList entries;
    for (const platform::TChooserFilter& f : filters)
        entries.push_back(f.Name + QStringLiteral(" (") + f.Globs.join(QLatin1Char(' ')) + QLatin1Char(')'));
    return entries.join(QStringLiteral(";;"));
}

QString SpokenText(const QString& painted) {
    QString text = painted;
    text.replace(QRegularExpression(QStringLiteral(" +\u00B7 +")), QStringLiteral(", "));
    text.replace(QRegularExpression(QStringLiteral(" +\u2192 +")), QString::fromUtf8(Tr(" auf ")));
    return text;
}

QString StatusLineText(const QString& text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return line;
}

} // namespace pm
