.pragma library

// An item that changed waits for its polish until the next frame lays it
// out, and only then do its position and size hold. Tests wait for every
// item of a screen, not only the outer column: a row deep inside may still
// be waiting while the column is done.

function pending(test, item) {
    if (test.isPolishScheduled(item))
        return true
    const children = item.children
    for (let i = 0; i < children.length; ++i) {
        if (pending(test, children[i]))
            return true
    }
    return false
}

// Waits until every pointer area from root down takes a press: a control
// takes none for a double-click interval after it appears.
function touches(test, root) {
    const items = [root]
    while (items.length > 0) {
        const item = items.pop()
        if (typeof item.settled === "function")
            test.tryVerify(() => item.settled(), 5000, "the control takes a press")
        for (let i = 0; i < item.children.length; ++i)
            items.push(item.children[i])
    }
}

// Waits until nothing from root down waits for a polish, and every control
// there takes a press.
function settle(test, root) {
    test.tryVerify(() => !pending(test, root), 5000, "a polish still pending")
    touches(test, root)
}
