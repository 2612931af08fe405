// The site updater's icon, drawn at the sizes a window manager asks for.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace siteupdater {

// Three small cameras in a row under an upward arrow, on a green rounded square. Needs a
// QGuiApplication.
QIcon MakeSiteUpdaterIcon();
// The icon at one size, e.g. for an icon file of a desktop entry.
QPixmap DrawSiteUpdaterIcon(int size);

}  // namespace siteupdater
