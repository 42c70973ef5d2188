/*
 * Keeps the names of the variables this process added to its own environment. set() records a name
 * only when it adds the variable itself, and forChildren() takes the recorded names out of a copy
 * of the environment, so the process keeps its own values.
 */
#include "base/own_environment.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kestrune::OwnEnvironment {

namespace {

// Written only before the process has a second thread; read-only from then on.
std::vector<QByteArray> &ownNames()
{
    static std::vector<QByteArray> names;
    return names;
}

} // namespace

void set(const char *name, const char *value)
{
    if (std::getenv(name))
        return;
    ::setenv(name, value, 0);
    // A repeated call lists nothing twice: it finds the variable and returns above.
    ownNames().emplace_back(name);
}

void forceScriptInterpreter()
{
    set("QV4_FORCE_INTERPRETER", "1");
}

bool isOwn(QByteArrayView name)
{
    const auto &names = ownNames();
    return std::any_of(names.begin(), names.end(), [name](const QByteArray &own) { return own == name; });
}

QProcessEnvironment forChildren()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QByteArray &name : ownNames())
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace kestrune::OwnEnvironment
