#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace kestrune {

// The small floating panel in the chat's top right corner for finding in the chat: a search field, the
// match count, previous and next buttons and Done. It knows nothing of the search: it reports edits,
// buttons, Return and Escape through its callbacks and shows what setMatch() is told. The chat view makes
// it hidden, places it (its height 34) and drives it. Thread: main only.
class ChatFindBar final : public QWidget {
public:
    explicit ChatFindBar(QWidget *parent = nullptr);

    // The label and the arrows: "3 of 12" for a count, "1 of …" while the count is open (count < 0),
    // "0 found" for no match while the field holds text, else nothing; the arrows work only for a count > 0.
    void setMatch(int index, int count);

    [[nodiscard]] QLineEdit *searchField() const { return m_searchField; }
    [[nodiscard]] QLabel *matchLabel() const { return m_matchLabel; }
    [[nodiscard]] QToolButton *previousButton() const { return m_previousButton; }
    [[nodiscard]] QToolButton *nextButton() const { return m_nextButton; }
    [[nodiscard]] QToolButton *doneButton() const { return m_doneButton; }

    std::function<void(const QString &)> onQueryChanged; // every edit, with the whole text
    std::function<void()> onNext;                        // the next button and Return
    std::function<void()> onPrevious;
    std::function<void()> onClose; // Done and Escape

    static constexpr int kHeight = 34;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateIcons();

    QLineEdit *m_searchField;
    QLabel *m_matchLabel;
    QToolButton *m_previousButton;
    QToolButton *m_nextButton;
    QToolButton *m_doneButton;
};

} // namespace kestrune
