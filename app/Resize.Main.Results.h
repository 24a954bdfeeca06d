#pragma once
// What the main window makes of a finished batch and the other texts it
// builds: detail and error lines, the summary with the size saving, the
// profile entries and the file dialog's filter.
#include "batch/Resize.Batch.h"
#include "options/Resize.Options.h"
#include "qtplatform/FileChooser.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace pm {

inline constexpr size_t kMaxThumbs = 4;

struct TBatchResults {
    std::vector<std::filesystem::path> Files; // copies in result order
    QString Details;                          // one line per copy, each ending in CR LF
    std::vector<QImage> Thumbs;               // pictures of the first copies that have one
    QStringList Errors;                       // one line per failed source
    int64_t OriginalBytes = 0;
    int64_t CopyBytes = 0;
};

// Walks the results in order. A stopped batch reports no error lines: its
// unfinished sources did not fail. A thumbnail that does not decode is left
// out; the copy still counts.
TBatchResults CollectResults(const std::vector<TResultImage>& items, bool stopped);

// "Name.jpg   ·   W × H   ·   size"
QString DetailLine(const TResultImage& item);
// "Name  –  error", or "Kein Ergebnis" for a source that was never reached.
QString ErrorLine(const TResultImage& item);

// Saving in whole percent, halves to the even neighbour, computed exactly
// from the byte counts; only when the copies are smaller and 0 < p < 100.
std::optional<int32_t> SavingPercent(int64_t originalBytes, int64_t copyBytes);

// "n Bild(er)   ·   original  →  copies", with "   ·   p % kleiner" when there is a saving.
QString SummaryText(size_t copies, int64_t originalBytes, int64_t copyBytes);

// Entry of the profile box: "Name  ·  Edge px".
QString ProfileEntry(const TResizeProfile& profile);

// "label|patterns|label|patterns" (patterns split by ';') as filters whose
// patterns stand in lower and in upper case: choosers match a glob as written,
// and cameras name their files "IMG_1.JPG".
QList<platform::TChooserFilter> ChooserFilters(const QString& filter);
// Qt's form of the filters: "label (p1 P1 p2 P2);;label (p3 P3)".
QString QtFileFilter(const QList<platform::TChooserFilter>& filters);

// A painted line as it should be read aloud: the middle dots between its
// parts become commas, the arrow between two sizes a word ("3 Bilder, 12 MB
// auf 1,2 MB").
QString SpokenText(const QString& painted);

// The status line's one-line form: every CR LF becomes one blank.
QString StatusLineText(const QString& text);

} // namespace pm
