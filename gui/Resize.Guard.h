#pragma once
// The application-wide error box. Qt must never see an exception leave a slot
// or an event handler, so every handler runs inside Guarded() and the
// application's notify() wraps whatever escapes anyway.
#include "base/Translate.h"

#include <QApplication>

#include <exception>
#include <string>
#include <utility>

namespace pm {

inline constexpr const char* kApplicationTitle = "Tolvane photoMinify";

// Error box titled with the application title, owned by the active window if
// there is one. Never throws.
void ShowErrorBox(const std::string& message) noexcept;

// Runs handler; an escaping exception is shown with its what() as text and the
// program goes on. Returns false when the handler did not finish.
template <class F>
bool Guarded(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const std::exception& error) {
        ShowErrorBox(error.what());
    } catch (...) {
        ShowErrorBox(Tr("Unbekannter Fehler."));
    }
    return false;
}

// The program's application object: every event is delivered inside Guarded().
class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace pm
