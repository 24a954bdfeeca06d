#pragma once
// Stand-in first-instance window until the real main window exists: it shows
// the hand-offs it receives, nothing more. Delete this pair when the main
// window takes over.
#include "app/PhotoMinify.h"

#include <QWidget>

class QListWidget;

namespace pm {

class TPlaceholderWindow : public QWidget, public IHandOffTarget {
public:
    TPlaceholderWindow();

    bool AcceptsHandOff() const override;
    void AddHandOff(const std::vector<std::filesystem::path>& files, bool copy) override;
    void BringToFront(const std::string& activationToken) override;

    int Count() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QListWidget* list_;
    bool started_ = false;
    bool closing_ = false;
};

} // namespace pm
