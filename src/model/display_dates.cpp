/*
 * Formats dates along one of two paths: a Qt pattern with a QLocale, or an ICU formatter for
 * styles and skeletons. string() chooses by whether m_style is set, and the factories fall back to
 * a Qt pattern when ICU supplies no formatter. The shared formatters are function-local statics
 * built on first use with the default locale of that moment, so a later change of the default does
 * not reach them.
 */
#include "model/display_dates.h"

#include "base/guarded.h"

#include <QDateTime>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrune {

// QLocale has no medium date style; the locale data's own one comes from ICU. ICU formatters keep working
// state between calls, so calls take turns.
struct DateFormatter::StyleFormat {
    explicit StyleFormat(std::unique_ptr<icu::DateFormat> format) : format(std::move(format)) {}

    Guarded<std::unique_ptr<icu::DateFormat>> format;
};

namespace {

// QLocale names its C locale "C", for which ICU's counterpart is en_US_POSIX. Other names, such as
// "de_DE", are already in a form ICU reads.
icu::Locale icuLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toLatin1().constData());
}

QDateTime localDateTime(Date date)
{
    return QDateTime::fromMSecsSinceEpoch(date.milliseconds(), Qt::LocalTime);
}

} // namespace

DateFormatter::DateFormatter(QString pattern, QLocale locale) : m_pattern(std::move(pattern)), m_locale(std::move(locale))
{
}

DateFormatter::DateFormatter(QLocale locale, std::unique_ptr<StyleFormat> style)
    : m_locale(std::move(locale)), m_style(std::move(style))
{
}

// The move operations and the destructor are defaulted here, not in the header, because unique_ptr
// needs the complete StyleFormat to delete it.
DateFormatter::DateFormatter(DateFormatter &&) noexcept = default;
DateFormatter &DateFormatter::operator=(DateFormatter &&) noexcept = default;
DateFormatter::~DateFormatter() = default;

DateFormatter DateFormatter::mediumDateShortTime(QLocale locale)
{
    return styled(Style::Medium, Style::Short, std::move(locale));
}

DateFormatter DateFormatter::styled(Style date, Style time, QLocale locale)
{
    const auto icuStyle = [](Style style) {
        switch (style) {
        case Style::None: return icu::DateFormat::kNone;
        case Style::Short: return icu::DateFormat::kShort;
        case Style::Medium: return icu::DateFormat::kMedium;
        }
        return icu::DateFormat::kNone;
    };
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), icuLocale(locale)));
    // ICU returns null when it cannot build the formatter. The Qt pattern then keeps the requested
    // halves: the date alone when time is None, the time alone when date is None, otherwise both.
    if (!format) {
        const QString pattern = time == Style::None ? locale.dateFormat(QLocale::ShortFormat)
            : date == Style::None                   ? locale.timeFormat(QLocale::ShortFormat)
                                                    : locale.dateTimeFormat(QLocale::ShortFormat);
        return DateFormatter(pattern, locale);
    }
    return DateFormatter(std::move(locale), std::make_unique<StyleFormat>(std::move(format)));
}

DateFormatter DateFormatter::forSkeleton(const QString &skeleton, QLocale locale)
{
    // ICU functions do nothing when handed a status that already says failure, so it has to start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString icuSkeleton(reinterpret_cast<const char16_t *>(skeleton.utf16()), int32_t(skeleton.size()));
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icuSkeleton, icuLocale(locale), status));
    if (!format || U_FAILURE(status))
        return DateFormatter(locale.dateFormat(QLocale::ShortFormat), locale);
    return DateFormatter(std::move(locale), std::make_unique<StyleFormat>(std::move(format)));
}

QString DateFormatter::string(Date date) const
{
    if (m_style) {
        icu::UnicodeString text;
        // ICU counts dates in milliseconds since 1970 as a double, so no scaling is needed. Only
        // the formatting holds the lock; text is local and is converted afterwards.
        m_style->format.withLock([&](const std::unique_ptr<icu::DateFormat> &format) {
            format->format(double(date.milliseconds()), text);
        });
        return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
    }
    // A copy of the shared locale and a QDateTime of our own keep concurrent calls apart.
    const QLocale locale = m_locale;
    return locale.toString(localDateTime(date), m_pattern);
}

DateFormatter makeDateFormatter(const QString &format)
{
    return DateFormatter(format);
}

const DateFormatter &todayTimeFormatter()
{
    // The single quotes keep the letters of Today from being read as pattern fields.
    static const DateFormatter formatter = makeDateFormatter(QStringLiteral("'Today', HH:mm"));
    return formatter;
}

const DateFormatter &dayMonthTimeFormatter()
{
    static const DateFormatter formatter = makeDateFormatter(QStringLiteral("d MMM, HH:mm"));
    return formatter;
}

const DateFormatter &mediumDateTimeFormatter()
{
    static const DateFormatter formatter = DateFormatter::mediumDateShortTime();
    return formatter;
}

} // namespace kestrune
