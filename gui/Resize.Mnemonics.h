#pragma once
// Alt mnemonics for every captioned control of a window, in whatever language
// the captions are: each caption gets the first letter of one of its words
// that no earlier control of the window has taken, else any other free
// letter. Assigned by rule rather than marked in the catalogues, so no two
// controls of a window can clash in any language.
#include <QString>

class QWidget;

namespace pm {

// Push buttons, check boxes, labels tied to a field (setBuddy) and the pages
// of tab widgets below root, in the order they were created. Safe to call
// again after captions changed; a caption keeps its letter where it can.
void AssignMnemonics(QWidget* root);

// The caption without its mnemonic marker ("Ö&ffnen …" -> "Öffnen …"); "&&"
// stays a single "&".
QString WithoutMnemonic(const QString& caption);

} // namespace pm
