/*
 * Turns QVariants from QML into JSON values and, through them, into sorted row numbers.
 * page_row_numbers converts each entry with variant_to_json before reading it as a number.
 */
#include "ui/shell/page_variant.h"

#include "core/errors.h"
#include "core/loose.h"

#include <algorithm>
#include <limits>
#include <set>

namespace bl {

json::Value variant_to_json(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort: return static_cast<std::int64_t>(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        json::Value out = json::Value::array();
        for (const QVariant& item : v.toList())
            out.push_back(variant_to_json(item));
        return out;
    }
    // Types without a case land here as text: an unsigned 64-bit 5 becomes "5", a map an empty
    // string.
    default: return v.toString().toStdString();
    }
}

std::vector<int> page_row_numbers(const QVariantList& indices)
{
    std::set<int> rows;
    for (const QVariant& v : indices) {
        const json::Value value = variant_to_json(v);
        const auto n = loose::to_int(value);
        if (!n)
            throw DataError("Row number is not a whole number: " + loose::repr(value));
        // The set sorts and drops repeats, so 3, 1, 3 gives 1, 3. Clamping keeps the narrowing to
        // int in range: 3000000000 becomes 2147483647.
        rows.insert(static_cast<int>(
            std::clamp<std::int64_t>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    }
    return {rows.begin(), rows.end()};
}

}  // namespace bl
