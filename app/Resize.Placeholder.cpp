#include "app/Resize.Placeholder.h"

#include "app/Resize.Guard.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QVBoxLayout>

namespace pm {

TPlaceholderWindow::TPlaceholderWindow() : list_(new QListWidget(this)) {
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    resize(570, 405);
}

bool TPlaceholderWindow::AcceptsHandOff() const { return !closing_; }

void TPlaceholderWindow::AddHandOff(const std::vector<std::filesystem::path>& files, bool copy) {
    for (const std::filesystem::path& file : files) {
        if (file.empty()) continue;
        list_->addItem(QString::fromUtf8(copy ? "Kopieren: " : "Ausgabe: ") + QString::fromStdString(file.string()));
    }
}

void TPlaceholderWindow::BringToFront(const std::string& activationToken) {
    BringWindowToFront(*this, activationToken);
}

int TPlaceholderWindow::Count() const { return list_->count(); }

void TPlaceholderWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    // A first instance started by the file manager treats its own files
    // exactly like handed-over ones.
    Guarded([this] {
        const TCommandLine commandLine = ReadCommandLine();
        if (!commandLine.Files.empty()) AddHandOff(commandLine.Files, commandLine.Copy);
    });
}

void TPlaceholderWindow::closeEvent(QCloseEvent* event) {
    closing_ = true;
    QWidget::closeEvent(event);
}

} // namespace pm
