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

// Waits until nothing from root down waits for a polish.
function settle(test, root) {
    test.tryVerify(() => !pending(test, root), 5000, "a polish still pending")
}
