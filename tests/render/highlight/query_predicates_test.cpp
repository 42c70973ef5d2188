#include "render/highlight/query_predicates.h"

#include <gtest/gtest.h>
