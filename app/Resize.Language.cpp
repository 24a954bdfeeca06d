#include "app/Resize.Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace pm {

void InstallQtTranslations(QCoreApplication& app) {
    auto* qt = new QTranslator(&app);
    // QLocale follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG as the program's
    // own catalogue does; English needs no catalogue.
    if (qt->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    else
        delete qt;
}

} // namespace pm
