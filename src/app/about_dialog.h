#pragma once

#include <QDialog>

#include <optional>

namespace kestrune {

// The About window: icon, name, version, and a link to the acknowledgements file installed beside the
// program when there is one. It keeps its size, wide enough for its title, and closes with Escape and
// Ctrl+W. Thread: main only.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // "Acknowledgements.txt" in the program's data folder (../share/kestrune) or beside the program.
    [[nodiscard]] static std::optional<QString> acknowledgementsPath();
};

} // namespace kestrune
