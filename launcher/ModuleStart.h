#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace launcher {

// One start of a module: the executable's path, its five arguments (server, company
// database, operator, operator, port) and the same as one Windows command line.
struct ModuleStart {
    QString path;
    QStringList arguments;
    QString commandLine;
};

// The five values joined as the module command line, quoted so that a Windows program
// reads back exactly these values: each in double quotes, one space between them, a `"`
// inside written `\"`, backslashes doubled only before a quote. Nothing is trimmed; values
// without `"` or `\` come out as they are, between quotes.
QString moduleCommandLine(const QStringList &arguments);

// Builds a start from the values read at the press.
ModuleStart moduleStart(const QString &currentDirectory, QStringView executable, const QString &server,
                        const QString &companyDatabase, const QString &operatorName, int port);

// The current working directory as the system writes it: native separators, a trailing
// separator only for a root.
QString currentDirectory();

// Where the executable is looked for: the current directory and the table's file name
// joined as they stand on Windows; elsewhere the backslash becomes "/".
QString modulePath(const QString &currentDirectory, QStringView executable);

// Starts the module without waiting for it; a failure to start is not reported.
void startModule(const ModuleStart &start);

// Replaces how modules are started (tests record starts); returns the one in place before.
using ModuleStarter = std::function<void(const ModuleStart &)>;
ModuleStarter setModuleStarter(ModuleStarter starter);

} // namespace launcher
