#pragma once
// Finds and loads the program's catalogue for the user's language.
#include <string>

namespace pm::platform {

// Loads the catalogue beside the running program: build/locale for a program
// run from the build folder, <prefix>/share/locale for an installed one.
// Call first thing in main(). Returns the language in use ("de" or "en").
std::string LoadProgramTranslations();

} // namespace pm::platform
