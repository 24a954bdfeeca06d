#include "settings/Resize.Modal.h"

#include "gui/Resize.Guard.h"

#include <QDialog>
#include <QMessageBox>

#include <utility>

namespace pm {
namespace {

TModalRunner& Runner() {
    static TModalRunner runner;
    return runner;
}

} // namespace

int RunModal(QDialog& dialog) {
    const TModalRunner& runner = Runner();
    return runner ? runner(dialog) : dialog.exec();
}

TModalRunner SetModalRunner(TModalRunner runner) { return std::exchange(Runner(), std::move(runner)); }

void ShowModalError(QWidget* owner, const std::string& message) noexcept {
    try {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString::fromStdString(message),
                        QMessageBox::Ok, owner);
        RunModal(box);
    } catch (...) {
        // Nothing is left to tell the user with; the dialog stays as it is.
    }
}

bool ConfirmModal(QWidget* owner, const std::string& question) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kApplicationTitle), QString::fromStdString(question),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    return RunModal(box) == QMessageBox::Yes;
}

} // namespace pm
