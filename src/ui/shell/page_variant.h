#pragma once

// Values the settings pages' QML hands their bridges: a QVariant read as plain data, and the row
// numbers of a multi-row edit.

#include "core/json_text.h"

#include <QVariant>

#include <vector>

namespace bl {

// null, booleans, integers, floats and lists as such; anything else as its text.
json::Value variant_to_json(const QVariant& v);

// Each entry read as a whole number (a fraction truncated toward zero), each once, ascending;
// DataError for an entry that does not read as a number.
std::vector<int> page_row_numbers(const QVariantList& indices);

}  // namespace bl
