#pragma once
// The window's own boxes beside the application-wide error box: the list of a
// batch's failed images, which stays within the screen however long it gets,
// and the information box for hints (something the user can put right, not a
// failure of the program).
#include <QDialog>
#include <QString>
#include <QStringList>

class QWidget;

namespace pm {

// Modal box with a warning icon, the number of failed images, their lines in a
// scrolling list and an OK button that stays on the screen.
class TErrorListBox : public QDialog {
public:
    TErrorListBox(QWidget* owner, const QStringList& lines);
};

void ShowErrorList(QWidget* owner, const QStringList& lines);

// Modal information box under the application title.
void ShowHint(QWidget* owner, const QString& text);

} // namespace pm
