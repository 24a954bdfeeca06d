#pragma once
// Every modal dialog of the settings (the form itself, its message boxes, the
// colour and the folder picker) is run through RunModal, so that a test can
// answer each one in place instead of blocking in a nested event loop.
#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace pm {

// Runs the dialog modally and returns its result (QDialog::exec by default).
using TModalRunner = std::function<int(QDialog& dialog)>;

int RunModal(QDialog& dialog);

// Replaces the runner for the whole process; an empty runner restores exec().
// Returns the previous one.
TModalRunner SetModalRunner(TModalRunner runner);

// The application's error box (application title, OK button, stop icon),
// owned by owner and run through RunModal. Never throws.
void ShowModalError(QWidget* owner, const std::string& message) noexcept;

// Yes/No question under the application title; true for Yes.
bool ConfirmModal(QWidget* owner, const std::string& question);

} // namespace pm
