import QtQuick

// Not drawn yet: the slot of the screen switch is ready for it.
Item {}
