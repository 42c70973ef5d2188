#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace kestrune {

// The pane at the right of the main window that shows a commit mentioned in a chat. For now it names the
// commit and its repository; the diff comes with the commit view. Thread: main only.
class CommitInspector final : public QWidget {
    Q_OBJECT
public:
    explicit CommitInspector(QWidget *parent = nullptr);

    // Called when the user closes the inspector.
    std::function<void()> onClose;

    // A repeat of the commit being shown is ignored.
    void load(const QString &sha, const QString &repository);
    [[nodiscard]] const QString &sha() const { return m_sha; }

private:
    QString m_sha;
    QString m_repository;
    QLabel *m_label = nullptr;
};

} // namespace kestrune
