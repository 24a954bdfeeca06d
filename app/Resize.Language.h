#pragma once
// Qt's own texts (file and colour dialogs, the Yes and No of message boxes,
// the context menus of edit fields) in the user's language.
class QCoreApplication;

namespace pm {

// Installs Debian's qtbase catalogue for the system locale's language where
// one exists. Call once after the application object exists.
void InstallQtTranslations(QCoreApplication& app);

} // namespace pm
