import QtQuick

// A table's rows handed over whole (a list the bridge announces again on every change) kept as a
// list model changed row by row: a row whose content differs is set in place, rows are added or
// taken away only at the end, and an unchanged row is left alone. A view given the whole list as
// its model makes every row anew whenever any row differs, and a row made anew under a press
// takes no click. Each entry is the role `row`, the row as given.
ListModel {
    id: model
    property var rows: []
    // The rows as last set, as text, to tell which ones changed.
    property var shownTexts: []

    onRowsChanged: sync()
    Component.onCompleted: sync()

    function sync() {
        const next = rows ? rows : []
        const texts = shownTexts
        const kept = Math.min(count, next.length)
        for (let i = 0; i < kept; ++i) {
            const text = JSON.stringify(next[i])
            if (text !== texts[i]) {
                set(i, { row: next[i] })
                texts[i] = text
            }
        }
        if (count > next.length) {
            remove(next.length, count - next.length)
            texts.length = next.length
        }
        for (let i = count; i < next.length; ++i) {
            append({ row: next[i] })
            texts.push(JSON.stringify(next[i]))
        }
    }
}
