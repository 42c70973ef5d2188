#pragma once

#include "base/result.h"
#include "store/commit_diff.h"
#include "store/git.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSplitter;

namespace kestrune {

class ClampedLabel;
class CommitFileList;
class DiffTextView;
class HoverButton;
class Spinner;

// The pane at the right of the main window that shows a commit a chat mentions: its short hash, subject,
// body, author and date, a summary of the changes, the list of changed files and the diff of the selected
// one. git runs in the background; only the newest request's answer is shown, and a request repeated is
// never run again (the commit or the error it gave stays). Only the selected file's diff text is built.
// Thread: main only.
class CommitInspector final : public QWidget {
    Q_OBJECT
public:
    // What the inspector asks of the world; tests replace them.
    struct Services {
        // Runs on a background thread.
        std::function<Result<CommitDiff, Git::Failure>(const QString &sha, const QString &repository)> commitDiff;
        std::function<void(const QString &)> copyToClipboard;

        [[nodiscard]] static Services standard();
    };

    explicit CommitInspector(QWidget *parent = nullptr);
    explicit CommitInspector(Services services, QWidget *parent = nullptr);
    ~CommitInspector() override;

    // Called when the user closes the inspector.
    std::function<void()> onClose;

    // Shows the commit; a repeat of the request most recently started does nothing.
    void load(const QString &sha, const QString &repository);
    // The hash most recently asked for (empty before the first request).
    [[nodiscard]] QString sha() const;
    [[nodiscard]] const std::optional<CommitDiff> &diff() const { return m_diff; }
    [[nodiscard]] bool isLoading() const;

    // Parts the tests look at.
    [[nodiscard]] ClampedLabel &shaLabel() const { return *m_shaLabel; }
    [[nodiscard]] ClampedLabel &subjectLabel() const { return *m_subjectLabel; }
    [[nodiscard]] ClampedLabel &bodyLabel() const { return *m_bodyLabel; }
    [[nodiscard]] ClampedLabel &metaLabel() const { return *m_metaLabel; }
    [[nodiscard]] ClampedLabel &summaryLabel() const { return *m_summaryLabel; }
    [[nodiscard]] ClampedLabel &statusLabel() const { return *m_statusLabel; }
    [[nodiscard]] HoverButton &copyButton() const { return *m_copyButton; }
    [[nodiscard]] HoverButton &closeButton() const { return *m_closeButton; }
    [[nodiscard]] CommitFileList &filesList() const { return *m_files; }
    [[nodiscard]] DiffTextView &diffView() const { return *m_diffView; }
    [[nodiscard]] QSplitter &split() const { return *m_split; }

signals:
    // A git run's answer arrived and was shown or dropped.
    void loadFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Request {
        QString sha;
        QString repository;
        bool operator==(const Request &) const = default;
    };

    void showDiff(std::optional<CommitDiff> diff, const std::optional<QString> &error);
    void showSelectedFile();
    void copySha();
    void close();
    void placeOverlays();
    void placeDividerIfNeeded();
    void finished(const Request &request, Result<CommitDiff, Git::Failure> result);

    Services m_services;
    ClampedLabel *m_shaLabel;
    HoverButton *m_copyButton;
    HoverButton *m_closeButton;
    ClampedLabel *m_subjectLabel;
    ClampedLabel *m_bodyLabel;
    ClampedLabel *m_metaLabel;
    ClampedLabel *m_summaryLabel;
    QSplitter *m_split;
    CommitFileList *m_files;
    DiffTextView *m_diffView;
    ClampedLabel *m_statusLabel;
    Spinner *m_spinner;
    std::optional<Request> m_loading; // the request most recently started; never cleared once set
    std::optional<CommitDiff> m_diff;
    bool m_listNeedsSizing = false;
    bool m_fillingList = false; // the list's selection changes while it is filled are not the user's
};

} // namespace kestrune
