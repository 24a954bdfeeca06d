// The two looks: every text colour against its background at WCAG AA (4.5:1)
// or better, the dark look really dark, and the light one the classic
// colours of the drop area.
#include "gui/Resize.Theme.h"

#include <QtTest>

using namespace pm;

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void everyTextMeetsAA_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void everyTextMeetsAA() {
        QFETCH(bool, dark);
        const TTheme& theme = dark ? DarkTheme() : LightTheme();
        QVERIFY(PaletteIsDark(ThemePalette(theme)) == dark);
        for (const TColourPair& pair : TextColourPairs(theme)) {
            const double ratio = ContrastRatio(pair.Foreground, pair.Background);
            qInfo("%s %s: %s on %s %.2f", dark ? "dark" : "light", qPrintable(pair.Use),
                  qPrintable(pair.Foreground.name()), qPrintable(pair.Background.name()), ratio);
            QVERIFY2(ratio >= 4.5, qPrintable(pair.Use));
        }
    }

    void contrastFormula() {
        QCOMPARE(ContrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(ContrastRatio(Qt::white, Qt::white), 1.0);
        // #767676 on white is the well-known lightest AA grey.
        QVERIFY(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) > 4.5);
        QVERIFY(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) < 4.5);
    }

    void lightKeepsTheClassicColours() {
        const TTheme& t = LightTheme();
        QCOMPARE(t.PanelFill, QColor(0xF0, 0xF8, 0xF7));
        QCOMPARE(t.PanelBorder, QColor(0xA2, 0xCA, 0xC6));
        QCOMPARE(t.Symbol, QColor(0x12, 0x7D, 0x6F));
        QCOMPARE(t.BoldText, QColor(0x16, 0x3A, 0x42));
        QCOMPARE(t.NormalText, QColor(0x3E, 0x63, 0x69));
        QCOMPARE(t.Accent, QColor(0x3F, 0x11, 0x4D));
        QCOMPARE(t.Link, QColor(0x0A, 0x64, 0x67));
        QCOMPARE(t.MainWindow, QColor(Qt::white));
    }
};

QTEST_MAIN(ThemeTest)
#include "Theme.moc"
