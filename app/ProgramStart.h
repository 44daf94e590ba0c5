#pragma once

#include "UriList.h"

#include <QByteArrayList>
#include <QStringList>

class QCoreApplication;

namespace lumenfold {

class Desktop;
class JobListModel;

// Qt's own texts (standard buttons, the open dialog, the edit field's context menu) in
// the language of the user's locale, from Qt's translations folder. False when Qt has
// none for it, and its texts stay English.
bool installQtTranslations(QCoreApplication& app);

// Sets the names the version text, the window's title and every message box use, and
// the desktop entry taskbars match the window to.
void nameApplication();

// Answers --help or --version, when the command line asks for one before "--", and ends
// the program. Called before the QApplication is made, since that cannot start where no
// display can be reached (a terminal over ssh, a build machine), and neither answer
// needs one.
void answerHelpOrVersion(int argc, char* argv[]);

// The files named on the command line (its arguments as the system gave them, the
// program first), as "Open with" in a file manager passes them: each made absolute
// against the current folder, a name not valid in the locale's encoding set apart.
// --help and --version answer and end the program, an unknown option ends it with a
// message; "--" ends the options.
NamedFiles filesOnCommandLine(const QByteArrayList& arguments);

// The arguments the QApplication has left of the command line (it takes its own).
QByteArrayList rawArguments(int argc, char* argv[]);

// Puts the files into the list by the rules and with the messages of a drop: the
// names not valid in the locale's encoding are named in one message first.
void addCommandLineFiles(JobListModel& jobs, Desktop& desktop, const NamedFiles& named);

} // namespace lumenfold
