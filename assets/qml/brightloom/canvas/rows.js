.pragma library

// Bridge records mirrored into a ListModel in place, so that the items a Repeater draws from the
// rows move with their records instead of being made anew. A row is set only when one of its
// values differs: a drag that changes one feed leaves the rows, and the items, of the others alone.

function differs(row, rec) {
    for (const key in rec) {
        if (row[key] !== rec[key])
            return true
    }
    return false
}

function put(model, i, rec) {
    if (differs(model.get(i), rec))
        model.set(i, rec)
}

// Rows by position.
function sync(model, list) {
    const n = list.length
    for (let i = 0; i < n; ++i) {
        if (i < model.count)
            put(model, i, list[i])
        else
            model.append(list[i])
    }
    if (model.count > n)
        model.remove(n, model.count - n)
}

// Rows kept by the value of `key`: a new order moves rows, so each item stays with its record.
function syncKeyed(model, list, key) {
    for (let i = 0; i < list.length; ++i) {
        const id = list[i][key]
        let j = i
        while (j < model.count && model.get(j)[key] !== id)
            ++j
        if (j === model.count) {
            model.insert(i, list[i])
            continue
        }
        if (j !== i)
            model.move(j, i, 1)
        put(model, i, list[i])
    }
    if (model.count > list.length)
        model.remove(list.length, model.count - list.length)
}
