#pragma once

#include <QByteArrayView>
#include <QProcessEnvironment>

namespace kestrune {

// Variables a program puts into its own environment for the libraries it runs on, which the programs it starts
// are not to inherit. The environment may change only while the process has one thread (changing it while another
// thread may read it is undefined behaviour), so they are set first thing in main, and never taken out again.
// Thread: set() and forceScriptInterpreter() in main before any other thread starts; the rest any.
namespace OwnEnvironment {

// Sets the variable unless the environment holds it already: a value the user gave stands, and is passed on.
void set(const char *name, const char *value);

// Qt's script engine compiles hot script code into machine code, which a script stopped from another thread
// (a formula past the typesetter's time limit) does not survive; the interpreter does. Qt reads the choice from
// the environment once, when the process makes its first engine: every program that typesets formulas calls this
// first thing in main.
void forceScriptInterpreter();

// Whether set() added the variable of this name.
[[nodiscard]] bool isOwn(QByteArrayView name);

// The environment to start another program with: this process's without the variables set() added.
[[nodiscard]] QProcessEnvironment forChildren();

} // namespace OwnEnvironment
} // namespace kestrune
