#pragma once

#include "store/sqlite_error.h"

#include <ostream>

namespace kestrune {

// Found by argument-dependent lookup, so failures print the operation and description, not bytes.
inline void PrintTo(const SQLiteError &error, std::ostream *stream)
{
    *stream << error.operation.toStdString() << ": " << error.errorDescription().toStdString();
}

} // namespace kestrune
