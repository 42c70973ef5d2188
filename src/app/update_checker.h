#pragma once

#include <QString>

class QWidget;

namespace kestrune {

// "Check for Updates…". Kestrune is built from source or installed by the system's package manager, so it
// downloads and runs nothing to update itself: a check tells the user the version they run and where
// updates come from. Made once, by the launch sequence or by the first check. Thread: main only.
class UpdateChecker final {
public:
    // The process's checker; none until made.
    [[nodiscard]] static UpdateChecker *shared();
    // Makes the process's checker when there is none and returns it.
    static UpdateChecker &make();

    // A user-initiated check: tells the result in a message over the parent.
    void checkForUpdates(QWidget *parent);
    // The message the check shows.
    [[nodiscard]] static QString message();

private:
    UpdateChecker() = default;
};

} // namespace kestrune
