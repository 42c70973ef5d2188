#pragma once

#include "base/date.h"

#include <QLocale>
#include <QString>

#include <memory>

namespace kestrune {

// Renders dates for display in a locale and the user's time zone. The shared instances below are made
// once and used from any thread at once. Thread: any.
class DateFormatter {
public:
    // A fixed pattern in QLocale's syntax ("d MMM, HH:mm"; quoted text stays as written).
    explicit DateFormatter(QString pattern, QLocale locale = QLocale());
    enum class Style { None, Short, Medium };

    // The locale's medium date style and short time style ("3 Mar 2025, 14:05" in British English).
    [[nodiscard]] static DateFormatter mediumDateShortTime(QLocale locale = QLocale());
    // The locale's own date and time styles; None leaves that half out.
    [[nodiscard]] static DateFormatter styled(Style date, Style time, QLocale locale = QLocale());
    // The locale's arrangement of the fields an ICU skeleton names ("MMMd": "Mar 5" in English, "5. März" in
    // German).
    [[nodiscard]] static DateFormatter forSkeleton(const QString &skeleton, QLocale locale = QLocale());

    DateFormatter(DateFormatter &&) noexcept;
    DateFormatter &operator=(DateFormatter &&) noexcept;
    ~DateFormatter();

    [[nodiscard]] QString string(Date date) const;

private:
    struct StyleFormat;

    DateFormatter(QLocale locale, std::unique_ptr<StyleFormat> style);

    QString m_pattern;
    QLocale m_locale;
    std::unique_ptr<StyleFormat> m_style; // set for a style-based formatter only
};

// A new formatter with the pattern, in the current locale.
[[nodiscard]] DateFormatter makeDateFormatter(const QString &format);

// "Today, 14:05": the word is the same in every locale.
[[nodiscard]] const DateFormatter &todayTimeFormatter();
// "3 Mar, 14:05", the month as the locale abbreviates it.
[[nodiscard]] const DateFormatter &dayMonthTimeFormatter();
// The locale's medium date and short time.
[[nodiscard]] const DateFormatter &mediumDateTimeFormatter();

} // namespace kestrune
