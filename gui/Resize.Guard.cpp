#include "gui/Resize.Guard.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace pm {

void ShowErrorBox(const std::string& message) noexcept {
    try {
        QMessageBox::critical(QApplication::activeWindow(), QString::fromUtf8(kApplicationTitle),
                              QString::fromStdString(message));
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace pm
